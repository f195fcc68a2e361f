/*
 * Implements a form field that holds a date with time, a date, or a time of day, kept as text and
 * read again whenever it is needed. Set-up writes a starting value; validation and the filled-form
 * XML then share one reading of it, readValue, so a value that validation can read is also one the
 * XML can write. For display, a small pattern engine cuts a date pattern into parts, and both the
 * formatter and the looser parser walk that same list of parts.
 */
#include "forms/fields/pelmo_calendar_field.h"

#include "core/clock.h"
#include "core/date_helper.h"
#include "core/errors.h"
#include "core/exact_date.h"
#include "forms/fields/field_setup.h"
#include "forms/fields/filled_xml.h"

#include <QDomElement>

PelmoCalendarField::PelmoCalendarField(Args args)
    : BaseField(FieldSetup::withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoCalendarField::initializeField() {
    // Set-up runs once: with calculated properties already present, going on would put the
    // starting value over the one the field holds.
    if (!calculatedProperties.isEmpty())
        co_return;
    // Keeps the object alive across the co_await below, because a member coroutine holds only a
    // raw `this`.
    auto self = shared_from_this();
    writeKeyProperties();
    properties.set(QStringLiteral("isLoading"), QStringLiteral("1"));
    // Kept as an optional because a missing type is treated in two ways: it is stored as
    // calendarType "0", but it gets no starting time, since the branch below needs a type.
    const auto type = properties.get(QStringLiteral("type"));
    properties.set(QStringLiteral("calendarType"), type.value_or(QStringLiteral("0")));
    const QString initial = properties.value(QStringLiteral("initialValue"));
    if (!initial.isEmpty()) {
        properties.set(QStringLiteral("value"), initial);
    } else if (type) {
        // These texts follow the same patterns that kindOf gives for each type, so readValue can
        // read them back. A type other than "0", "1" or "2" leaves the value unset.
        const QDateTime now = Clock::now().toLocalTime();
        if (*type == QStringLiteral("0"))
            properties.set(QStringLiteral("value"), now.toString(QStringLiteral("dd/MM/yyyy HH:mm")));
        else if (*type == QStringLiteral("1"))
            properties.set(QStringLiteral("value"), now.toString(QStringLiteral("dd/MM/yyyy")));
        else if (*type == QStringLiteral("2"))
            properties.set(QStringLiteral("value"), now.toString(QStringLiteral("HH:mm")));
    }
    co_await FieldSetup::finish(*this);
}

QCoro::Task<> PelmoCalendarField::loadWithFillInfo(QDomElement element) {
    // formattedValue, which toFilledFieldXml also writes, is not taken back: it is derived again
    // from the value on each output.
    const QStringList names{QStringLiteral("label"), QStringLiteral("value"), QStringLiteral("visible")};
    co_await FieldSetup::applyChildren(*this, element, names);
}

QCoro::Task<std::shared_ptr<BaseField>> PelmoCalendarField::fromMap(OrderedJson::Object map,
                                                                    bool recalculate) {
    // The arguments are taken while the map is still whole; restoreState below receives it by
    // move, so the two steps cannot be swapped.
    auto field = BaseField::create<PelmoCalendarField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("value"), std::nullopt},
                                     {QStringLiteral("calendarType"), std::nullopt}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}

QCoro::Task<ValidationResult> PelmoCalendarField::validateField() {
    // What does not read as a date would go out empty: the seller is told instead.
    const QString problem = notADateMessage(*this);
    // A hidden field passes whatever its text is, since the user could not see the field to
    // correct it.
    if (problem.isEmpty() || FieldSetup::isHidden(*this))
        co_return ValidationResult::valid();
    co_return ValidationResult(false, displayName(), problem);
}

