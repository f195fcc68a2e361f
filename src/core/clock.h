#pragma once
#include <QDateTime>

// The one clock that code comparing with "now" or "today" reads; tests can set it.
namespace Clock {
QDateTime now();
// Microseconds since the epoch (QDateTime keeps milliseconds only).
qint64 nowMicros();
// A fixed time for tests, with microseconds beyond its milliseconds; an invalid QDateTime returns
// to the system clock.
void setNow(const QDateTime& fixed, int extraMicros = 0);
// Local ISO-8601 without zone, with milliseconds and, when they are not zero, microseconds
// ("2025-03-14T14:05:09.123" or "2025-03-14T14:05:09.123456").
QString isoLocalMicros(qint64 micros);
} // namespace Clock
