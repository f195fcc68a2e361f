// The bodies of the fields' elements in the filled-form XML.
#include "core/date_helper.h"
#include "core/debug_log.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/ordered_json.h"
#include "forms/fields/pelmo_attachment_field.h"
#include "forms/fields/pelmo_barcode_field.h"
#include "forms/fields/pelmo_calculated_field.h"
#include "forms/formula_engine.h"
#include "forms/fields/pelmo_calendar_field.h"
#include "forms/fields/pelmo_checkbox_field.h"
#include "forms/fields/pelmo_datasource_field.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "forms/fields/pelmo_label_field.h"
#include "forms/fields/pelmo_line_field.h"
#include "forms/fields/pelmo_locate_field.h"
#include "forms/fields/pelmo_nfc_field.h"
#include "forms/fields/pelmo_number_field.h"
#include "forms/fields/pelmo_picture_field.h"
#include "forms/fields/pelmo_signature_field.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/fields/pelmo_title_field.h"
#include "forms/fields/pelmo_validation_field.h"
#include "forms/capture_paths.h"
#include "records/small_records.h"

#include <QFile>
#include <QFileInfo>

namespace {

// The children of one field element, as text.
class Out {
public:
    // Grows in call order, so the order of the calls is the order of the elements. Nesting is not
    // checked: whoever calls open() has to call close() with the same name.
    QString s;

