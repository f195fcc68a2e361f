/*
 * Writes QVariant trees as compact JSON and reads JSON text back into them, keeping the order of
 * object members. Writing walks the tree recursively and appends to one string that is passed
 * down; a failure part-way throws, so the caller gets no text. The length limit is not passed down
 * but kept in a thread-local that the capped write() sets for one call and the helpers check as
 * the text grows. Reading is a recursive descent over one cursor: each helper starts where the
 * last one stopped, and a fault throws with that offset.
 */
#include "core/ordered_json.h"

#include "core/errors.h"
#include "core/number_text.h"

#include <QStringList>
#include <QVariantMap>
#include <charconv>
#include <cmath>
#include <limits>

namespace OrderedJson {

namespace {

// The longest text the writer in use may make (write with a cap).
thread_local qsizetype writeCap = std::numeric_limits<qsizetype>::max();

// What a text takes once escaped, counted before it is written: a control character takes six.
qsizetype escapedLength(const QString& s) {
    // The two quotes. The cases below must match those of writeString, or the cap is checked
    // against a length the text will not have: a letter, a quote and U+0001 count 2 + 1 + 2 + 6 =
    // 11.
    qsizetype n = 2;
    const qsizetype size = s.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = s.at(i);
        const char16_t u = c.unicode();
        if (u == '"' || u == '\\' || u == '\b' || u == '\f' || u == '\n' || u == '\r' || u == '\t')
            n += 2;
        else if (u < 0x20)
            n += 6;
        else if (c.isHighSurrogate() && i + 1 < size && s.at(i + 1).isLowSurrogate())
            n += 2, ++i;
        else if (c.isSurrogate())
            n += 6;
        else
            n += 1;
    }
    return n;
}

void checkCap(qsizetype length) {
    if (length > writeCap)
        throw TooLong(QStringLiteral("the JSON text would hold more than %1 characters").arg(writeCap));
}

void writeString(const QString& s, QString& out) {
    // Counting the escapes is one more pass over the text, so it is made only while a cap is in
    // force, and before the first append, so that out does not grow by a text that cannot fit.
    if (writeCap != std::numeric_limits<qsizetype>::max())
        checkCap(out.size() + escapedLength(s));
    out += QLatin1Char('"');
    const QChar* data = s.constData();
    const qsizetype n = s.size();
    // Characters that need no escape go in whole runs: an answer of millions of rows is mostly them.
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = data[i];
        const char16_t u = c.unicode();
        if (u >= 0x20 && u != '"' && u != '\\' && !c.isSurrogate())
            continue;
        // Both halves of a pair stay in the run and go out as they are. The low half is stepped
        // over here, or the next turn would take it for a lone one.
        if (c.isHighSurrogate() && i + 1 < n && data[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        // Flushes what came before this character and starts the next run after it: for a"b the
        // quote at 1 appends one character and sets run to 2, and the append after the loop adds
        // the b. Each continue in the switch goes on with the loop; its break leads to the numeric
        // escape.
        out.append(data + run, i - run);
        run = i + 1;
        switch (u) {
        case '"':
            out += QLatin1String("\\\"");
            continue;
        case '\\':
            out += QLatin1String("\\\\");
            continue;
        case '\b':
            out += QLatin1String("\\b");
            continue;
        case '\f':
            out += QLatin1String("\\f");
            continue;
        case '\n':
            out += QLatin1String("\\n");
            continue;
        case '\r':
            out += QLatin1String("\\r");
            continue;
        case '\t':
            out += QLatin1String("\\t");
            continue;
        default:
            break;
        }
        // A control character, or a lone half of a pair (which cannot be written as UTF-8).
        out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
    }
    out.append(data + run, n - run);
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
    checkCap(out.size());
    // In Qt 6 isNull() looks at the variant, not at the text it holds: a null QString kept in one
    // is not null here and is written as "" below.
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
    // Kept apart from the signed types, since values above 9223372036854775807 do not fit in the
    // qlonglong used there.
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
    // Object has no id known when compiling, as its type is registered at run time, so it cannot
    // be a case of the switch.
    if (v.metaType() == QMetaType::fromType<Object>()) {
        writeObject(v.value<Object>(), out);
        return;
    }
    throw PelmoError(
        QStringLiteral("Cannot write a value of type %1 as JSON").arg(QString::fromLatin1(v.typeName())));
}

} // namespace

QString doubleText(double value) {
    if (!std::isfinite(value))
        throw PelmoError(QStringLiteral("Cannot write %1 as JSON").arg(value));
    return NumberText::shortestDouble(value);
}

QString write(const QVariant& value) {
    QString out;
    writeValue(value, out);
    return out;
}

QString write(const QVariant& value, qsizetype maxLength) {
    // Takes the old cap when made and puts it back when write() is left, by an exception too;
    // otherwise the next write on this thread would inherit the limit.
    struct Cap {
        qsizetype before = writeCap;
        ~Cap() { writeCap = before; }
    } cap;
    writeCap = maxLength;
    QString out;
    writeValue(value, out);
    // Catches what was added after the last value's check: [1,2] with a cap of 4 passes at lengths
    // 0, 1 and 3, and only here is the full 5 seen.
    checkCap(out.size());
    return out;
}

} // namespace OrderedJson

