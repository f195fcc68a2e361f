/*
 * Gives the current time from the system clock or from one process-wide fixed time, and formats
 * microsecond counts. The fixed time and its extra microseconds are function-local statics, set
 * together by setNow; a default, invalid QDateTime means that the system clock is read.
 */
#include "core/clock.h"

#include <chrono>

namespace {
QDateTime& fixedNow() {
    static QDateTime t;
    return t;
}
int& fixedMicros() {
    static int m = 0;
    return m;
}
} // namespace

namespace Clock {
QDateTime now() {
    return fixedNow().isValid() ? fixedNow() : QDateTime::currentDateTime();
}

qint64 nowMicros() {
    if (fixedNow().isValid())
        return fixedNow().toMSecsSinceEpoch() * 1000 + fixedMicros();
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void setNow(const QDateTime& fixed, int extraMicros) {
    fixedNow() = fixed;
    fixedMicros() = extraMicros;
}

QString isoLocalMicros(qint64 micros) {
    // Rounds down before the epoch too, so that the rest stays within 0 to 999: -1 gives ms -1 and
    // rest 999, where plain division would give 0 and -1.
    const qint64 ms = micros >= 0 ? micros / 1000 : (micros - 999) / 1000;
    const int rest = int(micros - ms * 1000);
    QString text = QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (rest != 0)
        text += QStringLiteral("%1").arg(rest, 3, 10, QLatin1Char('0'));
    return text;
}
} // namespace Clock
