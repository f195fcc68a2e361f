/*
 * Keeps two callbacks, replaced together by connect() and called by restart() and stop() unless
 * empty.
 */
#include "store/background_task_hook.h"

namespace {
// Made at first use, so it does not depend on the order of static initialisation.
BackgroundTaskHook::Restart& restartFn() {
    static BackgroundTaskHook::Restart f;
    return f;
}
BackgroundTaskHook::Stop& stopFn() {
    static BackgroundTaskHook::Stop f;
    return f;
}
} // namespace

namespace BackgroundTaskHook {
void connect(Restart restart, Stop stop) {
    restartFn() = std::move(restart);
    stopFn() = std::move(stop);
}

void restart(qint64 intervalMs) {
    if (restartFn())
        restartFn()(intervalMs);
}

void stop() {
    if (stopFn())
        stopFn()();
}
} // namespace BackgroundTaskHook
