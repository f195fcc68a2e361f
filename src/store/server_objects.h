#pragma once
#include "store/sqlite_db.h"

#include <QSet>
#include <QString>
#include <QStringList>

// The tables and indexes of the store that belong to the server: those its SQL made, and the
// content tables the program makes for its data sources. They are listed in the store, in a table
// of the program's own, and the list changes in the transaction that makes, drops or renames them.
// The server may change or drop only what is listed; every other name is the client's. The
// server's schema is bounded: every connection parses all of it when it opens.
class ServerObjects {
public:
    static inline const QString table = QStringLiteral("pelmo_server_objects");

    struct Limits {
        qsizetype maxObjects;
        // The SQL text of all the server's tables and indexes together, as the store keeps it.
        qint64 maxSqlBytes;
    };
    // A connection opens on a store at these limits within a few milliseconds.
    static constexpr Limits defaultLimits{500, 64 * 1024};
    // The limits in force; tests may lower them.
    static Limits& limits();

    // The list, empty, where it is missing.
    static void createTable(sql::Database& db);
    // Whether the store holds the list as the program makes it (not a table of the server's that
    // took its name before there was a list).
    static bool hasOwnList(sql::Database& db);
    // Before the list exists, whatever holds its name is the server's: dropped.
    static void clearName(sql::Database& db);
    // A store made before the list: a table under the list's name is the server's and goes; every
    // object that is not the client's was made by the server and is listed, but an index of the
    // server's on a client table is dropped (the client's tables keep their shape).
    static void adoptExisting(sql::Database& db);

    // The listed names, folded as SQLite folds names (ASCII letters only).
    static QSet<QString> names(sql::Database& db);
    static void record(sql::Database& db, const QString& type, const QString& name);
    // Drops the name from the list, and every listed name whose object no longer exists (the
    // indexes of a dropped table).
    static void forget(sql::Database& db, const QString& name);
    static QString fold(const QString& name);

    struct Size {
        qsizetype objects = 0;
        qint64 sqlBytes = 0;
    };
    static Size size(sql::Database& db);
    // Raises, saying which limit and by how much, when `after` is past a limit and larger than
    // `before` there: a schema already past it may still shrink.
    static void checkLimits(const Size& before, const Size& after);

    // One statement of the server's that makes, changes or drops objects, in a transaction of its
    // own (a savepoint inside the caller's). `begin` checks that every object the statement names
    // is listed and that its text fits the limit, before it runs; `finish` checks the names of the
    // objects it made, lists them, forgets those it dropped, checks the limits and commits.
    // Raises sql::SqlError (SQLITE_AUTH or SQLITE_FULL) for what it refuses; `abandon` undoes it all.
    class Change {
    public:
        Change(sql::Database& db, const QStringList& named, qsizetype statementBytes);
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;
        void finish();
        void abandon() noexcept;
        bool open() const { return _open; }

    private:
        struct Object {
            QString type;
            QString name;
            QString table;
            qint64 sqlBytes = 0;
        };
        QHash<QString, Object> objects() const;

        sql::Database& _db;
        bool _savepoint = false;
        bool _open = false;
        QSet<QString> _listed;
        QHash<QString, Object> _before;
    };
};
