/*
 * Gives typed access to one row's columns, whichever of two sources backs it: a result row or a
 * record's own list of column and value pairs. Each typed read goes through value(), tells an
 * absent or NULL column apart from one of the wrong kind, and converts only after the kind test
 * has passed. The required reads are built on the optional ones and turn an empty result into an
 * error.
 */
#include "records/column_map.h"

#include "core/errors.h"

bool ColumnMap::has(const QString& column) const {
    if (_row)
        return _row->contains(column);
    // The list is scanned from the front, so with a duplicated name value() gives the first entry.
    // A listed column counts as present here even when its value is NULL.
    for (const auto& [c, v] : *_values)
        if (c == column)
            return true;
    return false;
}

QVariant ColumnMap::value(const QString& column) const {
    if (_row)
        return _row->value(column);
    for (const auto& [c, v] : *_values)
        if (c == column)
            return v;
    return {};
}

// Goes by the stored type alone: the text "12" is not an integer here, and neither is a bool.
bool ColumnMap::isInteger(const QVariant& v) {
    switch (v.metaType().id()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool ColumnMap::isReal(const QVariant& v) {
    const int id = v.metaType().id();
    return id == QMetaType::Double || id == QMetaType::Float;
}

bool ColumnMap::isText(const QVariant& v) {
    return v.metaType().id() == QMetaType::QString;
}

void ColumnMap::missing(const QString& column) {
    throw PelmoError(QStringLiteral("Missing value for column %1").arg(column));
}

void ColumnMap::wrongKind(const QString& column, const QVariant& v, const char* expected) {
    throw PelmoError(
        QStringLiteral("Type error: column %1 holds %2 \"%3\", expected %4")
            .arg(column, QString::fromLatin1(v.typeName()), v.toString(), QLatin1String(expected)));
}

std::optional<qint64> ColumnMap::optInteger(const QString& column) const {
    const QVariant v = value(column);
    // NULL is sorted out before the kind test, since an invalid QVariant would otherwise fail as a
    // wrong kind.
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    if (!isInteger(v))
        wrongKind(column, v, "an integer");
    return v.toLongLong();
}

qint64 ColumnMap::integer(const QString& column) const {
    const auto v = optInteger(column);
    if (!v)
        missing(column);
    return *v;
}

std::optional<double> ColumnMap::optReal(const QString& column) const {
    const QVariant v = value(column);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    // No widening: a column holding the integer 5 raises here instead of reading as 5.0.
    if (!isReal(v))
        wrongKind(column, v, "a real");
    return v.toDouble();
}

double ColumnMap::real(const QString& column) const {
    const auto v = optReal(column);
    if (!v)
        missing(column);
    return *v;
}

std::optional<QString> ColumnMap::optText(const QString& column) const {
    const QVariant v = value(column);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    if (!isText(v))
        wrongKind(column, v, "a text");
    return v.toString();
}

QString ColumnMap::text(const QString& column) const {
    const auto v = optText(column);
    if (!v)
        missing(column);
    return *v;
}
