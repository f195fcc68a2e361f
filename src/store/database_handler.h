#pragma once
#include "core/store_files.h"
#include "store/database_queue.h"
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

// Owner of the main connection to "Pelmo.db": opened lazily under a lock on first use, created
// or upgraded to the schema version in one exclusive transaction, never closed while running.
// Besides it, a read-only connection runs server-written row sources (DatabaseConnection), the
// store's writer commits field states off the UI thread (StoreWriter), and lists of records are
// read on connections of their own off it (TableRows::readApart).
class DatabaseHandler {
public:
    static constexpr int schemaVersion = 9;
    static inline const QString fileName = StoreFiles::fileName;

    // The open connection; opens it on first use. Raises "Database initialization failed: ..."
    // On the window's thread it completes in the window's turn at the store's lock (WriteTurn):
    // what runs after it without awaiting again meets no write lock of the program's.
    static QCoro::Task<sql::Database*> database();
    // The same without waiting for a turn, for those that only need the file and its schema to
    // exist (a connection of their own writes): it completes at once once the file is open, so
    // that what they hand over keeps its order.
    static QCoro::Task<sql::Database*> fileReady();
    // The connection if it is already open, else nullptr (never opens).
    static sql::Database* openDatabase();
    static QString databasePath();

    // What every connection that writes the file sets: durable commits, a bounded journal.
    static void applyConnectionSettings(sql::Database& db);
    // The room the store needs free on its disk to open: its log up to a checkpoint and what the
    // checkpoint copies back into the file, twice over. With less, the first saves of the day would
    // fail within minutes: the opening fails at once instead (SQLITE_FULL).
    static constexpr qint64 roomNeeded = 4LL * 1024 * 1024;
    // Raises sql::SqlError (SQLITE_FULL) when the disk of `dir` has less than roomNeeded free.
    static void requireRoom(const QString& dir);

    // Largest value of the column, -1 when there is none or on any failure.
    static QCoro::Task<int> getMaxId(const QString& table, const QString& column);
    // The key of a new row: one more than the column's largest value, `first` in an empty table.
    // Reads on the caller's connection, so that a caller can number and insert without a wait in
    // between (or inside one transaction). Raises when the read fails or the value is no integer.
    // The names are spliced: fixed tables and columns only.
    static qint64 nextId(sql::Database& db, const QString& table, const QString& column, qint64 first);
    // For the fixed tables only: the name is spliced as it stands.
    static QCoro::Task<> dropTable(const QString& table);
    // Drops what stands under a name from outside (a data-source table): a table, or a view that
    // server SQL put there, so that the name is free again.
    static void dropTableOrView(sql::Database& db, const QString& name);

    // The wipe at logout: drops the data-source tables, every fixed table and every table or view
    // server SQL made, and creates the fixed tables again, empty; app_settings keeps its rows. All or
    // nothing: when it fails (a table that cannot be dropped, a name a creation step needs taken), the error
    // is printed and the store is made anew (makeStoreAnew), which the log says; only when that fails too is
    // the error raised to the caller. It is a job of the store's writer: field states handed over before it
    // are written first (those waiting for a full disk are dropped), and none handed over before lands after
    // it.
    static QCoro::Task<> deleteDatabaseFromDevice();
    // Empties the file with SQLite's database reset (every table goes, tables the server made
    // too) and creates the schema again, with the rows app_settings held.
    static QCoro::Task<> makeStoreAnew();

    // Runs one SQL text as it comes, on this handler's queue; raises "SQL Error: ..." on failure.
    QCoro::Task<QList<sql::Row>> executeQuery(const QString& sql);
    // The rows of a table as JSON: {"personName":..., "tableName":..., "data":[{column: value, ...}]},
    // members and columns in table order.
    static QCoro::Task<QString> exportTable(const QString& tableName);
    // The same JSON handed to `sink` in pieces of about a megabyte as the rows are read. The
    // client's own tables are read by the program's own statement, with no cap, a piece at a time;
    // a table the server made stays under the server's rules and cap. Raises what the reading
    // raises; the pieces already handed on stay with the sink.
    static QCoro::Task<> exportTableInPieces(QString tableName, std::function<void(QStringView)> sink);
    // The fixed tables a snapshot covers, then every data source's table name.
    static QCoro::Task<QStringList> getDatabaseTables();

    // Tests only: close the connection so that the next access opens the file again.
    static void closeForTesting();

    DatabaseQueue queue;

private:
    static std::unique_ptr<sql::Database> _initDatabase();
};