    // <name>escaped value</name>
    void el(QLatin1String name, QLatin1String constant) {
        // This overload does not escape, so a constant passed to it must not contain an ampersand
        // or angle brackets. Text from a field has to go in as a QString, which picks the overload
        // below.
        open(name);
        s += constant;
        close(name);
    }
    void el(QLatin1String name, const QString& value) {
        open(name);
        // Working character by character keeps an ampersand that was just written from being
        // escaped again. Quotes may pass unchanged because values are only written as element
        // content, not inside attributes.
        for (const QChar c : value) {
            if (c == u'&')
                s += QLatin1String("&amp;");
            else if (c == u'<')
                s += QLatin1String("&lt;");
            else if (c == u'>')
                s += QLatin1String("&gt;");
            else
                s += c;
        }
        close(name);
    }
    // The value written unchanged, its markup becoming child elements.
    void markup(QLatin1String name, const QString& value) {
        // The value has to be well-formed by itself, since an unclosed tag in it would upset the
        // elements around it.
        open(name);
        s += value;
        close(name);
    }
    void empty(QLatin1String name) {
        open(name);
        close(name);
    }
    void selfClosing(QLatin1String name) {
        s += u'<';
        s += name;
        s += QLatin1String("/>");
    }
    void open(QLatin1String name) {
        s += u'<';
        s += name;
        s += u'>';
    }
    void close(QLatin1String name) {
        s += QLatin1String("</");
        s += name;
        s += u'>';
    }
};

// Written as ordinary text, so the output tells a value that was never held (the word null) from
// one held as empty (an empty element).
const QString nullText = QStringLiteral("null");

// A live value as held: the four letters null when the field does not hold it.
QString asHeld(const BaseField& f, const QString& key) {
    auto v = f.calculatedProperties.get(key);
    return v ? *v : nullText;
}
// Unlike asHeld(), this makes a missing value and an empty one look the same in the output.
QString orEmpty(const BaseField& f, const QString& key) { return f.calculatedProperties.value(key); }

bool isSetFlag(const std::optional<QString>& v) {
    // A flag counts as set until something else is stored: missing, empty, 1 and quoted 1 are on,
    // and other texts such as 0 or quoted 0 are off.
    return !v || v->isEmpty() || *v == QLatin1String("1") || *v == QLatin1String("'1'");
}

void head(Out& o, const BaseField& f, const QString& typeText) {
    o.el(QLatin1String("type"), typeText);
    o.el(QLatin1String("rowNumber"), f.rowNumber);
    o.el(QLatin1String("id"), f.realId);
}
void visibleAndMustPrint(Out& o, const BaseField& f) {
    o.el(QLatin1String("visible"),
         isSetFlag(f.calculatedProperties.get(QStringLiteral("visible"))) ? QLatin1String("true") : QLatin1String("false"));
    // The two flags are spelled differently in the output: `visible` as true or false, `mustPrint`
    // as 1 or 0.
    o.el(QLatin1String("mustPrint"),
         isSetFlag(f.calculatedProperties.get(QStringLiteral("mustPrint"))) ? QLatin1String("1") : QLatin1String("0"));
}
void tail(Out& o, const BaseField& f) {
    visibleAndMustPrint(o, f);
    o.el(QLatin1String("parent"), f.parentField);
}

// type, rowNumber, id, label (as held), the given value elements, visible, mustPrint, parent.
QString simple(const BaseField& f, const QString& typeText,
               std::initializer_list<std::pair<QLatin1String, QString>> values) {
    Out o;
    head(o, f, typeText);
    o.el(QLatin1String("label"), asHeld(f, QStringLiteral("label")));
    for (const auto& [name, value] : values)
        o.el(name, value);
    tail(o, f);
    return o.s;
}

// The file as a regular file the program may read for upload, or nothing when it is gone.
std::optional<QByteArray> readUploadFile(const QString& path) {
    const QFileInfo info(path);
    // Tested before the permission check, so a missing file is reported as nothing and not as an
    // error. The callers treat that case differently: an attachment goes out without content, a
    // picture stops the export.
    if (!info.exists())
        return std::nullopt;
    QString reason;
    // A refusal throws instead of returning nothing, so that it cannot be mistaken for a file that
    // is gone.
    if (!CapturePaths::mayRead(path, &reason))
        throw PelmoError(QStringLiteral("Not read for upload: ") + reason);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PelmoError(QStringLiteral("Cannot open file, path = '%1' (%2)").arg(path, file.errorString()));
    // The whole file is held in memory, and the base64 text the callers make of it takes about a
    // third more.
    return file.readAll();
}

// --- date patterns (Unicode CLDR letters, British English) ---

const char* const monthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
// The same table serves writing and reading, so September is written as "Sept" and a bare "Sep" is
// not recognised when read back.
const char* const monthShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sept", "Oct", "Nov", "Dec"};
// Starts on Monday to match QDate::dayOfWeek(), which runs from 1 for Monday to 7 for Sunday; the
// index is that number less one.
const char* const dayNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const dayShort[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// One piece of a pattern: "dd" becomes letter d with count 2, and "/" becomes a null letter with
// count 0 and the literal "/".
struct PatternPart {
    QChar letter; // null for literal text
    int count = 0;
    QString literal;
};

// Letters listed here become pattern parts and everything else is literal text. The list is wider
// than what formatDate() can write: v, z and Z are recognised here and make it throw.
const QString patternLetters = QStringLiteral("GyMkSEahKHcLQdDmsvzZ");

// Splits a pattern into letter runs and literal text, joining neighbouring literals into one part.
// For example "dd 'de' MMMM" gives d twice, the literal " de " and M four times, because the
// space, the quoted word and the second space are merged.
QList<PatternPart> tokenize(const QString& pattern) {
    QList<PatternPart> parts;
    auto literal = [&](const QString& text) {
        if (!parts.isEmpty() && parts.last().letter.isNull())
            parts.last().literal += text;
        else
            parts.append({QChar(), 0, text});
    };
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern[i];
        if (c == u'\'') {
            // Two quotes in a row stand for one apostrophe. This has to be tested before quoted
            // text, or the pair would be taken for an empty quoted section and vanish.
            if (i + 1 < pattern.size() && pattern[i + 1] == u'\'') {
                literal(QStringLiteral("'"));
                i += 2;
                continue;
            }
            const qsizetype end = pattern.indexOf(u'\'', i + 1);
            // With no closing quote the rest of the pattern is literal; `i` then ends one past the
            // size, which the loop condition stops on.
            const qsizetype stop = end < 0 ? pattern.size() : end;
            literal(pattern.mid(i + 1, stop - i - 1));
            i = stop + 1;
        } else if (patternLetters.contains(c)) {
            qsizetype j = i;
            // The length of the run matters as much as the letter, since it selects the width or
            // the long or short form.
            while (j < pattern.size() && pattern[j] == c)
                ++j;
            parts.append({c, int(j - i), {}});
            i = j;
        } else {
            literal(QString(c));
            ++i;
        }
    }
    return parts;
}

// The width is a minimum and nothing is cut off: 5 at width 2 gives "05", and 123 at width 2 stays
// "123".
QString padded(qint64 n, int width) { return QStringLiteral("%1").arg(n, width, 10, QLatin1Char('0')); }

QString formatDate(const QDateTime& dt, const QString& pattern) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    QString out;
    for (const PatternPart& p : tokenize(pattern)) {
        const int n = p.count;
        switch (p.letter.unicode()) {
        // A literal part has a null letter, whose code is 0, so plain text arrives here.
        // parseWithPattern() relies on the same case.
        case 0: out += p.literal; break;
        case 'G': out += n >= 4 ? QStringLiteral("Anno Domini") : QStringLiteral("AD"); break;
        // Only exactly two letters shorten the year: 2024 gives "24" for yy, but "2024" for y and
        // yyyy.
        case 'y': out += n == 2 ? padded(d.year() % 100, 2) : padded(d.year(), n); break;
        case 'M':
        case 'L':
            // For March, one to five letters give "3", "03", "Mar", "March" and "M".
            out += n <= 2   ? padded(d.month(), n)
                   : n == 3 ? QString::fromLatin1(monthShort[d.month() - 1])
                   : n == 4 ? QString::fromLatin1(monthNames[d.month() - 1])
                            : QString(QChar::fromLatin1(monthNames[d.month() - 1][0]));
            break;
        case 'd': out += padded(d.day(), n); break;
        case 'D': out += padded(d.dayOfYear(), n); break;
        case 'E':
        case 'c':
            // There is no numeric form here: one to three letters all give the short name, so
            // Wednesday is "Wed", then "Wednesday" for four and "W" for five.
            out += n <= 3   ? QString::fromLatin1(dayShort[d.dayOfWeek() - 1])
                   : n == 4 ? QString::fromLatin1(dayNames[d.dayOfWeek() - 1])
                            : QString(QChar::fromLatin1(dayNames[d.dayOfWeek() - 1][0]));
            break;
        case 'Q': {
            // Integer division groups the months by three: August gives (8 - 1) / 3 + 1 = 3,
            // written as "3", "03", "Q3" or "3rd quarter" as the count grows.
            const int q = (d.month() - 1) / 3 + 1;
            static const char* const ordinal[] = {"1st", "2nd", "3rd", "4th"};
            out += n <= 2   ? padded(q, n)
                   : n == 3 ? QStringLiteral("Q%1").arg(q)
                            : QString::fromLatin1(ordinal[q - 1]) + QStringLiteral(" quarter");
            break;
        }
        case 'a': out += t.hour() < 12 ? QStringLiteral("am") : QStringLiteral("pm"); break;
        // The four hour letters differ only at the edges. At midnight h gives 12, H gives 0, K
        // gives 0 and k gives 24; at noon h gives 12 and K gives 0.
        case 'h': out += padded(t.hour() % 12 == 0 ? 12 : t.hour() % 12, n); break;
        case 'H': out += padded(t.hour(), n); break;
        case 'K': out += padded(t.hour() % 12, n); break;
        case 'k': out += padded(t.hour() == 0 ? 24 : t.hour(), n); break;
        case 'm': out += padded(t.minute(), n); break;
        case 's': out += padded(t.second(), n); break;
        // Treated as digits of a fraction, not as a number, so it is cut or filled on the right:
        // 45 ms is "045", which gives "0" for S, "04" for SS and "04500" for SSSSS.
        case 'S': out += padded(t.msec(), 3).left(n).leftJustified(n, QLatin1Char('0')); break;
        // Reached by the letters tokenize() recognises but this switch does not write. The
        // calendar field catches it and falls back to its default pattern.
        default: throw PelmoError(QStringLiteral("Unimplemented pattern letter ") + p.letter);
        }
    }
    return out;
}

