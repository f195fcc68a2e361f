#pragma once
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

// The scratch database: an in-memory SQLite database without tables, opened once for the process,
// on which the form engine evaluates server-written expressions. Whatever a formula holds, it runs
// as exactly one read-only statement, under length limits and an instruction budget, with no
// ATTACH, PRAGMA or write allowed. The same rules guard every connection that runs
// server-written SQL for reading (`restrict` and `run`).
class DatabaseConnection {
public:
    // An error raised while a compiled statement ran (not while it compiled): the text was SQL,
    // and this evaluation of it gave no value.
    class RunFailure : public sql::SqlError {
    public:
        using sql::SqlError::SqlError;
    };

    // Opened on the first call and kept for the process.
    static QCoro::Task<sql::Database*> database();
    static sql::Database& scratch();

    // Compiles and runs one statement; steps through every row when allRows, else stops at the
    // first. Returns the first row (an empty Row when there is none). Raises sql::SqlError for a
    // compile or run error, a second statement, a refused action or a spent budget.
    static sql::Row evaluate(const QString& statement, bool allRows = false);

    // What one run may take: CPU time of the thread (its compile included), virtual-machine instructions, the
    // length of one value, what SQLite allocates for it.
    struct Limits {
        int budgetMs;
        long long maxInstructions;
        int maxValueLength;
        qint64 maxHeapBytes;
    };
    // A value of a formula may be as long as the longest referenced value a formula takes
    // (FormulaText::maxValueLength characters) in UTF-8, at most three bytes a character.
    static constexpr Limits formulaLimits{250, 20000000, 4000000, 64 * 1024 * 1024};
    // Row sources read real tables: more time, still an end.
    static constexpr Limits rowSourceLimits{2000, 4000000000LL, 10000000, 256 * 1024 * 1024};

    // Puts a connection under the rules of server-written SQL: reads of its main database and
    // function calls only (no transaction control, ATTACH, PRAGMA, write or schema change), one
    // value at most limits.maxValueLength long, and the budget of `run`.
    static void restrict(sql::Database& db, const Limits& limits);
    // Runs one statement on a restricted connection within the budget of `limits`; `onRow` sees
    // each row and returns false to stop. Raises sql::SqlError for a compile or run error, an
    // empty text, a second statement, a statement that writes, a refused action or a spent budget.
    static void run(sql::Database& db, const QString& statement, const Limits& limits,
                    const std::function<bool(const sql::Statement&)>& onRow);
    // The same with `values` bound to the statement's parameters ?1 to ?N, each whole (NULs
    // included). Raises sql::SqlError with SQLITE_RANGE when the statement's parameters are not
    // exactly those N.
    static void run(sql::Database& db, const QString& statement, const QVariantList& values,
                    const Limits& limits, const std::function<bool(const sql::Statement&)>& onRow);

    // A second connection to "Pelmo.db" that can only read, under `restrict` with rowSourceLimits:
    // nothing that runs on it can change the main connection. Opened after the main one; in WAL
    // mode it sees every write the main connection has committed.
    static QCoro::Task<sql::Database*> storeReader();
    // Closes it; the main connection's close does.
    static void closeStoreReader();

    // The longest statement text any run compiles.
    static constexpr int maxStatementLength = 100000;
};
