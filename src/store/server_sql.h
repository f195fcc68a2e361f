#pragma once
#include "store/sqlite_db.h"

#include <QList>
#include <QString>

// SQL that the server sends to run on "Pelmo.db" (the remote SQL commands, mobile actions). It
// may read and change the store, that is its job, but it never reaches a file outside it (no
// ATTACH, no VACUUM INTO) and never leaves the connection in a state that breaks the program's
// own writes (transaction control, query-only and journal settings).
class ServerSql {
public:
    // Runs exactly one statement (blanks and comments may follow it) and returns its rows.
    // Raises sql::SqlError for an SQL error, a second statement or a refused action.
    static QList<sql::Row> runOne(sql::Database& db, const QString& statement);
};
