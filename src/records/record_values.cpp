/*
 * Reads single values out of a QVariantMap by key and refuses to convert between kinds. The isInt,
 * isDouble and isText tests all reject null first, and the readers build on them. A mismatch ends
 * in fail(), which throws MapTypeError with the kind found, the kind wanted and the key.
 */
#include "records/record_values.h"

#include "records/column_map.h"

namespace RecordValues {

namespace {
bool present(const QVariant& v) {
    return v.isValid() && !v.isNull();
}
} // namespace

bool isInt(const QVariant& v) {
    return present(v) && ColumnMap::isInteger(v);
}
bool isDouble(const QVariant& v) {
    return present(v) && ColumnMap::isReal(v);
}
bool isText(const QVariant& v) {
    return present(v) && ColumnMap::isText(v);
}

// Null is answered first, because an invalid QVariant has no type name for the last line to use.
QString kindName(const QVariant& v) {
    if (!v.isValid() || v.isNull())
        return QStringLiteral("Null");
    if (isInt(v))
        return QStringLiteral("int");
    if (isDouble(v))
        return QStringLiteral("double");
    if (isText(v))
        return QStringLiteral("String");
    if (v.metaType().id() == QMetaType::Bool)
        return QStringLiteral("bool");
    return QString::fromLatin1(v.typeName());
}

namespace {
// An integer under "latitude" read by optionalDouble gives: type 'int' is not a subtype of type
// 'double?' (latitude).
[[noreturn]] void fail(const QVariant& v, const char* wanted, const QString& key) {
    throw MapTypeError(QStringLiteral("type '%1' is not a subtype of type '%2' (%3)")
                           .arg(kindName(v), QLatin1String(wanted), key));
}
} // namespace

// A missing key yields an invalid QVariant, so it throws just as a null does, reported as 'Null'.
qint64 requireInt(const QVariantMap& map, const QString& key) {
    const QVariant v = map.value(key);
    if (!isInt(v))
        fail(v, "int", key);
    return v.toLongLong();
}

// Null is tested before the kind, since isInt is false for null and would turn an absent value
// into an error.
std::optional<qint64> optionalInt(const QVariantMap& map, const QString& key) {
    const QVariant v = map.value(key);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    if (!isInt(v))
        fail(v, "int?", key);
    return v.toLongLong();
}

double requireDouble(const QVariantMap& map, const QString& key) {
    const QVariant v = map.value(key);
    if (!isDouble(v))
        fail(v, "double", key);
    return v.toDouble();
}

std::optional<double> optionalDouble(const QVariantMap& map, const QString& key) {
    const QVariant v = map.value(key);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    if (!isDouble(v))
        fail(v, "double?", key);
    return v.toDouble();
}

QString requireText(const QVariantMap& map, const QString& key) {
    const QVariant v = map.value(key);
    if (!isText(v))
        fail(v, "String", key);
    return v.toString();
}

} // namespace RecordValues