// Reads a date with a display pattern: numbers, month and day names, the am/pm marker and the
// literal text between them. Nothing when the text does not fit.
std::optional<QDateTime> parseWithPattern(const QString& text, const QString& pattern) {
    // What the pattern does not mention keeps these values, so reading "14:30" with "HH:mm" gives
    // that time on 1 January 1970.
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, msec = 0;
    std::optional<bool> pm;
    bool twelveHour = false;
    qsizetype i = 0;
    auto number = [&](int& target) {
        // Takes every digit in a row, whatever the letter count, so neighbouring numbers need
        // something between them: with "ddMM" the text "0512" is read as day 512 and the month
        // finds nothing.
        const qsizetype start = i;
        while (i < text.size() && text[i].isDigit())
            ++i;
        if (i == start)
            return false;
        target = text.mid(start, i - start).toInt();
        return true;
    };
    auto name = [&](const char* const* full, const char* const* shortNames, int count, int& target) {
        // The full name is tried before the short one, so "March" is consumed whole and does not
        // leave "ch" behind to break the next part. The result is 1 for the first entry, as months
        // are counted.
        for (int k = 0; k < count; ++k) {
            for (const char* candidate : {full[k], shortNames[k]}) {
                const QLatin1String c(candidate);
                if (QStringView(text).mid(i).startsWith(c, Qt::CaseInsensitive)) {
                    i += c.size();
                    target = k + 1;
                    return true;
                }
            }
        }
        return false;
    };
    for (const PatternPart& p : tokenize(pattern)) {
        bool ok = true;
        int ignored = 0;
        switch (p.letter.unicode()) {
        case 0:
            // Literal text has to match exactly, letter case included, unlike the names and the
            // am/pm marker.
            ok = QStringView(text).mid(i).startsWith(p.literal);
            i += p.literal.size();
            break;
        case 'y': ok = number(year); break;
        case 'M':
        case 'L': ok = p.count <= 2 ? number(month) : name(monthNames, monthShort, 12, month); break;
        case 'd': ok = number(day); break;
        case 'E':
        // The weekday name has to be there, but it is thrown away and not compared with the date
        // that results.
        case 'c': ok = name(dayNames, dayShort, 7, ignored); break;
        case 'H':
        case 'k': ok = number(hour); break;
        case 'h':
        case 'K':
            ok = number(hour);
            twelveHour = true;
            break;
        case 'm': ok = number(minute); break;
        case 's': ok = number(second); break;
        case 'S': ok = number(msec); break;
        case 'a':
            // Either marker is two characters long, hence the fixed step after the test; after a
            // mismatch the position no longer matters because the function returns.
            if (QStringView(text).mid(i).startsWith(QLatin1String("am"), Qt::CaseInsensitive))
                pm = false;
            else if (QStringView(text).mid(i).startsWith(QLatin1String("pm"), Qt::CaseInsensitive))
                pm = true;
            else
                ok = false;
            i += 2;
            break;
        default: ok = false;
        }
        if (!ok)
            return std::nullopt;
    }
    // Applied after the loop because the marker may stand before or after the hour. 12 am becomes
    // 0, 12 pm becomes 12 and 3 pm becomes 15; without a marker the hour stays as read.
    if (twelveHour && pm)
        hour = hour % 12 + (*pm ? 12 : 0);
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    // The parts were read without range checks, so dates such as 31 February and times such as
    // 25:00 are turned away here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time);
}

