#pragma once
#include <QList>
#include <QString>
#include <QStringList>

// Record texts exchanged with the server: every field is followed by "!~]", the last one too.
namespace RecordText {
inline const QString separator = QStringLiteral("!~]");

// Splits at every separator and groups the items into records of `fieldsPerRecord`, as long as
// the next record would start before the last item (the empty one after the final separator).
// Raises PelmoError when the last record is cut short.
QList<QStringList> split(const QString& text, int fieldsPerRecord);

// Shortest decimal text that reads back as the same double, always with a fractional part
// ("4.0", "-74.5", "0.1"); in exponent form ("1e-7", "1.5e+21") only below 1e-6 and from 1e21 on
// in magnitude, zero excepted.
QString realToText(double value);

// A value with the separator inside it broken by a blank, so that it stays one field.
QString neutralise(const QString& value);
} // namespace RecordText

// Builds one record text (or a list of records) field by field.
class RecordWriter {
public:
    // A value typed by a user or taken from elsewhere: a separator inside it is neutralised.
    RecordWriter& addText(const QString& value);
    RecordWriter& addInt(qint64 value);
    RecordWriter& addReal(double value);
    RecordWriter& addBool(bool value, const QString& trueText, const QString& falseText);
    // A field the client composed itself and that may hold separators on purpose; written as given.
    RecordWriter& addRaw(const QString& value);

    // Every field followed by the separator.
    QString toString() const { return _text; }
    // The fields with the separator between them and none after the last (the login text).
    QString joined() const;
    bool isEmpty() const { return _text.isEmpty(); }

private:
    QString _text;
};
