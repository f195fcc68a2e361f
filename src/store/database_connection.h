#pragma once
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QString>

// The scratch database: an in-memory SQLite database without tables, opened once for the process,
// on which the form engine evaluates server-written expressions. Whatever a formula holds, it runs
// as exactly one read-only statement, under length limits and an instruction budget, with no
// ATTACH, PRAGMA or write allowed.
class DatabaseConnection {
public:
    // Opened on the first call and kept for the process.
    static QCoro::Task<sql::Database*> database();
    static sql::Database& scratch();

    // Compiles and runs one statement; steps through every row when allRows, else stops at the
    // first. Returns the first row (an empty Row when there is none). Raises sql::SqlError for a
    // compile or run error, a second statement, a refused action or a spent budget.
    static sql::Row evaluate(const QString& statement, bool allRows = false);

    // Limits of one evaluation.
    static constexpr int maxStatementLength = 100000;
    static constexpr int maxValueLength = 1000000;
    static constexpr int budgetMs = 250;
    static constexpr long long maxInstructions = 20000000;
};