std::optional<QDateTime> readDefault(const QString& text, const QString& pattern) {
    try {
        // Turns the parser's exception into an empty result, so that a caller can go on to the
        // next format.
        return DateHelper::parse(text, pattern);
    } catch (...) {
        return std::nullopt;
    }
}

QString twoDigits(int n) { return n < 10 ? QStringLiteral("0") + QString::number(n) : QString::number(n); }

QString validDateFormat(const QString& format, const QString& fallback) {
    // One of these characters anywhere is enough to keep the format: "dd.MM" is kept, while "abc"
    // and an empty format give the fallback.
    static const QString dateChars = QStringLiteral("yMdHm:/- ");
    for (const QChar c : format)
        if (dateChars.contains(c))
            return format;
    return fallback;
}

// The file name part of a path (after its last separator).
QString fileNameOf(const QString& path) {
    // Both kinds of separator count on every platform. With neither present both searches give -1,
    // and the whole text is the name.
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}
// The extension, dot included; empty when the file name has no dot after its first character.
QString extensionOf(const QString& path) {
    const QString name = fileNameOf(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    // "a.tar.gz" gives ".gz", while ".profile" and "readme" give nothing.
    return dot <= 0 ? QString() : name.mid(dot);
}

// A missing coordinate becomes an empty element, so it cannot be confused with a real 0.
QString coordinateText(const std::optional<double>& v) { return v ? OrderedJson::doubleText(*v) : QString(); }

} // namespace

QCoro::Task<QString> PelmoTextField::toFilledFieldXml() {
    co_return simple(*this, QStringLiteral("text"), {{QLatin1String("value"), asHeld(*this, QStringLiteral("value"))}});
}

QCoro::Task<QString> PelmoNumberField::toFilledFieldXml() {
    co_return simple(*this, QStringLiteral("number"), {{QLatin1String("value"), asHeld(*this, QStringLiteral("value"))}});
}

QCoro::Task<QString> PelmoSignatureField::toFilledFieldXml() {
    // The drawing is held under `signatureData` but leaves under the common element name `value`.
    co_return simple(*this, QStringLiteral("signature"), {{QLatin1String("value"), asHeld(*this, QStringLiteral("signatureData"))}});
}

QCoro::Task<QString> PelmoNFCField::toFilledFieldXml() {
    co_return simple(*this, QStringLiteral("nfc"),
                     {{QLatin1String("value"), asHeld(*this, QStringLiteral("nfcValue"))},
                      {QLatin1String("format"), asHeld(*this, QStringLiteral("nfcFormat"))}});
}

QCoro::Task<QString> PelmoCheckboxField::toFilledFieldXml() {
    // Only the exact text 1 counts as checked. An unset value gives "No" and "Falso" beside a
    // `value` of null.
    const bool checked = calculatedProperties.get(QStringLiteral("value")) == QStringLiteral("1");
    co_return simple(*this, QStringLiteral("checkbox"),
                     {{QLatin1String("value"), asHeld(*this, QStringLiteral("value"))},
                      {QLatin1String("textValue"), checked ? QStringLiteral("Si") : QStringLiteral("No")},
                      {QLatin1String("booleanValue"), checked ? QStringLiteral("Verdadero") : QStringLiteral("Falso")}});
}

QCoro::Task<QString> PelmoDatasourceField::toFilledFieldXml() {
    co_return simple(*this, QStringLiteral("datasource"),
                     {{QLatin1String("value"), orEmpty(*this, QStringLiteral("value"))},
                      {QLatin1String("text"), orEmpty(*this, QStringLiteral("text"))}});
}

QCoro::Task<QString> PelmoLocateField::toFilledFieldXml() {
    // Several element names are not the live keys they are filled from: `acuracy`, `altitud` and
    // `bearing` come from `accuracy`, `altitude` and `heading`. Making them agree would change the
    // names a reader of the XML looks for. Only `address` is left empty instead of null when
    // unset.
    co_return simple(*this, QStringLiteral("locate"),
                     {{QLatin1String("latitude"), asHeld(*this, QStringLiteral("latitude"))},
                      {QLatin1String("longitude"), asHeld(*this, QStringLiteral("longitude"))},
                      {QLatin1String("acuracy"), asHeld(*this, QStringLiteral("accuracy"))},
                      {QLatin1String("altitud"), asHeld(*this, QStringLiteral("altitude"))},
                      {QLatin1String("bearing"), asHeld(*this, QStringLiteral("heading"))},
                      {QLatin1String("speed"), asHeld(*this, QStringLiteral("speed"))},
                      {QLatin1String("address"), orEmpty(*this, QStringLiteral("address"))}});
}

