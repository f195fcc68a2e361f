#pragma once
#include <QtGlobal>

// The background location task. The desktop cannot run it: stopping and setting it up only print.
// Neither call ever fails towards its caller.
class ForegroundServiceHelper {
public:
    // Stops the task, then sets it up again for the interval (milliseconds) unless it is 0.
    static void restartForegroundService(qint64 intervalMs);
    static void stopForegroundService();
};
