/*
 * Drives the location task through its handler: startCallback installs it, onEvent reports one
 * position, and onStart settles the permission. FixedLocation replaces the device's
 * LocationProvider with set answers, and a StandinServer receives the uploads, whose decoded text
 * is then checked. The provider is global, so both tests set it back to null at the end.
 */
#include <gtest/gtest.h>

#include <QJsonObject>

#include "core/errors.h"
#include "platform/foreground_task.h"
#include "platform/location_provider.h"
#include "screens/shell/location_task.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"

namespace {
// A device that knows where it is, with the permission given by the answers it is set to.
class FixedLocation : public LocationProvider {
public:
    LocationPermission status = LocationPermission::always;
    // Used up from the front, one per request; once empty, a request answers with status.
    QList<LocationPermission> answers;
    int requests = 0;
    bool fail = false;
    QCoro::Task<bool> isLocationServiceEnabled() override { co_return true; }
    QCoro::Task<LocationPermission> checkPermission() override { co_return status; }
    QCoro::Task<LocationPermission> requestPermission() override {
        ++requests;
        co_return answers.isEmpty() ? status : answers.takeFirst();
    }
    // The timeout is ignored. fail is read at each call, so a test can switch it between two
    // intervals.
    QCoro::Task<GeoPosition> getCurrentPosition(std::chrono::milliseconds) override {
        if (fail)
            throw PelmoError("no fix");
        co_return GeoPosition{4.5, -74.0, 12.0};
    }
};
} // namespace

TEST(LocationTask, TheStartCallbackInstallsTheHandlerAndEachIntervalReportsThePosition) {
    StandinServer server;
    runTask(server.useForClient());
    auto* preferences = runTask(DatabasePreferences::getInstance());
    runTask(preferences->setString("device_id", "7d2c9a4e-1b3f-4c5d-8e6f-0a1b2c3d4e5f"));
    // With the value in memory cleared, the id checked after onEvent has to come from the stored
    // preference.
    User::deviceId.reset(); // the task's own context has none
    auto location = std::make_unique<FixedLocation>();
    // Ownership moves to the provider just below; this plain pointer lets the test change fail
    // later and must not be used after another instance is set.
    auto* device = location.get();
    LocationProvider::setInstance(std::move(location));

    LogCapture log;
    startCallback();
    EXPECT_TRUE(log.contains("startCallback called"));
    TaskHandler* handler = ForegroundTask::taskHandler();
    ASSERT_NE(handler, nullptr);
    runTask(handler->onEvent());
    EXPECT_EQ(User::deviceId.value_or(""), "7d2c9a4e-1b3f-4c5d-8e6f-0a1b2c3d4e5f");
    // Waited for because the upload may reach the server after onEvent has returned.
    ASSERT_TRUE(
        waitUntil([&] { return server.requests("UploadEntityCompressed:GPSLocationV3").size() == 1; }));
    const QJsonObject upload = server.requests("UploadEntityCompressed:GPSLocationV3").first().toObject();
    EXPECT_EQ(upload["params"].toObject()["imei"].toString(), "7d2c9a4e-1b3f-4c5d-8e6f-0a1b2c3d4e5f");
    // Fields are joined by "!~]", and whole numbers keep one decimal: -74 is sent as -74.0.
    EXPECT_TRUE(upload["decoded"].toString().contains("!~]4.5!~]-74.0!~]12.0!~]"))
        << upload["decoded"].toString().toStdString();

    // Forced: the next interval reports again at once, whatever the last report's time.
    runTask(handler->onEvent());
    ASSERT_TRUE(
        waitUntil([&] { return server.requests("UploadEntityCompressed:GPSLocationV3").size() == 2; }));

    // A failed fix is printed and ends only that interval.
    device->fail = true;
    runTask(handler->onEvent());
    EXPECT_TRUE(log.contains("no fix"));
    LocationProvider::setInstance(nullptr);
}

TEST(LocationTask, StartAsksForThePermissionAtAllTimes) {
    struct Case {
        LocationPermission status;
        QList<LocationPermission> answers;
        int requests;
        bool settingsOpened;
    };
    // From denied, the first answer is whileInUse, which leads to a second request, and that one
    // gives always: 2 requests. From whileInUse, a single request is made whether or not it is
    // granted. An answer of deniedForever leads to the settings page.
    const QList<Case> cases = {
        {LocationPermission::always, {}, 0, false},
        {LocationPermission::whileInUse, {LocationPermission::whileInUse}, 1, false},
        {LocationPermission::whileInUse, {LocationPermission::deniedForever}, 1, true},
        {LocationPermission::denied, {LocationPermission::whileInUse, LocationPermission::always}, 2, false},
        {LocationPermission::deniedForever, {LocationPermission::deniedForever}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(locationPermissionName(c.status).toStdString() + " " + std::to_string(c.answers.size()));
        // A new provider for each case, so the request count starts from zero.
        auto location = std::make_unique<FixedLocation>();
        location->status = c.status;
        location->answers = c.answers;
        auto* device = location.get();
        LocationProvider::setInstance(std::move(location));
        LogCapture log;
        MyTaskHandler handler;
        runTask(handler.onStart());
        EXPECT_EQ(device->requests, c.requests);
        // The attempt to open the settings is seen through the line it logs here.
        EXPECT_EQ(log.contains("no settings page"), c.settingsOpened);
    }
    LocationProvider::setInstance(nullptr);
}