QCoro::Task<QString> PelmoBarcodeField::toFilledFieldXml() {
    Out o;
    head(o, *this, QStringLiteral("barcode"));
    o.el(QLatin1String("label"), asHeld(*this, QStringLiteral("label")));
    o.el(QLatin1String("value"), asHeld(*this, QStringLiteral("value")));
    o.empty(QLatin1String("format"));
    // These elements are written without content whatever the code held; what was read goes out
    // only in `value`.
    for (const char* name : {"numCedula", "primerApellido", "segundoApellido", "primerNombre", "segundoNombre", "sexo",
                             "fechaNacimiento", "grupoSanguineo"})
        o.selfClosing(QLatin1String(name));
    tail(o, *this);
    co_return o.s;
}

QCoro::Task<QString> PelmoTitleField::toFilledFieldXml() {
    Out o;
    head(o, *this, QStringLiteral("title"));
    o.el(QLatin1String("label"), asHeld(*this, QStringLiteral("titleText")));
    tail(o, *this);
    co_return o.s;
}

QCoro::Task<QString> PelmoLabelField::toFilledFieldXml() {
    Out o;
    head(o, *this, type);
    // The label keeps the markup of its definition.
    o.markup(QLatin1String("label"), asHeld(*this, QStringLiteral("label")));
    tail(o, *this);
    co_return o.s;
}

QCoro::Task<QString> PelmoLineField::toFilledFieldXml() {
    Out o;
    head(o, *this, type);
    tail(o, *this);
    co_return o.s;
}

QCoro::Task<QString> PelmoValidationField::toFilledFieldXml() {
    const QString validation = orEmpty(*this, QStringLiteral("validation"));
    const bool passed = validation.isEmpty() || validation == QLatin1String("'1'");
    Out o;
    head(o, *this, QStringLiteral("validatorField"));
    o.el(QLatin1String("label"), passed ? orEmpty(*this, QStringLiteral("message")) : QString());
    // Written here directly because tail() would also add a `visible` element, which this field
    // leaves out.
    o.el(QLatin1String("mustPrint"),
         isSetFlag(calculatedProperties.get(QStringLiteral("mustPrint"))) ? QLatin1String("1") : QLatin1String("0"));
    o.el(QLatin1String("parent"), parentField);
    co_return o.s;
}

QCoro::Task<QString> PelmoCalculatedField::toFilledFieldXml() {
    // Stands only while there is no `userModifiedText`. Its presence is what counts, so an empty
    // typed text also replaces the computed value.
    QString value = FormulaText::plainValue(orEmpty(*this, QStringLiteral("value")));
    // What the user typed over the computed value is what they submit.
    if (const auto typed = calculatedProperties.get(QStringLiteral("userModifiedText")))
        value = *typed;
    Out o;
    head(o, *this, QStringLiteral("text"));
    o.el(QLatin1String("label"), orEmpty(*this, QStringLiteral("label")));
    o.el(QLatin1String("value"), value);
    tail(o, *this);
    co_return o.s;
}

