/*
 * Formats and reads dates by letter patterns, with one tokenizer shared by the writer and both
 * readers. DateHelper::parse is lenient: it carries out-of-range numbers into the next unit,
 * ignores text after the pattern's end and throws PelmoError on a mismatch. ExactDate::read is
 * strict: it returns nothing unless the whole text is a real date and time. The other functions
 * mostly fix a pattern and choose what a failure becomes: an exception, or a log line and an empty
 * result. Those that need the present take it from Clock, so a fixed time applies to them as well.
 */
#include "core/date_helper.h"
#include "core/exact_date.h"

#include "core/clock.h"
#include "core/debug_log.h"
#include "core/errors.h"

#include <QList>
#include <QStringList>

#include <algorithm>

namespace {

// One piece of a pattern: a run of the same letter with its length, or literal text. "MM/dd"
// becomes M×2, the literal "/" and d×2.
struct Token {
    char16_t letter = 0; // 0 for literal text
    int count = 0;
    QString literal;
    QString patternText() const { return letter ? QString(count, QChar(letter)) : literal; }
};

bool isPatternLetter(char16_t c) {
    switch (c) {
    case u'y':
    case u'M':
    case u'd':
    case u'H':
    case u'h':
    case u'm':
    case u's':
    case u'S':
    case u'a':
        return true;
    default:
        return false;
    }
}

// Splits a pattern into letter runs and literals. Neighbouring literals are merged, so a literal
// token is never followed by another one. Characters that are not pattern letters, other letters
// included, stand for themselves; a pattern letter meant as text has to be quoted.
QList<Token> tokenize(const QString& pattern) {
    QList<Token> tokens;
    auto appendLiteral = [&](const QString& text) {
        if (!tokens.isEmpty() && tokens.last().letter == 0)
            tokens.last().literal += text;
        else
            tokens.append(Token{0, 0, text});
    };
    qsizetype i = 0;
    const qsizetype n = pattern.size();
    while (i < n) {
        const char16_t c = pattern.at(i).unicode();
        if (c == u'\'') {
            if (i + 1 < n && pattern.at(i + 1) == u'\'') {
                appendLiteral(QStringLiteral("'"));
                i += 2;
                continue;
            }
            // A quote that is never closed takes the rest of the pattern as literal text.
            qsizetype end = pattern.indexOf(u'\'', i + 1);
            if (end < 0)
                end = n;
            appendLiteral(pattern.mid(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        if (isPatternLetter(c)) {
            qsizetype j = i;
            while (j < n && pattern.at(j) == c)
                ++j;
            tokens.append(Token{c, int(j - i), {}});
            i = j;
            continue;
        }
        appendLiteral(QString(QChar(c)));
        ++i;
    }
    return tokens;
}

// The width is a minimum: 7 at width 2 gives "07", while 2025 at width 1 stays "2025".
QString padded(qint64 value, int width) {
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

// Never returns, and the readers depend on it: after a call they have no code of their own to
// leave the loop.
[[noreturn]] void formatError(const Token& token, const QString& text, qsizetype position) {
    throw PelmoError(QStringLiteral("Trying to read %1 from %2 at position %3")
                         .arg(token.patternText(), text)
                         .arg(position));
}

// Division rounded down rather than toward zero, for a positive or negative dividend: -1 by 12
// gives -1, where C++ division gives 0. The carrying below needs this to get a remainder that is
// not negative.
qint64 floorDiv(qint64 a, qint64 b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Out-of-range values carry into the next larger unit, as in month 13 of 2025 = January 2026.
QDateTime makeDateTime(qint64 year, qint64 month, qint64 day, qint64 hour, qint64 minute, qint64 second,
                       qint64 millis, Qt::TimeSpec zone, const QString& source) {
    // Counts months from year 0, with January as 0. Month 0 of 2025 is 24299, which splits into
    // year 2024 and remainder 11, so December 2024.
    const qint64 months = year * 12 + (month - 1);
    QDate date(int(floorDiv(months, 12)), int(months - floorDiv(months, 12) * 12) + 1, 1);
    // The date starts on the 1st and moves by days, so a day past the month's end runs on:
    // February 30 of 2025 becomes March 2, and day 0 the last day of the month before.
    date = date.addDays(day - 1);
    const qint64 dayMillis = ((hour * 60 + minute) * 60 + second) * 1000 + millis;
    constexpr qint64 msPerDay = 24LL * 3600 * 1000;
    // Whole days are taken out of the clock time first, because QTime holds less than 24 hours:
    // 25:00 becomes one day more and 01:00.
    const qint64 carry = floorDiv(dayMillis, msPerDay);
    date = date.addDays(carry);
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(dayMillis - carry * msPerDay));
    QDateTime result(date, time, zone);
    // Year 0 ends here, as QDate has no such year; an invalid date stays invalid through addDays.
    if (!date.isValid() || !result.isValid())
        throw PelmoError(QStringLiteral("Date out of range in %1").arg(source));
    return result;
}

} // namespace

QString DateHelper::dateToString(const QDateTime& date, const QString& pattern) {
    const QDate d = date.date();
    const QTime t = date.time();
    QString out;
    for (const Token& token : tokenize(pattern)) {
        switch (token.letter) {
        case 0:
            out += token.literal;
            break;
        // Exactly two letters give the last two digits, 2025 as "25"; the second modulo keeps a
        // negative year's result within 0 to 99. With another count the year is written whole and
        // padded to that count.
        case u'y':
            out +=
                token.count == 2 ? padded(((d.year() % 100) + 100) % 100, 2) : padded(d.year(), token.count);
            break;
        case u'M':
            out += padded(d.month(), token.count);
            break;
        case u'd':
            out += padded(d.day(), token.count);
            break;
        case u'H':
            out += padded(t.hour(), token.count);
            break;
        // Hours 0 and 12 are both written as 12; only the `a` marker tells them apart.
        case u'h':
            out += padded(t.hour() % 12 == 0 ? 12 : t.hour() % 12, token.count);
            break;
        case u'm':
            out += padded(t.minute(), token.count);
            break;
        case u's':
            out += padded(t.second(), token.count);
            break;
        // Fraction digits are cut from the left and never rounded: 987 ms is "9" for one S and
        // "98" for two. Beyond three letters zeros are added, so six give "987000".
        case u'S': {
            const QString millis = padded(t.msec(), 3);
            out += token.count <= 3 ? millis.left(token.count) : millis + QString(token.count - 3, u'0');
            break;
        }
        case u'a':
            out += t.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
            break;
        }
    }
    return out;
}

// Walks the tokens and the text side by side. Only digits, literals and the marker are checked,
// not ranges: "02/30/2025 25:00" read with "MM/dd/yyyy HH:mm" gives March 3, 01:00. Text left over
// after the last token is not looked at.
QDateTime DateHelper::parse(const QString& text, const QString& pattern, Qt::TimeSpec zone) {
    // Fields the pattern does not name keep these values, so a time-only pattern gives a time on
    // 1970-01-01.
    qint64 year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millis = 0;
    bool pm = false;
    qsizetype pos = 0;
    const qsizetype n = text.size();
    for (const Token& token : tokenize(pattern)) {
        if (token.letter == 0) {
            // The comparison is exact, spaces and case included. Past the end of the text mid()
            // returns less than the literal, so a text that stops early fails here too.
            if (text.mid(pos, token.literal.size()) != token.literal)
                formatError(token, text, pos);
            pos += token.literal.size();
            continue;
        }
        if (token.letter == u'a') {
            if (text.mid(pos, 2) == u"AM")
                pm = false;
            else if (text.mid(pos, 2) == u"PM")
                pm = true;
            else
                formatError(token, text, pos);
            pos += 2;
            continue;
        }
        const qsizetype start = pos;
        qint64 value = 0;
        // Takes the whole run of digits whatever the token's count, so number fields need
        // something between them: with "MMddyyyy", "03142025" goes entirely to the month and the
        // day then fails.
        while (pos < n && text.at(pos) >= u'0' && text.at(pos) <= u'9') {
            // Nine digits already carry far past any real date; more would only overflow.
            if (pos - start >= 9)
                formatError(token, text, start);
            value = value * 10 + (text.at(pos).unicode() - u'0');
            ++pos;
        }
        if (pos == start)
            formatError(token, text, start);
        switch (token.letter) {
        case u'y':
            year = value;
            break;
        case u'M':
            month = value;
            break;
        case u'd':
            day = value;
            break;
        case u'H':
            hour = value;
            break;
        case u'h':
            // 12 becomes 0 so that adding 12 for PM is right for every hour: 12:30 AM is 0:30,
            // 12:30 PM is 12:30 and 1:30 PM is 13:30.
            hour = value == 12 ? 0 : value;
            break;
        case u'm':
            minute = value;
            break;
        case u's':
            second = value;
            break;
        case u'S': {
            // Digits are a fraction of a second: "5" is 500 ms, "123456" is 123 ms.
            qint64 scaled = value;
            for (qsizetype digits = pos - start; digits < 3; ++digits)
                scaled *= 10;
            for (qsizetype digits = pos - start; digits > 3; --digits)
                scaled /= 10;
            millis = scaled;
            break;
        }
        }
    }
    // Added only after the loop, since the marker may stand before or after the hour in the
    // pattern.
    if (pm)
        hour += 12;
    return makeDateTime(year, month, day, hour, minute, second, millis, zone, text);
}

// The strict reader: digit counts are bounded, nothing carries over and the whole text must be
// used. Failure is an empty result, not an exception, so callers can try one pattern after
// another.
std::optional<QDateTime> ExactDate::read(const QString& text, const QString& pattern) {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millis = 0;
    bool pm = false;
    qsizetype pos = 0;
    const qsizetype n = text.size();
    for (const Token& token : tokenize(pattern)) {
        if (token.letter == 0) {
            if (text.mid(pos, token.literal.size()) != token.literal)
                return std::nullopt;
            pos += token.literal.size();
            continue;
        }
        if (token.letter == u'a') {
            if (text.mid(pos, 2) == u"AM")
                pm = false;
            else if (text.mid(pos, 2) == u"PM")
                pm = true;
            else
                return std::nullopt;
            pos += 2;
            continue;
        }
        // A "yyyy" field needs all four digits, while other fields accept a single one: "3/5/2025"
        // fits "MM/dd/yyyy", but "3/5/25" does not.
        const int least = token.letter == u'y' && token.count == 4 ? 4 : 1;
        // The widest run a field accepts: four digits for a year, three for milliseconds,
        // otherwise two or the token's count if larger. "003/05/2025" is refused at its third
        // digit.
        const int most = token.letter == u'y' ? 4 : token.letter == u'S' ? 3 : std::max(2, token.count);
        const qsizetype start = pos;
        int value = 0;
        while (pos < n && pos - start < most && text.at(pos) >= u'0' && text.at(pos) <= u'9') {
            value = value * 10 + (text.at(pos).unicode() - u'0');
            ++pos;
        }
        // A digit past the widest a field takes is text the date does not hold.
        if (pos - start < least || (pos < n && text.at(pos) >= u'0' && text.at(pos) <= u'9'))
            return std::nullopt;
        switch (token.letter) {
        case u'y':
            year = value;
            break;
        case u'M':
            month = value;
            break;
        case u'd':
            day = value;
            break;
        case u'H':
            if (value > 23)
                return std::nullopt;
            hour = value;
            break;
        case u'h':
            // The range is checked before 12 is turned into 0; afterwards an hour typed as 0 could
            // not be told from 12.
            if (value < 1 || value > 12)
                return std::nullopt;
            hour = value % 12;
            break;
        case u'm':
            minute = value;
            break;
        case u's':
            second = value;
            break;
        case u'S':
            for (qsizetype digits = pos - start; digits < 3; ++digits)
                value *= 10;
            millis = value;
            break;
        }
    }
    // Every token matched, but text remains, such as " PM" after a 24-hour pattern.
    if (pos != n)
        return std::nullopt;
    if (pm)
        hour += 12;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, millis);
    // Catches what the loop lets through, such as February 30, minute 75, or a 24-hour value of 14
    // that a PM marker raised to 26.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // A clock time the day skips (a change to summer time) is no time of that day.
    const QDateTime result(date, time);
    // Validity alone is not enough: the result may be valid yet moved to another clock time, so
    // date and time are compared with what was read.
    if (!result.isValid() || result.date() != date || result.time() != time)
        return std::nullopt;
    return result;
}

QString DateHelper::nowMMDDYYYYHHMM() {
    return dateToString(Clock::now().toLocalTime(), QStringLiteral("MM/dd/yyyy HH:mm"));
}

QString DateHelper::nowMMDDYYYYHHMMa() {
    return dateToString(Clock::now().toLocalTime(), QStringLiteral("MM/dd/yyyy hh:mm a"));
}

// Reads a 24-hour text and throws PelmoError when it does not match. A marker after the minutes is
// left unread, so "01/05/2025 02:30 PM" gives 02:30.
QDateTime DateHelper::stringToDate(const QString& text) {
    return parse(text, QStringLiteral("MM/dd/yyyy HH:mm"));
}

// Absent and unreadable text both give an empty result; only the unreadable one is logged.
std::optional<QDateTime> DateHelper::parseDate(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    try {
        return parse(*text, QStringLiteral("MM/dd/yyyy hh:mm a"));
    } catch (const std::exception& e) {
        DebugLog::print(QStringLiteral("Error parsing date: ") + errorText(e));
        return std::nullopt;
    }
}

// Like parseDate, but the clock digits are taken as UTC, so the instant differs from the same text
// read as local time. The single `h` changes nothing, as parse ignores the count.
std::optional<QDateTime> DateHelper::parseDateTime(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    try {
        return parse(*text, QStringLiteral("MM/dd/yyyy h:mm a"), Qt::UTC);
    } catch (const std::exception& e) {
        DebugLog::print(QStringLiteral("Error parsing date-time: ") + errorText(e));
        return std::nullopt;
    }
}

QDateTime DateHelper::parseStringToDateTimeWithAmPm(const QString& text) {
    // The marker pattern first: the 24-hour one would read an am/pm text and drop its marker.
    for (const QString& pattern :
         {QStringLiteral("MM/dd/yyyy hh:mm a"), QStringLiteral("MM/dd/yyyy HH:mm")}) {
        // A text such as "01/05/2025 14:30" fails the first pattern at the space before the
        // marker, and the next one then reads it. Other exceptions than PelmoError pass through to
        // the caller.
        try {
            return parse(text, pattern);
        } catch (const PelmoError&) {
        }
    }
    throw PelmoError(QStringLiteral("Invalid date format: ") + text);
}

// Splits at single spaces into date, time and an optional marker; further parts are ignored. Two
// spaces in a row make an empty time part, which then fails to parse. Date numbers may be out of
// range and carry over: "13/05/2025 08:00" is January 5, 2026.
QDateTime DateHelper::parseDateTimeMMDDYYYHHMM(const QString& text) {
    const QStringList parts = text.split(u' ');
    if (parts.size() < 2)
        throw PelmoError(QStringLiteral("No time in %1").arg(text));
    const bool withMarker = parts.size() > 2;
    const QString timeText = withMarker ? parts[1] + u' ' + parts[2] : parts[1];

    const QStringList dateParts = parts[0].split(u'/');
    if (dateParts.size() < 3)
        throw PelmoError(QStringLiteral("Invalid date %1").arg(parts[0]));
    qint64 values[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        values[i] = dateParts[i].toLongLong(&ok);
        // The bound keeps the month and day arithmetic and its conversions to int from
        // overflowing.
        if (!ok || qAbs(values[i]) > 999999999)
            throw PelmoError(QStringLiteral("Invalid number %1 in %2").arg(dateParts[i], parts[0]));
    }
    const QTime time =
        parse(timeText, withMarker ? QStringLiteral("hh:mm a") : QStringLiteral("HH:mm")).time();
    // The text has month, day, year in that order, while makeDateTime takes the year first.
    return makeDateTime(values[2], values[0], values[1], time.hour(), time.minute(), 0, 0, Qt::LocalTime,
                        text);
}

// Fields missing from the source pattern appear in the output as their 1970-01-01 00:00 defaults.
// Throws PelmoError when the text does not match the source pattern.
QString DateHelper::convertStringToFormat(const QString& text, const QString& sourcePattern,
                                          const QString& targetPattern) {
    return dateToString(parse(text, sourcePattern), targetPattern);
}

// Compares calendar days only. A time after the day in `dayText` does no harm, as parse stops at
// the pattern's end; an unreadable text in either argument throws.
bool DateHelper::isSameDay(const QString& dateTimeText, const QString& dayText) {
    const QDate a = parse(dateTimeText, QStringLiteral("MM/dd/yyyy HH:mm")).date();
    const QDate b = parse(dayText, QStringLiteral("MM/dd/yyyy")).date();
    return a == b;
}

// At most one of the four patterns can fit a text, since each must use it up entirely; their order
// therefore does not affect the result.
std::optional<QDateTime> DateHelper::readScheduledTime(const QString& text) {
    for (const char* pattern :
         {"MM/dd/yyyy hh:mm a", "MM/dd/yyyy hh:mm:ss a", "MM/dd/yyyy HH:mm", "MM/dd/yyyy HH:mm:ss"})
        if (auto read = ExactDate::read(text, QLatin1String(pattern)))
            return read;
    return std::nullopt;
}

// Leaves out units that are zero and drops the part below a second: 3,661,000 gives "1 hora, 1
// minuto, 1 segundo" and 7,200,000 gives "2 horas". Hours are not folded into days. With nothing
// else to show, 500 gives "0 segundos".
QString DateHelper::convertMillisToDuration(qint64 milliseconds) {
    const qint64 h = milliseconds / 3600000;
    const qint64 m = (milliseconds / 60000) % 60;
    const qint64 s = (milliseconds / 1000) % 60;
    QStringList parts;
    if (h > 0)
        parts << QStringLiteral("%1 %2").arg(h).arg(h == 1 ? QStringLiteral("hora")
                                                           : QStringLiteral("horas"));
    if (m > 0)
        parts << QStringLiteral("%1 %2").arg(m).arg(m == 1 ? QStringLiteral("minuto")
                                                           : QStringLiteral("minutos"));
    if (s > 0 || parts.isEmpty())
        parts << QStringLiteral("%1 %2").arg(s).arg(s == 1 ? QStringLiteral("segundo")
                                                           : QStringLiteral("segundos"));
    return parts.join(QStringLiteral(", "));
}

// The text is read to the minute, so 23:59 today is still not after today and 00:00 tomorrow is.
// Throws when the text is unreadable.
bool DateHelper::isVisitScheduledAfterToday(const QString& dateTimeText) {
    const QDateTime time = stringToDate(dateTimeText);
    const QDate today = Clock::now().toLocalTime().date();
    return time > QDateTime(today, QTime(23, 59, 59));
}

// The comparison is strict: a visit at the very start of today is not before it. For a time within
// today both this and isVisitScheduledAfterToday are false.
bool DateHelper::isVisitScheduledBeforeToday(const QString& dateTimeText) {
    const QDateTime time = stringToDate(dateTimeText);
    const QDate today = Clock::now().toLocalTime().date();
    // Where the clocks skip midnight, 00:00 does not exist: the day starts at its first valid instant.
    return time < today.startOfDay();
}
