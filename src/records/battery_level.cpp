/*
 * Reads the device's battery level and uploads it as a compressed record for the known person,
 * looking the person up in the preferences when memory does not hold one.
 */
#include "records/battery_level.h"

#include "core/errors.h"
#include "core/record_text.h"
#include "core/string_helper.h"
#include "platform/battery.h"
#include "store/database_preferences.h"
#include "store/user.h"

QString BatteryLevel::recordText(qint64 personId, int levelPercent) {
    RecordWriter w;
    w.addInt(personId);
    // Turned into a double before the division: as integers, 85 / 100 would give 0 instead of
    // 0.85.
    w.addReal(QString::number(levelPercent).toDouble() / 100);
    w.addRaw(QStringLiteral("1"));
    return w.toString();
}

QCoro::Task<WebserviceResult> BatteryLevel::sendBatteryLevelToServer() {
    // An unset id and -1 both mean unknown. An id found in the preferences is kept in
    // User::personId, so later calls skip this lookup.
    if (User::personId.value_or(-1) == -1) {
        auto* prefs = co_await DatabasePreferences::getInstance();
        User::personId = prefs->getInt(QStringLiteral("personId")).value_or(-1);
        if (*User::personId == -1)
            co_return WebserviceResult{true, QString(), QString()};
    }
    const std::optional<int> level = co_await Battery::instance().batteryLevel();
    if (!level)
        throw PelmoError(QStringLiteral("Invalid battery level: unknown"));
    const QString payload =
        co_await StringHelper::compressAndBase64Encode(recordText(*User::personId, *level));
    co_return co_await WebServiceHelper::uploadEntityCompressed(User::deviceId.value_or(QString()),
                                                                entityName, payload);
}
