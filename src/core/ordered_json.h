#pragma once
#include "core/errors.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <utility>

// Compact JSON whose member order is part of the format (field keys, field states, parent forms):
// QJsonObject and QVariantMap sort their keys, so objects are ordered lists of name/value pairs.
namespace OrderedJson {

using Object = QList<std::pair<QString, QVariant>>;

// Writes a value as compact JSON (no white space). Accepted values: invalid/null QVariant (null),
// bool, integers, doubles (always with a fraction, "4.0"), texts, QVariantList/QStringList,
// Object (members in their order) and QVariantMap (in its key order). Throws PelmoError for
// anything else and for NaN or infinite numbers.
QString write(const QVariant& value);
// The same, counting the text as it is made: past maxLength characters it stops with TooLong, so
// that a value whose escapes take six characters each is never made whole.
class TooLong : public PelmoError {
public:
    using PelmoError::PelmoError;
};
QString write(const QVariant& value, qsizetype maxLength);
inline QString write(const Object& object) {
    return write(QVariant::fromValue(object));
}

// Decimal text of a double as the JSON writer puts it: shortest text that reads back, ".0" for
// whole values, exponent form from 1e21 up and below 1e-6.
QString doubleText(double value);
// Reads one JSON text keeping member order: objects become Object, arrays QVariantList, integers
// (no fraction, no exponent, in range) qlonglong, other numbers double, null an invalid QVariant.
// Throws PelmoError for text that is not one well-formed JSON value.
QVariant read(const QString& text);

} // namespace OrderedJson