QCoro::Task<QString> PelmoCalendarField::toFilledFieldXml() {
    // A missing type counts as 0, date and time; 1 is date only, and anything else, an empty text
    // included, is time only.
    const QString calendarType = calculatedProperties.value(QStringLiteral("calendarType"), QStringLiteral("0"));
    const bool dateTime = calendarType == QLatin1String("0");
    const bool dateOnly = calendarType == QLatin1String("1");
    const QString typeText = dateTime ? QStringLiteral("datetime") : dateOnly ? QStringLiteral("date") : QStringLiteral("time");
    const QString defaultPattern = dateTime ? QStringLiteral("dd/MM/yyyy HH:mm")
                                   : dateOnly ? QStringLiteral("dd/MM/yyyy")
                                              : QStringLiteral("HH:mm");

    // A date the user never set, or one that cannot be read, is sent empty: never as "now".
    QString valueSource = orEmpty(*this, QStringLiteral("value"));
    if (valueSource.isEmpty())
        valueSource = properties.value(QStringLiteral("initialValue"));
    std::optional<QDateTime> date;
    if (!valueSource.isEmpty()) {
        // The field's own day-first format is tried first; the branches below then accept the ISO
        // form, or plain hours and minutes, that suits the type.
        date = readDefault(valueSource, defaultPattern);
        if (!date && dateTime) {
            // "2024-05-03 14:30" becomes "2024-05-03T14:30" for the ISO reader. A text with a zone
            // is then shifted to local time, while one without is already local and keeps its
            // hour.
            const QString iso = QString(valueSource).replace(u' ', u'T');
            QDateTime parsed = QDateTime::fromString(iso, Qt::ISODateWithMs);
            if (!parsed.isValid())
                parsed = QDateTime::fromString(iso, Qt::ISODate);
            if (parsed.isValid())
                date = parsed.toLocalTime();
        } else if (!date && dateOnly) {
            // No zone conversion takes place here, so the day cannot slip to the one before or
            // after.
            const QDate parsed = QDate::fromString(valueSource, Qt::ISODate);
            if (parsed.isValid())
                date = QDateTime(parsed, QTime(0, 0));
        } else if (!date) {
            // A text without exactly one colon leaves both flags false and so gives no date.
            // "9:05" is 9 * 3600 + 5 * 60 = 32700 seconds after today's midnight; the day is only
            // a carrier, as just the time is written.
            const QStringList hm = valueSource.split(u':');
            bool okH = false, okM = false;
            const int h = hm.size() == 2 ? hm[0].trimmed().toInt(&okH) : 0;
            const int m = hm.size() == 2 ? hm[1].trimmed().toInt(&okM) : 0;
            if (okH && okM)
                date = QDateTime(Clock::now().toLocalTime().date(), QTime(0, 0)).addSecs(qint64(h) * 3600 + qint64(m) * 60);
        }
    }
    QString valueText;
    if (date) {
        const QDate d = date->date();
        const QTime t = date->time();
        // Assembled by hand so that neither the locale nor the field's `format` affects `value`: 3
        // May 2024 at 14:05 is "03/05/2024 14:05". The chosen format shows only in
        // `formattedValue`.
        const QString dayPart = twoDigits(d.day()) + u'/' + twoDigits(d.month()) + u'/' + QString::number(d.year());
        const QString timePart = twoDigits(t.hour()) + u':' + twoDigits(t.minute());
        valueText = dateTime ? dayPart + u' ' + timePart : dateOnly ? dayPart : timePart;
    }

    QString displayPattern = defaultPattern;
    const QString format = orEmpty(*this, QStringLiteral("format"));
    if (!format.isEmpty()) {
        QString rewritten = format;
        // Formats written with YYYY and DD are brought to the letters formatDate() knows. Left as
        // they are, Y would be literal text and D the day of the year, so DD on 3 February would
        // print 34.
        rewritten.replace(QLatin1String("YYYY"), QLatin1String("yyyy"))
            .replace(QLatin1String("DD"), QLatin1String("dd"))
            .replace(QLatin1String("D"), QLatin1String("d"))
            .replace(QLatin1String("YY"), QLatin1String("yy"));
        displayPattern = validDateFormat(rewritten, defaultPattern);
    }
    const auto live = calculatedProperties.get(QStringLiteral("value"));
    // `initialValue` stands in only while no live value is held; a live value that is empty stays
    // empty here.
    const QString formattedSource = live ? *live : properties.value(QStringLiteral("initialValue"));
    QString formattedText;
    if (!formattedSource.isEmpty()) {
        std::optional<QDateTime> formattedDate = readDefault(formattedSource, defaultPattern);
        // Second attempt, for a value held in the form the user sees, such as one with a month
        // name.
        if (!formattedDate)
            formattedDate = parseWithPattern(formattedSource, displayPattern);
        if (formattedDate) {
            // A format with a letter that cannot be written must not stop the export; the text is
            // cleared and the default pattern used below. That pattern has only d, M, y, H and m,
            // so the second call cannot fail for the same reason.
            try {
                formattedText = formatDate(*formattedDate, displayPattern);
            } catch (...) {
                formattedText.clear();
            }
            // A result under five characters is also replaced: "H:mm" at 9:05 gives "9:05", four
            // characters, and goes out as "09:05". "HH:mm" gives exactly five and is kept.
            if (formattedText.isEmpty() || formattedText.contains(QLatin1String("YYYY")) ||
                formattedText.contains(QLatin1String("DD")) || formattedText.size() < 5)
                formattedText = formatDate(*formattedDate, defaultPattern);
        }
    }

    Out o;
    head(o, *this, typeText);
    o.el(QLatin1String("label"), asHeld(*this, QStringLiteral("label")));
    o.el(QLatin1String("value"), valueText);
    o.el(QLatin1String("formattedValue"), formattedText);
    tail(o, *this);
    co_return o.s;
}

QCoro::Task<QString> PelmoAttachmentField::toFilledFieldXml() {
    const auto filePath = calculatedProperties.get(QStringLiteral("filePath"));
    QString encoded;
    if (filePath && !filePath->isEmpty()) {
        // A file that is refused or cannot be opened is only logged, and one that is gone is
        // passed over silently. In both cases the element still goes out, with the file name and
        // an empty `value`.
        try {
            if (const auto bytes = readUploadFile(*filePath))
                encoded = QString::fromLatin1(bytes->toBase64());
        } catch (...) {
            DebugLog::print(QStringLiteral("Error reading attachment file: ") + currentErrorText());
        }
    }
    const QString required = orEmpty(*this, QStringLiteral("required"));
    Out o;
    head(o, *this, QStringLiteral("attachment"));
    o.el(QLatin1String("label"), asHeld(*this, QStringLiteral("label")));
    // Here a missing or empty flag means 0, the opposite of isSetFlag(), so that a field is
    // required only when it says so.
    o.el(QLatin1String("required"),
         required == QLatin1String("1") || required == QLatin1String("'1'") ? QLatin1String("1") : QLatin1String("0"));
    o.el(QLatin1String("fileName"), filePath ? *filePath : nullText);
    o.empty(QLatin1String("uriString"));
    o.el(QLatin1String("value"), encoded);
    tail(o, *this);
    co_return o.s;
}