namespace OrderedJson {
namespace {

// Holds the text by reference, so the text must outlive the reader. It serves for one text:
// document() starts at the cursor, which nothing sets back.
class Reader {
public:
    explicit Reader(const QString& text) : _s(text) {}

    QVariant document() {
        QVariant v = value(0);
        skipSpace();
        if (_i != _s.size())
            fail(QStringLiteral("unexpected text after the value"));
        return v;
    }

private:
    [[noreturn]] void fail(const QString& what) const {
        throw PelmoError(QStringLiteral("Invalid JSON at offset %1: %2").arg(_i).arg(what));
    }
    void skipSpace() {
        while (_i < _s.size()) {
            const char16_t c = _s.at(_i).unicode();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++_i;
        }
    }
    // Skips white space even when it returns false, so callers may test for one character after
    // another.
    bool take(char16_t c) {
        skipSpace();
        if (_i < _s.size() && _s.at(_i).unicode() == c) {
            ++_i;
            return true;
        }
        return false;
    }
    void expect(char16_t c) {
        if (!take(c))
            fail(QStringLiteral("'%1' expected").arg(QChar(c)));
    }
    // Compares a prefix and skips no white space, as value() has done that. In nullx the word
    // matches, and the x is refused by whoever reads next, document() or expect().
    bool word(QLatin1String w) {
        if (QStringView(_s).mid(_i).startsWith(w)) {
            _i += w.size();
            return true;
        }
        return false;
    }

    QVariant value(int depth) {
        // Bounds the recursion, and with it the stack. The outermost value has depth 0, so 513
        // arrays inside one another are read and a 514th throws.
        if (depth > 512)
            fail(QStringLiteral("nesting too deep"));
        skipSpace();
        if (_i >= _s.size())
            fail(QStringLiteral("value expected"));
        const char16_t c = _s.at(_i).unicode();
        if (c == '{') {
            ++_i;
            Object o;
            if (take('}'))
                return QVariant::fromValue(o);
            do {
                skipSpace();
                if (_i >= _s.size() || _s.at(_i) != QLatin1Char('"'))
                    fail(QStringLiteral("member name expected"));
                QString name = string();
                expect(':');
                QVariant v = value(depth + 1);
                bool replaced = false;
                for (auto& member : o) {
                    if (member.first == name) { // the later of two equal names wins, in place
                        member.second = v;
                        replaced = true;
                        break;
                    }
                }
                if (!replaced)
                    o.append({std::move(name), std::move(v)});
            } while (take(','));
            expect('}');
            return QVariant::fromValue(o);
        }
        if (c == '[') {
            ++_i;
            QVariantList list;
            if (take(']'))
                return list;
            // After a comma value() must find a value: in [1,] it meets the bracket, falls through
            // to number() and throws. The empty array is therefore dealt with before the loop.
            do
                list.append(value(depth + 1));
            while (take(','));
            expect(']');
            return list;
        }
        if (c == '"')
            return string();
        if (word(QLatin1String("null")))
            return QVariant();
        if (word(QLatin1String("true")))
            return true;
        if (word(QLatin1String("false")))
            return false;
        return number();
    }

