/*
 * Drives the date code through tables of inputs and expected texts, turning each result into one
 * string so that dates, flags, errors and log lines compare alike. The first test covers the
 * lenient reading, which carries fields out of range, along with the clock, conversions and
 * durations. The other two cover strict readings, which give none for a text that is not wholly a
 * real date and time. The zone must be set before local times are made, and rows that depend on
 * today fix the clock themselves just before their call.
 */
#include "core/clock.h"
#include "core/date_helper.h"
#include "core/errors.h"
#include "core/exact_date.h"
#include "support/test_util.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

namespace {

// The suffix keeps a UTC result from passing for a local one with the same clock digits, as 14:30
// UTC and 14:30 in Bogota would.
QString show(const QDateTime& t) {
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
           (t.timeSpec() == Qt::UTC ? QStringLiteral(" UTC") : QStringLiteral(" local"));
}
// An empty optional becomes a plain word, so the expected column can hold it beside dates; a held
// value goes on to the overload above.
QString show(const std::optional<QDateTime>& t) {
    return t ? show(*t) : QStringLiteral("none");
}
QString show(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
// Lets outcome take calls that already return text, such as the conversions, through the same
// overload set.
QString show(const QString& s) {
    return s;
}

// The result, or the error's text, followed by whatever was printed meanwhile.
template <typename F> QString outcome(F&& f) {
    // Made before the call so that it catches what the call prints, and outside the try block so
    // that the lines are still there after a throw.
    LogCapture log;
    QString result;
    try {
        // The return type of f picks the show overload. Only PelmoError becomes text; another
        // exception leaves outcome and fails the test.
        result = show(f());
    } catch (const PelmoError& e) {
        result = QStringLiteral("error: ") + e.message();
    }
    // A row that expects no printed part therefore also checks that nothing was logged; an
    // unexpected line would lengthen the text and break the comparison.
    if (!log.lines.isEmpty())
        result += QStringLiteral(" | printed: ") + log.all();
    return result;
}

// Builds a local time, so the zone must already be in force. Seconds are zero, and the value stays
// until the next call.
void setNow(int year, int month, int day, int hour, int minute) {
    Clock::setNow(QDateTime(QDate(year, month, day), QTime(hour, minute)));
}

} // namespace

// The table holds calls that have not run yet; the loop at the end makes them one by one, after
// the zone and the locale are in place.
TEST(DateHelper, EdgeCases) {
    // A zone away from UTC and a Spanish locale: neither may change what the helper writes or reads.
    qputenv("TZ", "America/Bogota");
    // Makes the C library take up the new TZ value, which it may otherwise have read and kept
    // earlier in the process.
    tzset();
    // Spanish writes the halves of the day differently, so a helper that followed the default
    // locale would miss the AM and PM expected below.
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Colombia));
    // Stops here if the zone did not take: Bogota is five hours behind UTC, -18000 seconds, and
    // without that gap a mix-up of UTC and local time could go unnoticed.
    ASSERT_EQ(QDateTime(QDate(2025, 3, 14), QTime(12, 0)).offsetFromUtc(), -5 * 3600);

    using D = DateHelper;
    // One case: a label for failure messages, the call, and the exact text it must give.
    struct Row {
        const char* what;
        // Deferred so that each row can set the clock right before its own call; run while the
        // list was being built, the rows would not be tied to the loop's trace.
        std::function<QString()> run;
        QString expected;
    };
    // Carried fields move the date on: 02/28/2025 24:75 is midnight of 1 March plus 75 minutes,
    // hence 01:15. Error positions count from 0, so in "03/14/2025 :30" the missing hour is at 11.
    // Durations drop what is under a second and do not fold hours into days: 93720000 ms is 93720
    // s, 26 hours take 93600, and the 120 s left are 2 minutes.
    const QList<Row> rows = {
        // The am/pm pattern first, then the 24-hour one.
        {"am/pm parse of a 24-hour text",
         [] { return outcome([] { return D::parseStringToDateTimeWithAmPm("03/14/2025 14:30"); }); },
         "2025-03-14 14:30:00.000 local"},
        {"am/pm parse of a PM text",
         [] { return outcome([] { return D::parseStringToDateTimeWithAmPm("03/14/2025 02:30 PM"); }); },
         "2025-03-14 14:30:00.000 local"},
        {"am/pm parse without time",
         [] { return outcome([] { return D::parseStringToDateTimeWithAmPm("14/03/2025"); }); },
         "error: Invalid date format: 14/03/2025"},
        // Lenient reading with "MM/dd/yyyy HH:mm".
        {"marker after the last field is ignored",
         [] { return outcome([] { return D::stringToDate("03/14/2025 02:30 PM"); }); },
         "2025-03-14 02:30:00.000 local"},
        {"fields read all their digits",
         [] { return outcome([] { return D::stringToDate("3/5/2025 9:07"); }); },
         "2025-03-05 09:07:00.000 local"},
        {"month 13 carries into the next year",
         [] { return outcome([] { return D::stringToDate("13/01/2025 00:00"); }); },
         "2026-01-01 00:00:00.000 local"},
        {"day 32 carries into the next month",
         [] { return outcome([] { return D::stringToDate("01/32/2025 08:00"); }); },
         "2025-02-01 08:00:00.000 local"},
        {"month 0 is December of the year before",
         [] { return outcome([] { return D::stringToDate("00/10/2025 08:00"); }); },
         "2024-12-10 08:00:00.000 local"},
        {"hour 24 and minute 75 carry",
         [] { return outcome([] { return D::stringToDate("02/28/2025 24:75"); }); },
         "2025-03-01 01:15:00.000 local"},
        {"wrong literal", [] { return outcome([] { return D::stringToDate("03-14-2025 10:00"); }); },
         "error: Trying to read / from 03-14-2025 10:00 at position 2"},
        {"missing digits", [] { return outcome([] { return D::stringToDate("03/14/2025 :30"); }); },
         "error: Trying to read HH from 03/14/2025 :30 at position 11"},
        {"empty text", [] { return outcome([] { return D::stringToDate(""); }); },
         "error: Trying to read MM from  at position 0"},
        {"absurdly long number",
         [] { return outcome([] { return D::stringToDate("03/14/99999999999 10:00"); }); },
         "error: Trying to read yyyy from 03/14/99999999999 10:00 at position 6"},
        // Split reading of date and time.
        {"split parse, short fields",
         [] { return outcome([] { return D::parseDateTimeMMDDYYYHHMM("3/4/2025 9:05"); }); },
         "2025-03-04 09:05:00.000 local"},
        {"split parse with marker",
         [] { return outcome([] { return D::parseDateTimeMMDDYYYHHMM("03/04/2025 09:05 PM"); }); },
         "2025-03-04 21:05:00.000 local"},
        {"split parse, 12 AM",
         [] { return outcome([] { return D::parseDateTimeMMDDYYYHHMM("03/04/2025 12:10 AM extra"); }); },
         "2025-03-04 00:10:00.000 local"},
        {"split parse, day not a number",
         [] { return outcome([] { return D::parseDateTimeMMDDYYYHHMM("3/x/2025 9:05"); }); },
         "error: Invalid number x in 3/x/2025"},
        {"split parse, two date parts",
         [] { return outcome([] { return D::parseDateTimeMMDDYYYHHMM("3/4 9:05"); }); },
         "error: Invalid date 3/4"},
        {"split parse, no time",
         [] { return outcome([] { return D::parseDateTimeMMDDYYYHHMM("3/4/2025"); }); },
         "error: No time in 3/4/2025"},
        // Catching parsers.
        {"parseDateTime is UTC",
         [] { return outcome([] { return D::parseDateTime(QStringLiteral("03/14/2025 2:30 PM")); }); },
         "2025-03-14 14:30:00.000 UTC"},
        {"parseDateTime of none", [] { return outcome([] { return D::parseDateTime(std::nullopt); }); },
         "none"},
        {"parseDateTime of a bad text",
         [] { return outcome([] { return D::parseDateTime(QStringLiteral("2:30 PM")); }); },
         "none | printed: Error parsing date-time: Trying to read / from 2:30 PM at position 1"},
        {"parseDate, 12 AM is hour 0",
         [] { return outcome([] { return D::parseDate(QStringLiteral("03/14/2025 12:15 AM")); }); },
         "2025-03-14 00:15:00.000 local"},
        {"parseDate, 12 PM is hour 12",
         [] { return outcome([] { return D::parseDate(QStringLiteral("03/14/2025 12:15 PM")); }); },
         "2025-03-14 12:15:00.000 local"},
        {"parseDate needs the marker",
         [] { return outcome([] { return D::parseDate(QStringLiteral("03/14/2025 14:30")); }); },
         "none | printed: Error parsing date: Trying to read   from 03/14/2025 14:30 at position 16"},
        {"parseDate, lower-case marker",
         [] { return outcome([] { return D::parseDate(QStringLiteral("03/14/2025 02:30 pm")); }); },
         "none | printed: Error parsing date: Trying to read a from 03/14/2025 02:30 pm at position 17"},
        {"parseDate of none", [] { return outcome([] { return D::parseDate(std::nullopt); }); }, "none"},
        // Today, with the clock at 14 March 2025 10:00.
        {"after today: today 23:59",
         [] {
             // 23:59 is almost fourteen hours after this moment but on the same day, so the answer
             // is false: days are compared, not instants.
             setNow(2025, 3, 14, 10, 0);
             return outcome([] { return D::isVisitScheduledAfterToday("03/14/2025 23:59"); });
         },
         "false"},
        {"after today: tomorrow 00:00",
         [] {
             // The first minute of the next day already counts as after today, which pins the
             // boundary from its other side.
             setNow(2025, 3, 14, 10, 0);
             return outcome([] { return D::isVisitScheduledAfterToday("03/15/2025 00:00"); });
         },
         "true"},
        {"before today: today 00:00",
         [] {
             // Midnight is ten hours before this moment yet belongs to today, so it is not before
             // today.
             setNow(2025, 3, 14, 10, 0);
             return outcome([] { return D::isVisitScheduledBeforeToday("03/14/2025 00:00"); });
         },
         "false"},
        {"before today: yesterday 23:59",
         [] {
             // One minute earlier than the case above falls on the 13th, and the answer turns to
             // true.
             setNow(2025, 3, 14, 10, 0);
             return outcome([] { return D::isVisitScheduledBeforeToday("03/13/2025 23:59"); });
         },
         "true"},
        {"after today across the year",
         [] {
             // Two minutes before the new year. Compared as month-first text, 01/01/2026 would
             // sort before 12/31/2025; only a comparison that puts the year first gives true.
             setNow(2025, 12, 31, 23, 58);
             return outcome([] { return D::isVisitScheduledAfterToday("01/01/2026 00:00"); });
         },
         "true"},
        {"after today of a bad text",
         [] { return outcome([] { return D::isVisitScheduledAfterToday("mañana"); }); },
         "error: Trying to read MM from mañana at position 0"},
        {"same day, late evening",
         [] { return outcome([] { return D::isSameDay("03/14/2025 23:59", "03/14/2025"); }); }, "true"},
        {"same day, next midnight",
         [] { return outcome([] { return D::isSameDay("03/15/2025 00:00", "03/14/2025"); }); }, "false"},
        {"same day, bad day text",
         [] { return outcome([] { return D::isSameDay("03/14/2025 10:00", "2025"); }); },
         "error: Trying to read / from 2025 at position 4"},
        // Now, in en_US form.
        {"now with marker at 00:30",
         [] {
             // Hour 0 has to be written as 12 with AM. This row and the other clock rows return
             // the text directly, without outcome, so a printed line would not show in them.
             setNow(2025, 3, 14, 0, 30);
             return D::nowMMDDYYYYHHMMa();
         },
         "03/14/2025 12:30 AM"},
        {"now with marker at 13:05",
         [] {
             // 13 less 12 is 1, padded to two digits as 01.
             setNow(2025, 3, 14, 13, 5);
             return D::nowMMDDYYYYHHMMa();
         },
         "03/14/2025 01:05 PM"},
        {"now with marker at noon",
         [] {
             // Noon keeps its 12 and takes PM; subtracting 12 here would write hour 00.
             setNow(2025, 3, 14, 12, 0);
             return D::nowMMDDYYYYHHMMa();
         },
         "03/14/2025 12:00 PM"},
        {"now in 24-hour form",
         [] {
             // A one-digit day and month are used on purpose, to show that both are padded: 03/04
             // and not 3/4.
             setNow(2025, 3, 4, 13, 5);
             return D::nowMMDDYYYYHHMM();
         },
         "03/04/2025 13:05"},
        // Conversions between the patterns in use.
        {"to day-first",
         [] {
             // The inner lambda goes through outcome, so a failed reading would appear as error
             // text in the comparison instead of ending the test.
             return outcome([] {
                 return D::convertStringToFormat("03/14/2025 14:30", "MM/dd/yyyy HH:mm", "dd/MM/yyyy HH:mm");
             });
         },
         "14/03/2025 14:30"},
        {"to microsecond form",
         [] {
             // The clock holds milliseconds, so six fraction letters are filled with zeros on the
             // right: 123 becomes 123000. Padding on the left would give 000123, a different
             // fraction.
             return outcome([] {
                 return D::convertStringToFormat("2025.03.14.14.30.05.123", "yyyy.MM.dd.HH.mm.ss.SSS",
                                                 "yyyy-MM-dd HH:mm:ss.SSSSSS");
             });
         },
         "2025-03-14 14:30:05.123000"},
        {"from microsecond form",
         [] {
             // The way back must take 123000 as a fraction of a second. Read as a count of
             // milliseconds it would be 2 minutes 3 seconds and carry the time to 14:32:08.
             return outcome([] {
                 return D::convertStringToFormat("2025-03-14 14:30:05.123000", "yyyy-MM-dd HH:mm:ss.SSSSSS",
                                                 "yyyy.MM.dd.HH.mm.ss.SSS");
             });
         },
         "2025.03.14.14.30.05.123"},
        {"to seconds and short hour",
         [] {
             // Seconds absent from the input come out as 00, a single h leaves the hour unpadded,
             // and the bars pass through as they are.
             return outcome([] {
                 return D::convertStringToFormat("03/05/2025 09:07", "MM/dd/yyyy HH:mm",
                                                 "MM/dd/yyyy HH:mm:ss|h:mm a|dd/MM/yyyy");
             });
         },
         "03/05/2025 09:07:00|9:07 AM|05/03/2025"},
        {"quoted literal",
         [] {
             // Letters inside quotes are copied even where they are pattern letters, like the d
             // and a in 'day'. Two quotes in a row give one apostrophe, and yy keeps the last two
             // digits of 2025.
             return outcome([] {
                 return D::convertStringToFormat("03/05/2025 21:07", "MM/dd/yyyy HH:mm",
                                                 "'day' d 'at' h a, ''yy");
             });
         },
         "day 5 at 9 PM, '25"},
        // Durations.
        {"0 ms", [] { return D::convertMillisToDuration(0); }, "0 segundos"},
        {"999 ms", [] { return D::convertMillisToDuration(999); }, "0 segundos"},
        {"1 s", [] { return D::convertMillisToDuration(1000); }, "1 segundo"},
        {"59.999 s", [] { return D::convertMillisToDuration(59999); }, "59 segundos"},
        {"60 s", [] { return D::convertMillisToDuration(60000); }, "1 minuto"},
        {"61 s", [] { return D::convertMillisToDuration(61000); }, "1 minuto, 1 segundo"},
        {"1 h", [] { return D::convertMillisToDuration(3600000); }, "1 hora"},
        {"1 h 1 s", [] { return D::convertMillisToDuration(3601000); }, "1 hora, 1 segundo"},
        {"2 h 1 min 30 s", [] { return D::convertMillisToDuration(7290000); },
         "2 horas, 1 minuto, 30 segundos"},
        {"26 h 2 min", [] { return D::convertMillisToDuration(93720000); }, "26 horas, 2 minutos"},
    };
    // Rows run in list order, and a mismatch does not stop the ones after it.
    for (const Row& row : rows) {
        // Adds the label to a failure, since the line reported is the same for each row.
        SCOPED_TRACE(row.what);
        // Compared as standard strings so that a mismatch is printed as readable text.
        EXPECT_EQ(row.run().toStdString(), row.expected.toStdString());
    }
    // The rows leave the clock fixed at 4 March 2025 13:05; an empty value is handed over so that
    // this time does not stay set after the test.
    Clock::setNow({});
}

