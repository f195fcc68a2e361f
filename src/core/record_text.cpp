/*
 * Builds and splits texts whose fields are each closed by a separator. The writer appends a field
 * and its separator in one step, so a text that is not empty ends with one, which joined() relies
 * on. split() counts on the same ending to know where the records stop.
 */
#include "core/record_text.h"

#include "core/errors.h"
#include "core/number_text.h"

#include <charconv>
#include <cmath>

namespace RecordText {

QList<QStringList> split(const QString& text, int fieldsPerRecord) {
    QList<QStringList> records;
    if (fieldsPerRecord <= 0)
        return records;
    const QStringList items = text.split(separator);
    // The index of the empty item after the final separator. With two fields, a!~]b!~]c!~]d!~]
    // gives 5 items, so records start at 0 and 2 and the loop stops at 4. An empty text is one
    // item and gives no record.
    const qsizetype last = items.size() - 1;
    for (qsizetype start = 0; start < last; start += fieldsPerRecord) {
        if (start + fieldsPerRecord > items.size())
            throw PelmoError(QStringLiteral("Incomplete record at item %1: %2 fields expected, %3 found")
                                 .arg(start)
                                 .arg(fieldsPerRecord)
                                 .arg(items.size() - start));
        records.append(items.mid(start, fieldsPerRecord));
    }
    return records;
}

QString realToText(double value) {
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    return NumberText::shortestDouble(value);
}

QString neutralise(const QString& value) {
    if (!value.contains(separator))
        return value;
    QString out = value;
    out.replace(separator, QStringLiteral("!~ ]"));
    return out;
}

} // namespace RecordText

RecordWriter& RecordWriter::addText(const QString& value) {
    _text += RecordText::neutralise(value);
    _text += RecordText::separator;
    return *this;
}

RecordWriter& RecordWriter::addInt(qint64 value) {
    _text += QString::number(value);
    _text += RecordText::separator;
    return *this;
}

RecordWriter& RecordWriter::addReal(double value) {
    _text += RecordText::realToText(value);
    _text += RecordText::separator;
    return *this;
}

// Unlike addText, this writes the chosen text as given, so neither text may hold a separator.
RecordWriter& RecordWriter::addBool(bool value, const QString& trueText, const QString& falseText) {
    _text += value ? trueText : falseText;
    _text += RecordText::separator;
    return *this;
}

RecordWriter& RecordWriter::addRaw(const QString& value) {
    _text += value;
    _text += RecordText::separator;
    return *this;
}

QString RecordWriter::joined() const {
    // Takes off the last separator only: a!~]b!~] becomes a!~]b. An empty text has none to take,
    // and chopped() must not be asked for more than the text holds.
    return _text.chopped(_text.isEmpty() ? 0 : RecordText::separator.size());
}
