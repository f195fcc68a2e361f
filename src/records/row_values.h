#pragma once
#include "store/sqlite_db.h"

#include <optional>

// Reading a column as the kind its record gives it. NULL (or a missing column) is none; a stored
// value of another kind raises a type error.
namespace rowvalues {
std::optional<qint64> optInt(const sql::Row& row, const QString& column);
std::optional<double> optReal(const sql::Row& row, const QString& column);
std::optional<QString> optText(const sql::Row& row, const QString& column);
} // namespace rowvalues
