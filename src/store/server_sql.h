#pragma once
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

// SQL that the server sends to run on "Pelmo.db" (the remote SQL commands, mobile actions). It
// may read and change the rows of the store, that is its job, but nothing it does outlives it or
// reaches outside the store:
// - no file but the store (no ATTACH, no VACUUM INTO) and no transaction control;
// - pragmas that read only: a setting would stay with the connection or the whole process;
// - the client's own tables (the fixed tables and app_settings) keep their shape: no trigger on
//   them, no DROP or ALTER, no view or temporary object that could take their names;
// - a time budget, and a cap on the bytes of the rows it returns.
class ServerSql {
public:
    struct Limits {
        int budgetMs;
        // Bytes of the values the rows hold (a number counts 8), plus a little for each value.
        qsizetype maxResultBytes;
    };
    // Generous: a real command over a large catalogue table ends well within it.
    static constexpr Limits defaultLimits{5000, 64 * 1024 * 1024};
    // The limits in force; tests may lower them.
    static Limits& limits();

    // Runs exactly one statement (blanks and comments may follow it) and returns its rows.
    // Raises sql::SqlError for an SQL error, a second statement, a refused action, a spent budget
    // or a result past the cap.
    static QList<sql::Row> runOne(sql::Database& db, const QString& statement);

    // runOne on the main connection, once the field states handed over before have been written,
    // so that the statement sees (and may change) what the seller typed.
    static QCoro::Task<QList<sql::Row>> run(QString statement);
};