TEST(DateHelper, TheStrictReadingTakesTheWholeTextAndOnlyRealDates) {
    // A zone with summer time: a clock time the day skips is no time of it.
    qputenv("TZ", "Europe/Madrid");
    // Needed again because the zone changes within the process. In Madrid the clock goes from
    // 02:00 to 03:00 on 29 March 2026, so 02:30 that day must read as none.
    tzset();
    // The pattern is a column of its own because the same text can be good or bad depending on it.
    struct Row {
        QString text;
        QString pattern;
        QString expected;
    };
    // One digit is enough for a day, month or hour, but a year needs exactly four. A time alone
    // falls on 1 January 1970. The fraction .5 means 500 ms, not 5. With a marker the hour stays
    // within 12, so 13:15 PM is refused. 29 February passes in 2028, a leap year, and not in 2026.
    const QList<Row> rows = {
        {"12/05/2026", "dd/MM/yyyy", "2026-05-12 00:00:00.000 local"},
        {"5/3/2024", "dd/MM/yyyy", "2024-03-05 00:00:00.000 local"},
        {"29/02/2028", "dd/MM/yyyy", "2028-02-29 00:00:00.000 local"},
        {"12/05/2026 23:59", "dd/MM/yyyy HH:mm", "2026-05-12 23:59:00.000 local"},
        {"9:05", "HH:mm", "1970-01-01 09:05:00.000 local"},
        {"03/14/2025 12:15 AM", "MM/dd/yyyy hh:mm a", "2025-03-14 00:15:00.000 local"},
        {"2026-05-12T10:30:15.5", "yyyy-MM-dd'T'HH:mm:ss.SSS", "2026-05-12 10:30:15.500 local"},
        // Rolled over, negative, short or long fields, text after the date: none.
        {"31/02/2026", "dd/MM/yyyy", "none"},
        {"29/02/2026", "dd/MM/yyyy", "none"},
        {"00/05/2026", "dd/MM/yyyy", "none"},
        {"12/13/2026", "dd/MM/yyyy", "none"},
        {"12/05/26", "dd/MM/yyyy", "none"},
        {"12/05/20266", "dd/MM/yyyy", "none"},
        {"012/05/2026", "dd/MM/yyyy", "none"},
        {"12/05/2026 ", "dd/MM/yyyy", "none"},
        {"12/05/2026" + QString(100000, QLatin1Char('x')), "dd/MM/yyyy", "none"},
        {"25:00", "HH:mm", "none"},
        {"10:60", "HH:mm", "none"},
        {"-5:30", "HH:mm", "none"},
        {"10:-30", "HH:mm", "none"},
        {"12/05/2026 25:00", "dd/MM/yyyy HH:mm", "none"},
        {"03/14/2025 13:15 PM", "MM/dd/yyyy hh:mm a", "none"},
        {"29/03/2026 02:30", "dd/MM/yyyy HH:mm", "none"},
        {"", "dd/MM/yyyy", "none"},
    };
    // The message shows just the first 30 characters, since one row is over 100000 long. The check
    // after the loop shows the contrast: February 2026 has 28 days, so the lenient reading carries
    // day 30 to 2 March.
    for (const Row& r : rows)
        EXPECT_EQ(show(ExactDate::read(r.text, r.pattern)), r.expected)
            << r.text.left(30).toStdString() << " / " << r.pattern.toStdString();
    // The server's texts keep their lenient reading.
    EXPECT_EQ(show(DateHelper::parse("02/30/2026 10:00", "MM/dd/yyyy HH:mm")),
              "2026-03-02 10:00:00.000 local");
}

