#pragma once
#include "core/errors.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

// A value of a record map that is missing or of another kind than the record reads it as.
class MapTypeError : public PelmoError {
public:
    using PelmoError::PelmoError;
};

// Strict readers of record maps (database rows, decoded JSON): each value must be of exactly the
// kind the record gives it; a whole double is not an integer and an integer is not a double.
namespace RecordValues {
qint64 requireInt(const QVariantMap& map, const QString& key);
std::optional<qint64> optionalInt(const QVariantMap& map, const QString& key); // null or missing -> none
double requireDouble(const QVariantMap& map, const QString& key);
std::optional<double> optionalDouble(const QVariantMap& map, const QString& key);
QString requireText(const QVariantMap& map, const QString& key);

bool isInt(const QVariant& v);
bool isDouble(const QVariant& v);
bool isText(const QVariant& v);
// "Null", "int", "double", "String" and so on, for error texts.
QString kindName(const QVariant& v);
} // namespace RecordValues
