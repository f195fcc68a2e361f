/*
 * Reads one column of a stored row as an optional integer, real or text. An invalid QVariant gives
 * none, and a value whose meta type is not exactly the expected one throws PelmoError through
 * typeError().
 */
#include "records/row_values.h"

namespace rowvalues {
namespace {
[[noreturn]] void typeError(const QString& column, const QVariant& v, const char* expected) {
    throw PelmoError(QStringLiteral("type error: column %1 holds %2, not %3")
                         .arg(column, QString::fromLatin1(v.metaType().name()), QLatin1String(expected)));
}
} // namespace

std::optional<qint64> optInt(const sql::Row& row, const QString& column) {
    const QVariant v = row.value(column);
    if (!v.isValid())
        return std::nullopt;
    // Only the 64-bit type passes: a QMetaType::Int value throws here, although toLongLong() could
    // convert it.
    if (v.metaType().id() != QMetaType::LongLong)
        typeError(column, v, "an integer");
    return v.toLongLong();
}

std::optional<double> optReal(const sql::Row& row, const QString& column) {
    const QVariant v = row.value(column);
    if (!v.isValid())
        return std::nullopt;
    if (v.metaType().id() != QMetaType::Double)
        typeError(column, v, "a decimal number");
    return v.toDouble();
}

std::optional<QString> optText(const sql::Row& row, const QString& column) {
    const QVariant v = row.value(column);
    if (!v.isValid())
        return std::nullopt;
    if (v.metaType().id() != QMetaType::QString)
        typeError(column, v, "a text");
    return v.toString();
}
} // namespace rowvalues