QCoro::Task<QString> PelmoPictureField::toFilledFieldXml() {
    // An empty list text means no pictures. An unset one becomes the word null, which is not an
    // array, so the export ends in an error.
    const QString listText = calculatedProperties.get(QStringLiteral("images")).value_or(nullText);
    QList<ImageWithCoordinates> pictures;
    if (!listText.isEmpty()) {
        // Read keeping number kinds: 4.0 stays a double, as the list was written.
        const QVariant list = OrderedJson::read(listText);
        if (list.typeId() != QMetaType::QVariantList)
            throw PelmoError(QStringLiteral("The picture list is not a JSON array: ") + listText);
        for (const QVariant& item : list.toList()) {
            if (item.metaType() != QMetaType::fromType<OrderedJson::Object>())
                throw PelmoError(QStringLiteral("A picture entry is not an object"));
            // ImageWithCoordinates reads from a QVariantMap, so the entry is copied over and the
            // order of its keys is dropped.
            QVariantMap map;
            for (const auto& [key, value] : item.value<OrderedJson::Object>())
                map.insert(key, value);
            pictures.append(ImageWithCoordinates::fromMap(map));
        }
    }
    Out o;
    head(o, *this, QStringLiteral("picture"));
    o.el(QLatin1String("label"), asHeld(*this, QStringLiteral("label")));
    visibleAndMustPrint(o, *this);
    // Always equals the number of `fileInfo` elements that follow, because a picture that cannot
    // be read throws instead of being skipped.
    o.el(QLatin1String("numPictures"), QString::number(pictures.size()));
    for (const ImageWithCoordinates& picture : pictures) {
        const auto bytes = readUploadFile(picture.imageFilePath);
        // Unlike an attachment, a picture that is gone stops the whole export, so a form is not
        // sent with fewer pictures than it lists.
        if (!bytes)
            throw PelmoError(QStringLiteral("Cannot open file, path = '%1' (No such file or directory)")
                                 .arg(picture.imageFilePath));
        // Only the reported name loses the suffix; the bytes come from the path as listed.
        // "/x/a.jpg_compressed.jpg" is read under that path and reported as "/x/a.jpg", with
        // "a.jpg" as `serverFileName`.
        const QString fileName = QString(picture.imageFilePath).replace(QLatin1String(".jpg_compressed.jpg"), QLatin1String(".jpg"));
        o.open(QLatin1String("fileInfo"));
        o.el(QLatin1String("fileName"), fileName);
        // Carries the file extension with its dot, such as ".jpg", and not a media type.
        o.el(QLatin1String("contentType"), extensionOf(picture.imageFilePath));
        o.empty(QLatin1String("comments"));
        o.empty(QLatin1String("fileTypeId"));
        o.empty(QLatin1String("fileTypeName"));
        o.el(QLatin1String("fileLatitude"), coordinateText(picture.latitude));
        o.el(QLatin1String("fileLongitude"), coordinateText(picture.longitude));
        o.empty(QLatin1String("fileCategoryId"));
        o.el(QLatin1String("serverFileName"), fileNameOf(fileName));
        o.el(QLatin1String("value"), QString::fromLatin1(bytes->toBase64()));
        o.close(QLatin1String("fileInfo"));
    }
    co_return o.s;
}

