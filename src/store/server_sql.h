#pragma once
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariantList>
#include <functional>

// SQL that the server sends to run on "Pelmo.db" (the remote SQL commands, mobile actions). It
// may read and change the rows of the store, that is its job, but nothing it does outlives it or
// reaches outside the store. What it may do is an allow list:
// - read; insert, update and delete rows; SELECT and recursive queries; functions but those that
//   hand out code pointers or load code (fts3_tokenizer, load_extension);
// - pragmas that read only: a setting would stay with the connection or the whole process;
// - create, alter and drop its own plain tables and their indexes in the store's file; the client's
//   own tables (the fixed tables and app_settings) keep their shape.
// Everything else is refused: no file but the store (ATTACH, VACUUM INTO), no transaction control,
// no trigger or view (they would run later inside the program's own statements), no virtual or
// temporary table (it would take a store table's place). Each statement has a time budget and a
// cap on what its rows cost in memory. The program's own statements on tables the server made
// (data-source rows, the database export) run under the same guard.
class ServerSql {
public:
    struct Limits {
        int budgetMs;
        // What the rows of one answer may take in memory; also the longest value.
        qsizetype maxResultBytes;
    };
    // Generous: a real command over a large catalogue table ends well within it.
    static constexpr Limits defaultLimits{5000, 64 * 1024 * 1024};
    // The limits in force; tests may lower them.
    static Limits& limits();

    // Runs exactly one statement (blanks and comments may follow it) and returns its rows.
    // Raises sql::SqlError for an SQL error, a second statement, a refused action, a spent budget
    // or a result past the cap.
    static QList<sql::Row> runOne(sql::Database& db, const QString& statement,
                                  const QVariantList& values = {});
    // The same guard, with each row handed to `onRow`, which returns the bytes it now holds for it;
    // past the cap the statement stops with an error.
    static void each(sql::Database& db, const QString& statement, const QVariantList& values,
                     const std::function<qsizetype(const sql::Statement&)>& onRow);

    // runOne on the main connection, once the field states handed over before have been written,
    // so that the statement sees (and may change) what the seller typed.
    static QCoro::Task<QList<sql::Row>> run(QString statement);

    // Whether an SQL function hands out or takes code pointers, or loads code: every authorizer of
    // SQL the server chose (its commands, formulas, row sources) refuses it.
    static bool handlesCode(const char* function);
};
