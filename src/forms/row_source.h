#pragma once
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

// Server-written SQL that lists rows for a field (a data-source query, a table's row source). It
// runs as exactly one statement on a connection of its own that can only read "Pelmo.db", within
// a time budget and a cap on its rows and their bytes; anything else is refused.
namespace RowSource {
// Rows one source may give: a dropdown's options; a table builds fields for each row, so takes fewer.
constexpr qsizetype maxRows = 100000;
constexpr qsizetype maxTableRows = 5000;
// Bytes the values of one source's rows may hold (texts and blobs their size, numbers 8): a
// hundred thousand options of a few short columns fit.
constexpr qsizetype maxBytes = 32 * 1024 * 1024;
// Raises sql::SqlError for a write or any other action than reading, a second statement, an SQL
// error, a spent budget, more than `rowCap` rows or more than maxBytes.
QCoro::Task<QList<sql::Row>> query(QString sqlText, qsizetype rowCap = maxRows);
// A cell as text: an absent column gives "", NULL gives `nullText`, numbers their decimal text.
QString cellText(const sql::Row& row, const QString& column, const QString& nullText = QString());
} // namespace RowSource
