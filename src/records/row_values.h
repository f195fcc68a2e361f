/*
 * Turns the QVariants of a database row into typed C++ values, and optional values back into
 * bindable parameters. The opt readers give none for NULL and throw through wrongKind() on a
 * foreign type; the required readers call them and add an error for NULL.
 */
#pragma once
#include "core/errors.h"
#include "store/sqlite_db.h"

#include <QString>
#include <QVariant>
#include <optional>

// Typed reads of one stored row. A value of another storage class than
// the record gives its column raises a type error naming the column.
namespace RowValues {

inline bool isNull(const QVariant& v) { return !v.isValid() || v.isNull(); }

// A text 12.5 in column price read by optReal gives: Type error: column price holds QString
// "12.5", expected a real.
[[noreturn]] inline void wrongKind(const QString& column, const QVariant& v, const char* expected) {
    throw PelmoError(QStringLiteral("Type error: column %1 holds %2 \"%3\", expected %4")
                         .arg(column, QString::fromLatin1(v.typeName()), v.toString(), QLatin1String(expected)));
}

inline std::optional<qint64> optInt(const sql::Row& row, const QString& column) {
    const QVariant v = row.value(column);
    if (isNull(v))
        return std::nullopt;
    // Both integer widths are accepted and returned as 64 bits; a double is refused even when it
    // is whole.
    if (v.metaType().id() != QMetaType::LongLong && v.metaType().id() != QMetaType::Int)
        wrongKind(column, v, "an integer");
    return v.toLongLong();
}

inline qint64 requiredInt(const sql::Row& row, const QString& column) {
    const auto v = optInt(row, column);
    if (!v)
        throw PelmoError(QStringLiteral("Type error: column %1 is empty, expected an integer").arg(column));
    return *v;
}

inline std::optional<double> optReal(const sql::Row& row, const QString& column) {
    const QVariant v = row.value(column);
    if (isNull(v))
        return std::nullopt;
    if (v.metaType().id() != QMetaType::Double)
        wrongKind(column, v, "a real");
    return v.toDouble();
}

inline std::optional<QString> optText(const sql::Row& row, const QString& column) {
    const QVariant v = row.value(column);
    if (isNull(v))
        return std::nullopt;
    if (v.metaType().id() != QMetaType::QString)
        wrongKind(column, v, "a text");
    return v.toString();
}

// The word empty in the message means NULL: a zero-length text that is not null passes.
inline QString requiredText(const sql::Row& row, const QString& column) {
    const auto v = optText(row, column);
    if (!v)
        throw PelmoError(QStringLiteral("Type error: column %1 is empty, expected a text").arg(column));
    return *v;
}

// An optional value as a bound parameter: none becomes NULL.
template <typename T> QVariant bindable(const std::optional<T>& v) {
    // The QVariant takes its type from T, so a qint64 is bound as LongLong, which optInt accepts.
    return v ? QVariant::fromValue(*v) : QVariant();
}

} // namespace RowValues