    QString string() {
        ++_i; // opening quote
        QString out;
        while (true) {
            if (_i >= _s.size())
                fail(QStringLiteral("unterminated text"));
            const QChar c = _s.at(_i++);
            if (c == QLatin1Char('"'))
                return out;
            if (c.unicode() < 0x20)
                fail(QStringLiteral("control character in text"));
            if (c != QLatin1Char('\\')) {
                out += c;
                continue;
            }
            if (_i >= _s.size())
                fail(QStringLiteral("unterminated escape"));
            const char16_t e = _s.at(_i++).unicode();
            switch (e) {
            case '"':
                out += QLatin1Char('"');
                break;
            case '\\':
                out += QLatin1Char('\\');
                break;
            case '/':
                out += QLatin1Char('/');
                break;
            case 'b':
                out += QLatin1Char('\b');
                break;
            case 'f':
                out += QLatin1Char('\f');
                break;
            case 'n':
                out += QLatin1Char('\n');
                break;
            case 'r':
                out += QLatin1Char('\r');
                break;
            case 't':
                out += QLatin1Char('\t');
                break;
            case 'u': {
                if (_i + 4 > _s.size())
                    fail(QStringLiteral("short unicode escape"));
                bool ok = false;
                const uint code = QStringView(_s).mid(_i, 4).toUInt(&ok, 16);
                if (!ok)
                    fail(QStringLiteral("bad unicode escape"));
                _i += 4;
                out += QChar(char16_t(code));
                break;
            }
            default:
                fail(QStringLiteral("bad escape"));
            }
        }
    }

    QVariant number() {
        const qsizetype start = _i;
        if (_i < _s.size() && _s.at(_i) == QLatin1Char('-'))
            ++_i;
        bool integral = true;
        auto digits = [&] {
            const qsizetype from = _i;
            // isDigit() accepts the digits of other scripts too; the bound of 128 leaves just 0 to
            // 9.
            while (_i < _s.size() && _s.at(_i).isDigit() && _s.at(_i).unicode() < 128)
                ++_i;
            return _i > from;
        };
        if (!digits())
            fail(QStringLiteral("value expected"));
        if (_i < _s.size() && _s.at(_i) == QLatin1Char('.')) {
            integral = false;
            ++_i;
            if (!digits())
                fail(QStringLiteral("digits expected"));
        }
        if (_i < _s.size() && (_s.at(_i) == QLatin1Char('e') || _s.at(_i) == QLatin1Char('E'))) {
            integral = false;
            ++_i;
            if (_i < _s.size() && (_s.at(_i) == QLatin1Char('+') || _s.at(_i) == QLatin1Char('-')))
                ++_i;
            if (!digits())
                fail(QStringLiteral("digits expected"));
        }
        const QStringView text = QStringView(_s).mid(start, _i - start);
        bool ok = false;
        // A whole number outside qlonglong's range, such as 9223372036854775808, leaves ok false
        // and is read as a double below. 4.0 is not integral here, so it stays a double and is
        // written back with its fraction.
        if (integral) {
            const qlonglong n = text.toLongLong(&ok);
            if (ok)
                return n;
        }
        const double d = text.toDouble(&ok);
        if (!ok)
            fail(QStringLiteral("bad number"));
        return d;
    }

    const QString& _s;
    qsizetype _i = 0;
};

} // namespace

QVariant read(const QString& text) {
    return Reader(text).document();
}

} // namespace OrderedJson