// A visit's scheduled time read whole: the same time only when all of both texts says so.
TEST(DateHelper, AScheduledTimeIsReadWholeWithItsSecondsAndHalfOfTheDay) {
    // No pattern column: the reader gets the text alone and has to tell the accepted forms apart
    // itself.
    struct Row {
        QString text;
        QString expected;
    };
    // Seconds and the half of the day may each be present or absent, but the time itself may not.
    // A marker changes the hour, so 09:00 PM is 21:00 and 12:00 AM is 00:00. Carrying would turn
    // 24:00 into the next day and 05/32 into 1 June; both must give none.
    const QList<Row> rows = {
        {"05/13/2024 09:00", "2024-05-13 09:00:00.000 local"},
        {"05/13/2024 09:00 AM", "2024-05-13 09:00:00.000 local"},
        {"05/13/2024 09:00 PM", "2024-05-13 21:00:00.000 local"},
        {"05/13/2024 09:00:00 PM", "2024-05-13 21:00:00.000 local"},
        {"05/13/2024 09:00:30 AM", "2024-05-13 09:00:30.000 local"},
        {"05/13/2024 21:00:05", "2024-05-13 21:00:05.000 local"},
        {"05/13/2024 12:00 AM", "2024-05-13 00:00:00.000 local"},
        // What the lenient reading would cut or carry: nothing.
        {"05/13/2024 09:00 AMX", "none"},
        {"05/13/2024 09:00 XX", "none"},
        {"05/13/2024 09:00:00 P", "none"},
        {"05/13/2024 09:00:61", "none"},
        {"05/13/2024 24:00", "none"},
        {"05/32/2024 09:00", "none"},
        {"05/13/2024", "none"},
        {"", "none"},
    };
    // The text is added to the message because failures in the loop share one line.
    for (const Row& r : rows)
        EXPECT_EQ(show(DateHelper::readScheduledTime(r.text)), r.expected) << r.text.toStdString();
}