QCoro::Task<QString> PelmoDropdownField::toFilledFieldXml() {
    // What one dropdown type writes: its type text and the extra values. Each extra is both the
    // element name and the live key it is read from, so the two cannot be named apart here.
    struct Kind {
        const char* typeText;
        QList<const char*> extras;
    };
    static const QHash<QString, Kind> kinds = {
        {QStringLiteral("0"), {"dropdown", {"text"}}},
        {QStringLiteral("1"), {"dropdown product", {"productCode", "productTax", "productCategory", "productName"}}},
        {QStringLiteral("2"),
         {"dropdown customer",
          {"address", "city", "phone1", "phone2", "phone3", "pointOfSalesCode", "pointOfSalesName"}}},
        {QStringLiteral("3"),
         {"dropdown person",
          {"personName", "personEmail", "personCellPhone", "personFixedPhone", "personNumber", "jobTitle"}}},
        {QStringLiteral("4"), {"dropdown social group", {"socialGroupName"}}},
        {QStringLiteral("5"), {"dropdown visit category", {"visitCategoryName"}}},
        {QStringLiteral("6"), {"dropdown warehouse", {"warehouseName"}}},
        {QStringLiteral("7"), {"dropdown money unit", {"moneyUnitName"}}},
        {QStringLiteral("8"),
         {"dropdown payment channel",
          {"paymentChannelName", "requiresBankName", "requiresAccountNumber", "requiresDocumentDate",
           "requiresDocumentNumber"}}},
        {QStringLiteral("9"), {"dropdown bank", {"bankName"}}},
    };
    const QString dropdownType = orEmpty(*this, QStringLiteral("type"));
    const auto kind = kinds.constFind(dropdownType);
    // An unknown or missing type gives an empty text, without even the type and id; inside a table
    // row this leaves an empty `field` element.
    if (kind == kinds.cend())
        co_return QString();
    Out o;
    head(o, *this, QString::fromLatin1(kind->typeText));
    // Only the plain dropdown writes null for a label that is not held; the others leave it empty.
    o.el(QLatin1String("label"), dropdownType == QLatin1String("0") ? asHeld(*this, QStringLiteral("label"))
                                                                     : orEmpty(*this, QStringLiteral("label")));
    o.el(QLatin1String("value"), orEmpty(*this, QStringLiteral("value")));
    for (const char* extra : kind->extras)
        o.el(QLatin1String(extra), orEmpty(*this, QString::fromLatin1(extra)));
    tail(o, *this);
    co_return o.s;
}

QCoro::Task<QString> PelmoTableField::toFilledFieldXml() {
    Out o;
    head(o, *this, QStringLiteral("table"));
    // Taken from the definition, while the other fields write their live label.
    o.el(QLatin1String("label"), properties.get(QStringLiteral("label")).value_or(nullText));
    // A total that is not held yet is sent as 0, so these five elements are always present.
    for (const char* group : {"group1", "group2", "group3", "group4", "group5"})
        o.el(QLatin1String(group), calculatedProperties.get(QString::fromLatin1(group)).value_or(QStringLiteral("0")));

    // The rows in the order their first field stands in the registry, each with its fields.
    const auto tableFields = getFieldsOfTable(actionGuid, formInstanceId, formLinkId, originalFormId, realId, visitId);
    // The two lists run in parallel: the fields at an index belong to the row number at the same
    // index, so both have to be extended together.
    QStringList rowNumbers;
    QList<QList<std::shared_ptr<BaseField>>> rowFields;
    for (const auto& field : tableFields) {
        const QString& row = field->fieldKey.rowNumber;
        // Fields of one row usually follow each other, so the last row is tried before searching
        // them all. Row numbers 1, 1, 2, 1 still give two rows, the first with three fields.
        qsizetype index = rowNumbers.size() && rowNumbers.last() == row ? rowNumbers.size() - 1 : rowNumbers.indexOf(row);
        if (index < 0) {
            rowNumbers << row;
            rowFields.append(QList<std::shared_ptr<BaseField>>());
            index = rowNumbers.size() - 1;
        }
        rowFields[index] << field;
    }
    // Counts the rows found through their fields, so a row without any field in the registry is
    // not included.
    o.el(QLatin1String("numberOfRows"), QString::number(rowNumbers.size()));
    // Leaves what the internal name adds to the type code: "tableField7" gives "7".
    const QString parentTable = QString(internalName).remove(QLatin1String("tableField"));
    o.open(QLatin1String("rows"));
    for (qsizetype r = 0; r < rowNumbers.size(); ++r) {
        o.open(QLatin1String("row"));
        o.el(QLatin1String("parentTable"), parentTable);
        o.el(QLatin1String("rowNumber"), rowNumbers[r]);
        o.el(QLatin1String("rowName"), rowNumbers[r]);
        o.open(QLatin1String("fields"));
        for (const auto& field : rowFields[r]) {
            const QString& fieldId = field->fieldKey.fieldId;
            // These two exist for formulas and hold no answer of the row; they are skipped before
            // the `field` element is opened, so no empty one is left behind.
            if (fieldId == QLatin1String("_person") || fieldId == QLatin1String("_visit"))
                continue;
            QString text;
            // One failing field stops the whole table. The error is raised again with the row and
            // field id, since the inner message alone need not tell which cell it came from.
            try {
                text = co_await field->toFilledFieldXml();
            } catch (...) {
                throw PelmoError(QStringLiteral("row %1, field %2: %3").arg(rowNumbers[r], field->realId, currentErrorText()));
            }
            o.open(QLatin1String("field"));
            // The text is finished XML with its values already escaped; passing it through el()
            // would escape its tags as well.
            o.s += text;
            o.close(QLatin1String("field"));
        }
        o.close(QLatin1String("fields"));
        o.close(QLatin1String("row"));
    }
    o.close(QLatin1String("rows"));
    const auto visible = properties.get(QStringLiteral("visible"));
    // Judged by the definition and not by the live value; a missing or empty entry counts as
    // visible.
    o.el(QLatin1String("visible"),
         !visible || visible->isEmpty() || *visible == QLatin1String("1") ? QLatin1String("true") : QLatin1String("false"));
    o.el(QLatin1String("parent"), parentField);
    co_return o.s;
}
