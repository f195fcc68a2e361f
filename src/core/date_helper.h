#pragma once
#include <QDateTime>
#include <QString>

#include <optional>

// Date texts as the system writes and reads them: en_US conventions ("AM"/"PM", Western digits)
// whatever the machine's locale, and lenient parsing (all digits of a field are read, text after
// the last field is ignored, out-of-range values carry into the next unit). Format errors raise
// PelmoError.
//
// Pattern letters: yyyy, MM/M, dd/d, HH/H, hh/h, mm/m, ss/s, SSS (milliseconds; more S's pad
// with zeros), a (marker); text between single quotes and any other character is literal.
class DateHelper {
public:
    static QString dateToString(const QDateTime& date, const QString& pattern);
    static QString nowMMDDYYYYHHMM();  // "MM/dd/yyyy HH:mm"
    static QString nowMMDDYYYYHHMMa(); // "MM/dd/yyyy hh:mm a"

    static QDateTime stringToDate(const QString& text);
    // Print and give nothing on a bad text.
    static std::optional<QDateTime> parseDate(const std::optional<QString>& text);
    // A UTC time holding the clock values of the text.
    static std::optional<QDateTime> parseDateTime(const std::optional<QString>& text);
    static QDateTime parseStringToDateTimeWithAmPm(const QString& text);
    static QDateTime parseDateTimeMMDDYYYHHMM(const QString& text);
    static QString convertStringToFormat(const QString& text, const QString& sourcePattern,
                                         const QString& targetPattern);
    static bool isSameDay(const QString& dateTimeText, const QString& dayText);
    // A visit's scheduled time read whole, in any of the forms the device and the server write it
    // ("MM/dd/yyyy HH:mm", "MM/dd/yyyy hh:mm a", either with seconds): nothing when any of the text
    // is left over or a field is out of range, so two texts are the same time only when all of both
    // says so.
    static std::optional<QDateTime> readScheduledTime(const QString& text);
    static QString convertMillisToDuration(qint64 milliseconds);
    static bool isVisitScheduledAfterToday(const QString& dateTimeText);
    static bool isVisitScheduledBeforeToday(const QString& dateTimeText);

    // The pattern engine itself, for callers with patterns of their own.
    static QDateTime parse(const QString& text, const QString& pattern, Qt::TimeSpec zone = Qt::LocalTime);
};
