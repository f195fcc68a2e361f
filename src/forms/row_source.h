#pragma once
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

// Server-written SQL that lists rows for a field (a data-source query, a table's row source). It
// runs on "Pelmo.db" as exactly one read-only statement; anything else is refused.
namespace RowSource {
// Raises sql::SqlError for a write, a second statement or an SQL error.
QCoro::Task<QList<sql::Row>> query(QString sqlText);
// A cell as text: an absent column gives "", NULL gives `nullText`, numbers their decimal text.
QString cellText(const sql::Row& row, const QString& column, const QString& nullText = QString());
} // namespace RowSource
