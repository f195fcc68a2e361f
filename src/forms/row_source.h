#pragma once
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

// Server-written SQL that lists rows for a field (a data-source query, a table's row source). It
// runs as exactly one statement on a connection of its own that can only read "Pelmo.db", within
// a time budget and a cap on its rows; anything else is refused.
namespace RowSource {
// Rows one source may give: a dropdown's options; a table builds fields for each row, so takes fewer.
constexpr qsizetype maxRows = 100000;
constexpr qsizetype maxTableRows = 5000;
// Raises sql::SqlError for a write or any other action than reading, a second statement, an SQL
// error, a spent budget or more than `rowCap` rows.
QCoro::Task<QList<sql::Row>> query(QString sqlText, qsizetype rowCap = maxRows);
// A cell as text: an absent column gives "", NULL gives `nullText`, numbers their decimal text.
QString cellText(const sql::Row& row, const QString& column, const QString& nullText = QString());
} // namespace RowSource
