#include "core/ordered_json.h"

#include "core/errors.h"

#include <QStringList>
#include <QVariantMap>
#include <charconv>
#include <cmath>

namespace OrderedJson {

namespace {

void writeString(const QString& s, QString& out) {
    out += QLatin1Char('"');
    const int n = int(s.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = s.at(i);
        const char16_t u = c.unicode();
        switch (u) {
        case '"': out += QLatin1String("\\\""); continue;
        case '\\': out += QLatin1String("\\\\"); continue;
        case '\b': out += QLatin1String("\\b"); continue;
        case '\f': out += QLatin1String("\\f"); continue;
        case '\n': out += QLatin1String("\\n"); continue;
        case '\r': out += QLatin1String("\\r"); continue;
        case '\t': out += QLatin1String("\\t"); continue;
        default: break;
        }
        bool escape = u < 0x20;
        if (c.isHighSurrogate()) {
            if (i + 1 < n && s.at(i + 1).isLowSurrogate()) {
                out += c;
                out += s.at(++i);
                continue;
            }
            escape = true; // a lone half of a pair cannot be written as UTF-8
        } else if (c.isLowSurrogate()) {
            escape = true;
        }
        if (escape)
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    out += QLatin1Char('"');
}

void writeValue(const QVariant& v, QString& out);

void writeObject(const Object& o, QString& out) {
    out += QLatin1Char('{');
    bool first = true;
    for (const auto& [name, value] : o) {
        if (!first)
            out += QLatin1Char(',');
        first = false;
        writeString(name, out);
        out += QLatin1Char(':');
        writeValue(value, out);
    }
    out += QLatin1Char('}');
}

void writeValue(const QVariant& v, QString& out) {
    if (!v.isValid() || v.isNull()) {
        out += QLatin1String("null");
        return;
    }
    const int type = v.metaType().id();
    switch (type) {
    case QMetaType::Bool:
        out += v.toBool() ? QLatin1String("true") : QLatin1String("false");
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        out += QString::number(v.toLongLong());
        return;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        out += QString::number(v.toULongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        out += doubleText(v.toDouble());
        return;
    case QMetaType::QString:
        writeString(v.toString(), out);
        return;
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        out += QLatin1Char('[');
        const QVariantList list = v.toList();
        for (int i = 0; i < list.size(); ++i) {
            if (i)
                out += QLatin1Char(',');
            writeValue(list.at(i), out);
        }
        out += QLatin1Char(']');
        return;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap m = v.toMap();
        Object o;
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            o.append({it.key(), it.value()});
        writeObject(o, out);
        return;
    }
    default:
        break;
    }
    if (v.metaType() == QMetaType::fromType<Object>()) {
        writeObject(v.value<Object>(), out);
        return;
    }
    throw PelmoError(QStringLiteral("Cannot write a value of type %1 as JSON").arg(QString::fromLatin1(v.typeName())));
}

} // namespace

QString doubleText(double value) {
    if (!std::isfinite(value))
        throw PelmoError(QStringLiteral("Cannot write %1 as JSON").arg(value));
    char buf[64];
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e21 || (magnitude != 0 && magnitude < 1e-6)) {
        auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
        QString text = QString::fromLatin1(buf, int(res.ptr - buf));
        // "1e-07" -> "1e-7": no padding of the exponent.
        const int e = int(text.indexOf(QLatin1Char('e')));
        int digits = e + 2;
        while (digits < text.size() - 1 && text.at(digits) == QLatin1Char('0'))
            text.remove(digits, 1);
        return text;
    }
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    QString text = QString::fromLatin1(buf, int(res.ptr - buf));
    if (!text.contains(QLatin1Char('.')))
        text += QLatin1String(".0");
    return text;
}

QString write(const QVariant& value) {
    QString out;
    writeValue(value, out);
    return out;
}

} // namespace OrderedJson
