/*
 * Takes the foreground task service through both refusals on the desktop, first without a
 * configuration and then with one.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "platform/foreground_task.h"
#include "support/test_util.h"

TEST(ForegroundTask, TheDesktopRefusesToStartTheTask) {
    // The instance is shared by the process, so it is reset to make sure no earlier init hides the
    // first refusal.
    ForegroundTask::setInstance(nullptr);
    auto& service = ForegroundTask::instance();
    // Starting without the configuration fails, and so does starting with it: there is no service.
    try {
        runTask(service.startService("Pelmo Location Service", "texto", [] {}));
        FAIL() << "started";
    } catch (const PelmoError& e) {
        EXPECT_EQ(e.message(), ForegroundTask::notInitializedText);
    }
    // After init the error text changes, which shows that the configuration is checked before
    // platform support.
    ForegroundTaskOptions options;
    options.interval = 900000;
    service.init(options);
    EXPECT_TRUE(service.isInitialized());
    EXPECT_EQ(service.options().interval, 900000);
    try {
        runTask(service.startService("Pelmo Location Service", "texto", [] {}));
        FAIL() << "started";
    } catch (const PelmoError& e) {
        EXPECT_EQ(e.message(), ForegroundTask::notSupportedText);
    }
    EXPECT_FALSE(runTask(service.isRunningService()));
}
