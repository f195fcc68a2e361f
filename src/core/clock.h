#pragma once
#include <QDateTime>

// The one clock that code comparing with "now" or "today" reads; tests can set it.
namespace Clock {
QDateTime now();
// A fixed time for tests; an invalid QDateTime returns to the system clock.
void setNow(const QDateTime& fixed);
} // namespace Clock