namespace {

// --- date patterns (Unicode CLDR letters, British English) ---

const char* const monthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
// "Sept" has four letters, so the output of MMM is not of fixed width, and parseWithPattern
// accepts "Sept" or "September" but not "Sep".
const char* const monthShort[] = {"Jan", "Feb", "Mar",  "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sept", "Oct", "Nov", "Dec"};
// Monday comes first to match QDate::dayOfWeek(), which runs from 1 for Monday to 7 for Sunday;
// the callers subtract 1 to index.
const char* const dayNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const dayShort[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// One piece of a pattern: a run of the same letter, where count is the length of the run and
// selects the output form, or a stretch of literal text with count 0.
struct PatternPart {
    QChar letter; // null for literal text
    int count = 0;
    QString literal;
};

// Letters that are cut out as fields instead of being copied as text. The set is wider than what
// the formatter handles: v, z and Z are recognised here and make formatDate throw.
const QString patternLetters = QStringLiteral("GyMkSEahKHcLQdDmsvzZ");

// Splits a pattern from left to right. "dd/MM/yyyy HH:mm" gives nine parts: d2, "/", M2, "/", y4,
// " ", H2, ":" and m2.
QList<PatternPart> tokenize(const QString& pattern) {
    QList<PatternPart> parts;
    // Text that follows other text joins the last part, so quoted and plain literals side by side
    // become one part. The null letter is what marks a part as literal.
    auto literal = [&](const QString& text) {
        if (!parts.isEmpty() && parts.last().letter.isNull())
            parts.last().literal += text;
        else
            parts.append({QChar(), 0, text});
    };
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern[i];
        if (c == u'\'') {
            // Two quotes in a row, met outside quoted text, stand for one quote character.
            if (i + 1 < pattern.size() && pattern[i + 1] == u'\'') {
                literal(QStringLiteral("'"));
                i += 2;
                continue;
            }
            const qsizetype end = pattern.indexOf(u'\'', i + 1);
            // A quote that is never closed takes the rest of the pattern as text; i then lands
            // past the end and the loop stops.
            const qsizetype stop = end < 0 ? pattern.size() : end;
            literal(pattern.mid(i + 1, stop - i - 1));
            i = stop + 1;
        } else if (patternLetters.contains(c)) {
            // The whole run of one letter is a single field, because its length carries meaning:
            // MM is a number and MMM is a name.
            qsizetype j = i;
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

// The width is a minimum, not a limit: 7 at width 2 gives "07", while 2024 at width 1 stays
// "2024".
QString padded(qint64 n, int width) {
    return QStringLiteral("%1").arg(n, width, 10, QLatin1Char('0'));
}

// Needs a valid date, because month and weekday are used as array indexes and are 0 for an invalid
// one. The callers pass only dates that were read successfully. A letter without a case throws,
// and the text built so far is lost.
QString formatDate(const QDateTime& dt, const QString& pattern) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    QString out;
    for (const PatternPart& p : tokenize(pattern)) {
        const int n = p.count;
        switch (p.letter.unicode()) {
        case 0:
            out += p.literal;
            break;
        case 'G':
            out += n >= 4 ? QStringLiteral("Anno Domini") : QStringLiteral("AD");
            break;
        case 'y':
            // Exactly two letters give the last two digits, 2024 as "24"; any other count gives
            // the full year padded to that count.
            out += n == 2 ? padded(d.year() % 100, 2) : padded(d.year(), n);
            break;
        case 'M':
        case 'L':
            // The count selects the form. For March, M gives "3", MM "03", MMM "Mar", MMMM
            // "March", and five or more only the initial "M".
            out += n <= 2   ? padded(d.month(), n)
                   : n == 3 ? QString::fromLatin1(monthShort[d.month() - 1])
                   : n == 4 ? QString::fromLatin1(monthNames[d.month() - 1])
                            : QString(QChar::fromLatin1(monthNames[d.month() - 1][0]));
            break;
        case 'd':
            out += padded(d.day(), n);
            break;
        case 'D':
            out += padded(d.dayOfYear(), n);
            break;
        case 'E':
        case 'c':
            out += n <= 3   ? QString::fromLatin1(dayShort[d.dayOfWeek() - 1])
                   : n == 4 ? QString::fromLatin1(dayNames[d.dayOfWeek() - 1])
                            : QString(QChar::fromLatin1(dayNames[d.dayOfWeek() - 1][0]));
            break;
        case 'Q': {
            // Integer division groups the months by three: August gives (8 - 1) / 3 + 1 = 3, shown
            // as "3", "Q3" or "3rd quarter" depending on the count.
            const int q = (d.month() - 1) / 3 + 1;
            static const char* const ordinal[] = {"1st", "2nd", "3rd", "4th"};
            out += n <= 2   ? padded(q, n)
                   : n == 3 ? QStringLiteral("Q%1").arg(q)
                            : QString::fromLatin1(ordinal[q - 1]) + QStringLiteral(" quarter");
            break;
        }
        case 'a':
            out += t.hour() < 12 ? QStringLiteral("am") : QStringLiteral("pm");
            break;
        case 'h':
            // The 12-hour clock has no hour 0: both 0 and 12 leave remainder 0 and are shown as
            // 12, and 15 becomes 3. The K case below keeps the 0 instead.
            out += padded(t.hour() % 12 == 0 ? 12 : t.hour() % 12, n);
            break;
        case 'H':
            out += padded(t.hour(), n);
            break;
        case 'K':
            out += padded(t.hour() % 12, n);
            break;
        case 'k':
            // This clock runs from 1 to 24, so midnight is written as 24.
            out += padded(t.hour() == 0 ? 24 : t.hour(), n);
            break;
        case 'm':
            out += padded(t.minute(), n);
            break;
        case 's':
            out += padded(t.second(), n);
            break;
        case 'S':
            // S is a fraction of a second, so digits are cut or filled on the right. 45 ms is
            // first "045": S gives "0", SS gives "04" and SSSS gives "0450".
            out += padded(t.msec(), 3).left(n).leftJustified(n, QLatin1Char('0'));
            break;
        default:
            throw PelmoError(QStringLiteral("Unimplemented pattern letter ") + p.letter);
        }
    }
    return out;
}

// Reads a date with a display pattern: numbers, month and day names, the am/pm marker and the
// literal text between them. Nothing when the text does not fit.
std::optional<QDateTime> parseWithPattern(const QString& text, const QString& pattern) {
    // What the pattern does not name keeps these defaults, so a pattern with only hours and
    // minutes yields that time on 1 January 1970.
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, msec = 0;
    std::optional<bool> pm;
    bool twelveHour = false;
    // The cursor shared by the two readers below; each moves it only when it succeeds.
    qsizetype i = 0;
    // Takes all the digits it finds, whatever the letter count, so "d" and "dd" both read "7" and
    // "07". Number fields therefore need a separator: with "ddMM" the day would swallow all of
    // "0703".
    auto number = [&](int& target) {
        const qsizetype start = i;
        while (i < text.size() && text[i].isDigit())
            ++i;
        if (i == start)
            return false;
        target = text.mid(start, i - start).toInt();
        return true;
    };
    // The full name is tried before the short one; the other way round, "March" would match "Mar"
    // and leave "ch" to break the next part. The target receives a number that starts at 1.
    auto name = [&](const char* const* full, const char* const* shortNames, int count, int& target) {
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
        // Receives the weekday: the name has to be a known one, but the date is built from day,
        // month and year alone.
        int ignored = 0;
        switch (p.letter.unicode()) {
        case 0:
            ok = QStringView(text).mid(i).startsWith(p.literal);
            // The cursor moves even on a mismatch, as it does for the am/pm marker; the check
            // after the switch returns before it is used again.
            i += p.literal.size();
            break;
        case 'y':
            ok = number(year);
            break;
        case 'M':
        case 'L':
            ok = p.count <= 2 ? number(month) : name(monthNames, monthShort, 12, month);
            break;
        case 'd':
            ok = number(day);
            break;
        case 'E':
        case 'c':
            ok = name(dayNames, dayShort, 7, ignored);
            break;
        case 'H':
        case 'k':
            ok = number(hour);
            break;
        case 'h':
        case 'K':
            ok = number(hour);
            twelveHour = true;
            break;
        case 'm':
            ok = number(minute);
            break;
        case 's':
            ok = number(second);
            break;
        case 'S':
            ok = number(msec);
            break;
        case 'a':
            if (QStringView(text).mid(i).startsWith(QLatin1String("am"), Qt::CaseInsensitive))
                pm = false;
            else if (QStringView(text).mid(i).startsWith(QLatin1String("pm"), Qt::CaseInsensitive))
                pm = true;
            else
                ok = false;
            i += 2;
            break;
        default:
            ok = false;
        }
        if (!ok)
            return std::nullopt;
    }
    // Text after the last field is not part of a date.
    if (i != text.size())
        return std::nullopt;
    // Done after the loop because the marker may stand before or after the hour. 12 am gives 12 %
    // 12 + 0 = 0, 12 pm gives 12 and 3 pm gives 15. Without a marker the hour stays as typed.
    if (twelveHour && pm)
        hour = hour % 12 + (*pm ? 12 : 0);
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    // QDate and QTime do not roll over: 31 April or minute 60 makes an invalid object, which ends
    // here as no date.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time);
}

// A value is read whole and exactly: a date that does not exist is not carried into the next one.
std::optional<QDateTime> readDefault(const QString& text, const QString& pattern) {
    return ExactDate::read(text, pattern);
}

QString twoDigits(int n) {
    return n < 10 ? QStringLiteral("0") + QString::number(n) : QString::number(n);
}

QString validDateFormat(const QString& format, const QString& fallback) {
    // One character from this set is enough to keep the format, so this does not prove that a
    // pattern can be formatted; "abc" falls back, "xyz" passes because of its y. That is why the
    // caller still formats inside a try.
    static const QString dateChars = QStringLiteral("yMdHm:/- ");
    for (const QChar c : format)
        if (dateChars.contains(c))
            return format;
    return fallback;
}

} // namespace

namespace {
// What calendarType selects. At most one flag is true, and both false means a time of day.
struct Kind {
    bool dateTime;
    bool dateOnly;
    QString defaultPattern;
};

Kind kindOf(const BaseField& field) {
    const QString calendarType =
        field.calculatedProperties.value(QStringLiteral("calendarType"), QStringLiteral("0"));
    Kind k{calendarType == QLatin1String("0"), calendarType == QLatin1String("1"), {}};
    k.defaultPattern = k.dateTime   ? QStringLiteral("dd/MM/yyyy HH:mm")
                       : k.dateOnly ? QStringLiteral("dd/MM/yyyy")
                                    : QStringLiteral("HH:mm");
    return k;
}

// The text the field's value is read from: the live value, else the definition's initial value.
QString valueSource(const BaseField& field) {
    QString source = FilledXml::orEmpty(field, QStringLiteral("value"));
    if (source.isEmpty())
        source = field.properties.value(QStringLiteral("initialValue"));
    return source;
}

// The date of a value text as the filled form reads it: the type's pattern, then ISO 8601 (date
// and time, or date), or hours and minutes for a time. Each reading takes the whole text and a
// real date or time only. Nothing when it does not read.
std::optional<QDateTime> readValue(const QString& source, const Kind& kind) {
    if (source.isEmpty())
        return std::nullopt;
    // The type's own pattern goes first, so the ISO forms are tried only on text it refuses.
    std::optional<QDateTime> date = readDefault(source, kind.defaultPattern);
    if (date)
        return date;
    if (kind.dateTime) {
        // With the space turned into "T", one list of patterns covers both "2024-03-07 09:05" and
        // "2024-03-07T09:05".
        const QString iso = QString(source).replace(u' ', u'T');
        for (const QString& pattern :
             {QStringLiteral("yyyy-MM-dd'T'HH:mm"), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"),
              QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.SSS")})
            if ((date = ExactDate::read(iso, pattern)))
                return date;
    } else if (kind.dateOnly) {
        return ExactDate::read(source, QStringLiteral("yyyy-MM-dd"));
    } else {
        // Hours and minutes split at ":": two whole numbers, each within its range.
        return ExactDate::read(source, QStringLiteral("H:m"));
    }
    return std::nullopt;
}
} // namespace

std::optional<QDateTime> PelmoCalendarField::readText(const BaseField& field, const QString& text) {
    return readValue(text, kindOf(field));
}

QString PelmoCalendarField::notADateMessage(const BaseField& field) {
    const Kind kind = kindOf(field);
    // Only a value the field holds is judged: an empty one shows and sends nothing.
    if (FilledXml::orEmpty(field, QStringLiteral("value")).isEmpty())
        return {};
    // The empty case has returned above, so this is the live value and not the initial one.
    const QString source = valueSource(field);
    if (readValue(source, kind))
        return {};
    return kind.dateTime || kind.dateOnly ? notADateText : notATimeText;
}

// Writes two texts for one date: value in the fixed shape of the type, and formattedValue in the
// field's own format when that can be used.
QCoro::Task<QString> PelmoCalendarField::toFilledFieldXml() {
    using namespace FilledXml;
    const Kind kind = kindOf(*this);
    const bool dateTime = kind.dateTime;
    const bool dateOnly = kind.dateOnly;
    const QString typeText = dateTime   ? QStringLiteral("datetime")
                             : dateOnly ? QStringLiteral("date")
                                        : QStringLiteral("time");
    // Refers into `kind`, which lives as long as the coroutine, so the reference stays valid.
    const QString& defaultPattern = kind.defaultPattern;

    // A date the user never set is sent empty, never as "now"; one that cannot be read does not
    // pass the validation (validateField), so the form never sends it empty in its place.
    const std::optional<QDateTime> date = readValue(valueSource(*this), kind);
    QString valueText;
    if (date) {
        const QDate d = date->date();
        const QTime t = date->time();
        // Built without the display format, so the sent value keeps one shape whatever the format
        // says. Seconds are dropped: "2024-03-07T09:05:30" is sent as "07/03/2024 09:05".
        const QString dayPart =
            twoDigits(d.day()) + u'/' + twoDigits(d.month()) + u'/' + QString::number(d.year());
        const QString timePart = twoDigits(t.hour()) + u':' + twoDigits(t.minute());
        valueText = dateTime ? dayPart + u' ' + timePart : dateOnly ? dayPart : timePart;
    }

    QString displayPattern = defaultPattern;
    const QString format = orEmpty(*this, QStringLiteral("format"));
    if (!format.isEmpty()) {
        QString rewritten = format;
        // Formats may use capital D and Y for day and year, but D means day of the year to
        // formatDate. "DD/MM/YYYY" becomes "dd/MM/yyyy"; M and m are left alone because their case
        // separates month from minute.
        rewritten.replace(QLatin1String("YYYY"), QLatin1String("yyyy"))
            .replace(QLatin1String("DD"), QLatin1String("dd"))
            .replace(QLatin1String("D"), QLatin1String("d"))
            .replace(QLatin1String("YY"), QLatin1String("yy"));
        displayPattern = validDateFormat(rewritten, defaultPattern);
    }
    const auto live = calculatedProperties.get(QStringLiteral("value"));
    // The initial value stands in only when there is no live value. One that is present but empty
    // stays empty, and formattedValue is then empty too.
    const QString formattedSource = live ? *live : properties.value(QStringLiteral("initialValue"));
    QString formattedText;
    if (!formattedSource.isEmpty()) {
        // The type's pattern goes first, then the display pattern, for text already written in the
        // field's format, such as "7 Mar 2024" with "d MMM yyyy".
        std::optional<QDateTime> formattedDate = readDefault(formattedSource, defaultPattern);
        if (!formattedDate)
            formattedDate = parseWithPattern(formattedSource, displayPattern);
        // The value's own reading (ISO 8601): what is sent as the value is also what is shown.
        if (!formattedDate)
            formattedDate = readValue(formattedSource, kind);
        if (formattedDate) {
            // The display pattern comes from the field's format and may hold a letter that
            // formatDate refuses; the cleared text then leads to the default pattern below.
            try {
                formattedText = formatDate(*formattedDate, displayPattern);
            } catch (...) {
                formattedText.clear();
            }
            // Very short results also give way to the default pattern: "d/M" on 7 March gives
            // "7/3", three characters, so the type's pattern is used. "HH:mm" gives exactly five
            // and stays.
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
