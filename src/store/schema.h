#pragma once
#include "store/sqlite_db.h"

#include <QStringList>

// The local schema: the 30 fixed tables, the settings table and the list of the server's objects,
// created in a fixed order, and the upgrade steps of older files. Every step runs on the caller's connection
// (inside its transaction when there is one) and raises on the first failing statement.
class Schema {
public:
    // Creates the 30 fixed tables, then the settings table and the (empty) list of the server's
    // objects, in order; the version argument is not used.
    static void _onCreate(sql::Database& db, int version);
    // Brings a file of an older version up to date; the new version is always the current one. An
    // added column that exists already is left as it is. An object that the server made under a
    // name a step needs is dropped first (makeRoom).
    static void upgradeTable(sql::Database& db, int oldVersion, int newVersion);
    // Whether the file already holds the store's tables (a stored version of 0 then does not mean
    // a new file).
    static bool hasFixedTables(sql::Database& db);
    // Creates whatever fixed table, index, added column or settings table the file lacks, leaving
    // what exists as it is; a step that fails is printed and the others still run. Run at every
    // opening, so that a file whose version or tables were changed from outside still opens with
    // its data.
    static void restoreMissing(sql::Database& db);

    // The columns of a table in their order; none for a table that is not there.
    static QStringList columnNames(sql::Database& db, const QString& table);
    // The 30 fixed tables in creation order (app_settings is not one of them).
    static const QStringList& fixedTables();
    // True for a name that is the client's, which the server's tables, indexes and data sources
    // never take: a fixed table or index, an index an upgrade step adds, app_settings and its
    // index, any name of the program's prefix, an SQLite internal name. SQLite compares names
    // without regard to ASCII case.
    static bool isReservedTableName(const QString& name);
    // Whether `index` is the automatic index SQLite makes for a key or UNIQUE constraint of
    // `table` ("sqlite_autoindex_<table>_<n>"): it belongs to its table, whoever that is.
    static bool isAutomaticIndexOf(const QString& index, const QString& table);
    // Drops every object that holds one of the client's names but is not the client's object
    // there (a table where an index belongs, an index on another table): the server made it while
    // the name was free, and it is the server's to make again.
    static void makeRoom(sql::Database& db);

    // The prefix of the names the program gives its own tables besides the fixed ones: the
    // downloads' staging tables, the list of the server's objects.
    static inline const QString programPrefix = QStringLiteral("pelmo_");

    // A catalogue table's own index is built beside the rows a download stages, under the other of
    // two names, and comes with them in the swap: either name is the table's fixed index. The
    // other name of `index`; "" for a table with no fixed index.
    static QString fixedIndex(const QString& table);
    static QString otherIndexName(const QString& index);
    // The fixed index of `table` made on `onTable` (its staging table) under `name`.
    static QString fixedIndexDefinition(const QString& table, const QString& onTable, const QString& name);

    // Data-source downloads fill a scratch table of this prefix, then rename it; an interrupted
    // download leaves it behind.
    static inline const QString scratchTablePrefix = QStringLiteral("pelmo_download_");
    // Drops every scratch table left by downloads that never finished.
    static void dropScratchTables(sql::Database& db);
};
