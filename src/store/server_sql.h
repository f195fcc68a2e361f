#pragma once
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>

class QIODevice;

// SQL that the server sends to run on "Pelmo.db" (the remote SQL commands, mobile actions). It
// may read and change the rows of the store, that is its job, but nothing it does outlives it or
// reaches outside the store. What it may do is an allow list:
// - read; insert, update and delete rows, but not those the program keeps for itself (its own
//   settings, the list of the server's objects, the runner's commits, the counters of its own
//   AUTOINCREMENT tables); SELECT and recursive queries;
// - the functions of allowsFunction, each of which ends soon whatever its arguments;
// - pragmas that read only: a setting would stay with the connection or the whole process;
// - create, alter and drop its own plain tables and their indexes in the store's file, those that
//   ServerObjects lists, within the limits of its schema; every other name is the client's (the
//   fixed tables and indexes, app_settings, the program's staging tables) and keeps its shape.
// Everything else is refused: no file but the store (ATTACH, VACUUM INTO), no transaction control,
// no trigger or view (they would run later inside the program's own statements), no virtual or
// temporary table (it would take a store table's place). Each statement has a time budget (CPU
// time of the thread that runs it, so a busy machine does not stop a statement that needs little
// work) that holds while it compiles and runs, SQLite's limits for untrusted SQL, a cap on what SQLite
// allocates for it, and a cap on what its rows cost in memory, counted before they are copied. The
// program's own statements on tables the server made (data-source rows, the database export) run
// under the same guard.
class ServerSql {
public:
    struct Limits {
        // CPU time of the statement; its runner is ended past it (ServerSqlRunner::killMarginMs).
        int budgetMs;
        // What the rows of one answer may take in memory; also the longest value.
        qsizetype maxResultBytes;
        // What SQLite may allocate for one statement while it compiles and runs.
        qint64 maxHeapBytes;
        // What one statement of the runner may write to disk: its temporary files, its statement
        // journal and what it writes to the store's log, together (TempSpace).
        qint64 maxDiskBytes;
    };
    // Generous: a real command over a large catalogue table ends well within it.
    static constexpr Limits defaultLimits{5000, 64 * 1024 * 1024, 256 * 1024 * 1024, 256 * 1024 * 1024};
    // The limits in force; tests may lower them.
    static Limits& limits();

    // Runs exactly one statement (blanks and comments may follow it) and returns its rows.
    // Raises sql::SqlError for an SQL error, a second statement, a refused action, a spent budget
    // or a result past the cap.
    static QList<sql::Row> runOne(sql::Database& db, const QString& statement,
                                  const QVariantList& values = {});
    static QList<sql::Row> runOne(sql::Database& db, const QString& statement, const QVariantList& values,
                                  const Limits& limits);
    // The same guard, with each row handed to `onRow`, which returns the bytes it now holds for it;
    // past the cap the statement stops with an error. A row whose values alone would pass the cap
    // stops it before `onRow` sees it.
    static void each(sql::Database& db, const QString& statement, const QVariantList& values,
                     const std::function<qsizetype(const sql::Statement&)>& onRow);
    static void each(sql::Database& db, const QString& statement, const QVariantList& values,
                     const std::function<qsizetype(const sql::Statement&)>& onRow, const Limits& limits);

    // Called, as the program, once a statement that may write has compiled, before it runs. By
    // default the thread takes a write turn (WriteTurn) for the statement; the runner sets its own
    // (the program takes the turn for it, and the write gets a transaction of its own).
    using WriteGate = std::function<void(sql::Database&)>;
    static void setWriteGate(WriteGate gate);

    // runOne in the statement runner's process (ServerSqlRunner), once the field states handed
    // over before have been written, so that the statement sees (and may change) what the seller
    // typed while the window goes on. One statement at a time, in the order they were handed over;
    // a write waits for the program's own writes, then runs to its end, the seller's saves waiting
    // behind it (ServerSqlRunner). A statement past its budget is ended by ending the runner; so is
    // one that runs at the program's end.
    static QCoro::Task<QList<sql::Row>> run(QString statement, QVariantList values = {});
    // The same, for a statement whose rows nobody reads: they never leave the runner.
    // `token`: a push message's (ServerSqlRunner::messageToken), recorded with its write.
    static QCoro::Task<> execute(QString statement, QVariantList values = {}, qint64 token = 0);

    // The answer of a statement as the server reads it: `prefix`, the rows as a JSON array of
    // objects (members in column order), `suffix`; compressed and encoded for the upload by the
    // runner into a file of its private folder, so the window's thread never holds rows or text.
    struct Answer {
        qint64 rows = 0;
        std::shared_ptr<QIODevice> encoded; // open for reading
    };
    // Raised when the answer's text would pass maxResultBytes characters.
    class AnswerTooLong : public sql::SqlError {
    public:
        using sql::SqlError::SqlError;
    };
    static QCoro::Task<Answer> answer(QString statement, QString prefix, QString suffix, qint64 token = 0);
    // Raised when the statement did not end by itself, well or with its own error or budget: its
    // runner ended from outside (the program ending, a crash) or whether its write is in the store
    // is unknown. Never an answer to give as done: the message comes again and is judged then.
    class NotEnded : public sql::SqlError {
    public:
        using sql::SqlError::SqlError;
    };

    // The SQL functions that SQL the server chose may call (its commands, formulas, row sources):
    // SQLite's core, aggregate, window, date, math and JSON functions whose cost is linear in their
    // arguments (or made so by sql::registerLinearFunctions). Not those that load code or hand out
    // code pointers, not json_patch (it compares every member of one object with every member of
    // the other), nor whatever SQLite adds later.
    static bool allowsFunction(const char* name);
    // Whether that SQL may read the table of this name. Of SQLite's table-valued functions only
    // json_each and json_tree: they give one row per element of the JSON text, each costing at
    // most that text's length, so the statement's budget bounds them (formulas and row sources
    // cannot use them: their connections refuse the write to the schema that SQLite makes when it
    // first sets them up). Not dbstat (it reads every page of the file), sqlite_stmt (the
    // connection's own statements), nor any other module SQLite has or adds later. The pragma
    // functions count as the pragmas they run.
    static bool allowsTableFunction(const char* table);

    // SQLite's limits for untrusted SQL on a connection that runs the server's statements (its
    // commands and the mobile actions' queries); returns what they were.
    struct ConnectionLimits {
        int values[12];
    };
    static ConnectionLimits applyLimits(sqlite3* db, const Limits& limits);
    static void restoreLimits(sqlite3* db, const ConnectionLimits& before);
};
