#include "core/record_text.h"

#include "core/errors.h"

#include <charconv>
#include <cmath>

namespace RecordText {

QList<QStringList> split(const QString& text, int fieldsPerRecord) {
    QList<QStringList> records;
    if (fieldsPerRecord <= 0)
        return records;
    const QStringList items = text.split(separator);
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
    char buf[400];
    const double magnitude = std::fabs(value);
    if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
        // Exponent form, as the server's readers write it: "1e-7", "1.5e-7", "1e+21".
        const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
        QString text = QString::fromLatin1(buf, result.ptr - buf);
        const qsizetype e = text.indexOf(u'e');
        const QChar sign = text.at(e + 1);
        QString digits = text.mid(e + 2);
        while (digits.size() > 1 && digits.startsWith(u'0'))
            digits.remove(0, 1);
        return text.left(e + 1) + sign + digits;
    }
    // Fixed notation at its shortest round-trip length.
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    QString text = QString::fromLatin1(buf, result.ptr - buf);
    if (!text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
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

QString RecordWriter::joined() const { return _text.chopped(_text.isEmpty() ? 0 : RecordText::separator.size()); }
