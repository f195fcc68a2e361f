#include "store/database_connection.h"

#include <QElapsedTimer>
#include <sqlite3.h>

namespace {

struct Budget {
    QElapsedTimer clock;
    long long ticks = 0;
    bool spent = false;
};
Budget budget;
constexpr int instructionsPerTick = 1000;

int progress(void*) {
    ++budget.ticks;
    if (budget.ticks * instructionsPerTick > DatabaseConnection::maxInstructions ||
        budget.clock.elapsed() > DatabaseConnection::budgetMs) {
        budget.spent = true;
        return 1; // interrupts the statement
    }
    return 0;
}

// Reads and functions only: no ATTACH, PRAGMA, writes, schema changes or transactions.
int authorize(void*, int action, const char*, const char*, const char*, const char*) {
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    default:
        return SQLITE_DENY;
    }
}

std::unique_ptr<sql::Database> open() {
    auto db = std::make_unique<sql::Database>(QStringLiteral(":memory:"));
    sqlite3* h = db->handle();
    sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(h, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
#ifdef SQLITE_DBCONFIG_TRUSTED_SCHEMA
    sqlite3_db_config(h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
#endif
    sqlite3_limit(h, SQLITE_LIMIT_SQL_LENGTH, DatabaseConnection::maxStatementLength);
    sqlite3_limit(h, SQLITE_LIMIT_LENGTH, DatabaseConnection::maxValueLength);
    sqlite3_limit(h, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(h, SQLITE_LIMIT_EXPR_DEPTH, 200);
    sqlite3_limit(h, SQLITE_LIMIT_COMPOUND_SELECT, 50);
    sqlite3_limit(h, SQLITE_LIMIT_FUNCTION_ARG, 100);
    sqlite3_limit(h, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 1000);
    sqlite3_set_authorizer(h, authorize, nullptr);
    sqlite3_progress_handler(h, instructionsPerTick, progress, nullptr);
    return db;
}

} // namespace

sql::Database& DatabaseConnection::scratch() {
    static std::unique_ptr<sql::Database> db = open();
    return *db;
}

QCoro::Task<sql::Database*> DatabaseConnection::database() { co_return &scratch(); }

sql::Row DatabaseConnection::evaluate(const QString& statement, bool allRows) {
    sql::Database& db = scratch();
    if (statement.size() > maxStatementLength)
        throw sql::SqlError(QStringLiteral("statement too long"), SQLITE_TOOBIG);
    budget.clock.start();
    budget.ticks = 0;
    budget.spent = false;
    sql::Statement st = db.prepare(statement);
    if (st.hasTail())
        throw sql::SqlError(QStringLiteral("only one statement may be evaluated: ") + statement, SQLITE_MISUSE);
    try {
        sql::Row first;
        if (st.step()) {
            first = st.row();
            if (allRows)
                while (st.step()) {
                }
        }
        return first;
    } catch (const sql::SqlError& e) {
        if (budget.spent)
            throw sql::SqlError(QStringLiteral("evaluation stopped: over its time limit (%1)").arg(e.message()),
                                SQLITE_INTERRUPT);
        throw;
    }
}
