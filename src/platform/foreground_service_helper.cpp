#include "platform/foreground_service_helper.h"

#include "core/debug_log.h"

namespace {
const QString kUnsupported = QStringLiteral("Foreground service is not supported on this platform.");
}

void ForegroundServiceHelper::restartForegroundService(qint64 intervalMs) {
    stopForegroundService();
    if (intervalMs <= 0) {
        DebugLog::print(QStringLiteral("Interval is zero or negative. Foreground service will not start."));
        return;
    }
    // Setting the task up for the interval is as impossible here as running it.
    DebugLog::print(kUnsupported);
}

void ForegroundServiceHelper::stopForegroundService() {
    DebugLog::print(kUnsupported);
}
