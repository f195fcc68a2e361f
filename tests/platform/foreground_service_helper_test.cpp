/*
 * Runs the helper's stop and restart calls on the desktop and compares the log lines each one
 * leaves.
 */
#include <gtest/gtest.h>

#include "platform/foreground_service_helper.h"
#include "support/test_util.h"

TEST(ForegroundServiceHelper, DesktopOnlyPrintsForStopAndRestart) {
    const QString unsupported = "Foreground service is not supported on this platform.";
    const QString zero = "Interval is zero or negative. Foreground service will not start.";
    struct Case {
        std::function<void()> call;
        QStringList lines;
    };
    // A restart logs once for its stop half and once for its start half; with interval 0 the
    // second line is the interval message instead.
    const std::vector<Case> cases = {
        {[] { ForegroundServiceHelper::stopForegroundService(); }, {unsupported}},
        {[] { ForegroundServiceHelper::restartForegroundService(900000); }, {unsupported, unsupported}},
        {[] { ForegroundServiceHelper::restartForegroundService(0); }, {unsupported, zero}},
    };
    for (const auto& c : cases) {
        LogCapture log;
        c.call();
        EXPECT_EQ(log.lines, c.lines);
    }
}
