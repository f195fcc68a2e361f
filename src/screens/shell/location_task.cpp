/*
 * Installs the handler of the background location task, which settles the location permission at
 * its start and sends the device's position at each event. startCallback() has to run first, as it
 * hands the handler over to ForegroundTask. The entry points catch their own errors and write them
 * to the debug log with a stack trace.
 */
#include "screens/shell/location_task.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "platform/app_settings_page.h"
#include "platform/location_provider.h"
#include "records/geolocate.h"
#include "store/database_preferences.h"
#include "store/user.h"

void startCallback() {
    DebugLog::print(QStringLiteral("startCallback called"));
    try {
        ForegroundTask::setTaskHandler(std::make_unique<MyTaskHandler>());
    } catch (...) {
        DebugLog::print(QStringLiteral("Error in startCallback: ") + currentErrorText() +
                        QStringLiteral("\n") + Guarded::stackTrace());
    }
}

QCoro::Task<> MyTaskHandler::onStart() {
    try {
        auto& location = LocationProvider::instance();
        LocationPermission permission = co_await location.checkPermission();
        if (permission == LocationPermission::denied || permission == LocationPermission::deniedForever)
            permission = co_await location.requestPermission();
        // Only a permanent refusal opens the settings page, here or below. A plain denial ends the
        // start without a further step.
        if (permission == LocationPermission::whileInUse) {
            // Ask again for the permission at all times.
            const LocationPermission again = co_await location.requestPermission();
            if (again == LocationPermission::deniedForever)
                co_await AppSettingsPage::open();
        } else if (permission == LocationPermission::deniedForever) {
            co_await AppSettingsPage::open();
        }
    } catch (...) {
        DebugLog::print(QStringLiteral("Error in MyTaskHandler onStart: ") + currentErrorText() +
                        QStringLiteral("\n") + Guarded::stackTrace());
    }
}

QCoro::Task<> MyTaskHandler::onEvent() {
    try {
        const GeoPosition position =
            co_await LocationProvider::instance().getCurrentPosition(std::chrono::milliseconds(0));
        // The task's own context: the device id comes from the settings store.
        auto* preferences = co_await DatabasePreferences::getInstance();
        User::deviceId = preferences->getString(QStringLiteral("device_id"));
        // The report runs on its own, so onEvent() does not wait for the server. The position is
        // passed as a parameter, not captured: the coroutine outlives the temporary lambda, and a
        // capture would be gone after its first suspension, while a parameter is copied into its
        // frame.
        Guarded::start(
            [](GeoPosition p) -> QCoro::Task<> {
                co_await Geolocate::sendLocationToServer(p.latitude, p.longitude, p.accuracy, true);
            }(position),
            QStringLiteral("location report"));
    } catch (...) {
        DebugLog::print(currentErrorText() + QStringLiteral("\n") + Guarded::stackTrace());
    }
}
