/*
 * Sends two kinds of location data to the server: queued reports from the geolocations table and
 * the device's current position. Both are written as positional records, compressed, Base64
 * encoded and uploaded under an entity name. The queue is drained under one process-wide lock, and
 * a row is deleted only after its upload succeeded. Position reports never enter the table; unless
 * forced, they are limited by a time stamp kept in the preferences.
 */
#include "records/geolocate.h"

#include "core/async_lock.h"
#include "core/clock.h"
#include "core/date_helper.h"
#include "core/record_text.h"
#include "core/string_helper.h"
#include "records/battery_level.h"
#include "records/column_map.h"
#include "records/send_attempts.h"
#include "records/table_handler.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/user.h"

namespace {
// One drain at a time, so that a row never goes out twice.
AsyncLock& sendLock() {
    static AsyncLock lock;
    return lock;
}

// Without seconds, so the gap between two stamps is counted in whole minutes.
const QString minutePattern = QStringLiteral("MM/dd/yyyy HH:mm");
} // namespace

Geolocate Geolocate::fromMap(const sql::Row& row) {
    const ColumnMap m(row);
    Geolocate g;
    g._id = m.integer(QStringLiteral("_id"));
    g.comment = m.text(QStringLiteral("comment"));
    g.socialGroupId = m.integer(QStringLiteral("socialGroupId"));
    g.posId = m.integer(QStringLiteral("posId"));
    g.latitude = m.real(QStringLiteral("latitude"));
    g.longitude = m.real(QStringLiteral("longitude"));
    g.isSending = m.integer(QStringLiteral("isSending"));
    g.pendingToSend = m.integer(QStringLiteral("pendingToSend"));
    g.address = m.text(QStringLiteral("address"));
    return g;
}

QString Geolocate::toRecordText(const Geolocate& record) {
    // The order of these calls is the record format, as fields carry no names. The row's _id and
    // its two state flags are not sent.
    RecordWriter w;
    w.addText(record.comment);
    w.addInt(record.socialGroupId);
    w.addInt(record.posId);
    w.addReal(record.latitude);
    w.addReal(record.longitude);
    w.addText(record.address);
    return w.toString();
}

QString Geolocate::positionRecordText(double latitude, double longitude, double accuracy) {
    RecordWriter w;
    w.addRaw(DateHelper::dateToString(Clock::now(), QStringLiteral("yyyy.MM.dd.HH.mm.ss.SSS")));
    w.addReal(latitude);
    w.addReal(longitude);
    w.addReal(accuracy);
    w.addRaw(QString());
    w.addRaw(QStringLiteral("No"));
    w.addRaw(QString());
    return w.toString();
}

QCoro::Task<WebserviceResult> Geolocate::sendPendingItemsToServer() {
    // Taken before the rows are read; otherwise a waiting run would hold an old list and upload
    // rows the earlier run had already sent.
    auto guard = co_await AsyncLockGuard::take(sendLock());
    const QList<Geolocate> pending = co_await GeolocateDatabaseHandler().getAllPendingToSend();
    if (pending.isEmpty())
        co_return WebserviceResult{true, QString(), QString()};
    const SendAttempts::Scope attempt;
    for (const Geolocate& record : pending) {
        const QString payload = co_await StringHelper::compressAndBase64Encode(toRecordText(record));
        const WebserviceResult result = co_await WebServiceHelper::uploadEntityCompressed(
            User::deviceId.value_or(QString()), entityName, payload);
        // With rows 1, 2 and 3 and a refusal of 2, row 1 is gone while 2 and 3 stay for the next
        // run.
        if (!result.success)
            co_return result;
        GeolocateDatabaseHandler handler;
        // Awaited before the next upload, so an interruption leaves at most one delivered row in
        // the table.
        co_await handler.delete_(record);
    }
    co_return WebserviceResult{true, QString(), QString()};
}

QCoro::Task<WebserviceResult> Geolocate::sendLocationToServer(double latitude, double longitude,
                                                              double accuracy, bool forceSend) {
    if (!forceSend) {
        auto* prefs = co_await DatabasePreferences::getInstance();
        const QString stored = prefs->getString(lastLocationKey).value_or(QString());
        const QString nowText = DateHelper::dateToString(Clock::now(), minutePattern);
        // No stamp yet means nothing to compare with, so the first report goes out.
        if (!stored.isEmpty()) {
            const QDateTime last = DateHelper::stringToDate(stored);
            // The current time takes the same way through text as the stored one, so both lose
            // their seconds. A report at 10:00:50 and one at 10:02:05 count as 2 minutes apart and
            // both go out; one at 10:01:59 counts as 1 and is dropped.
            const QDateTime now = DateHelper::stringToDate(nowText);
            // Whole minutes toward zero; a clock set back gives a negative gap.
            const qint64 minutes = last.secsTo(now) / 60;
            if (minutes < minimumGapMinutes)
                co_return WebserviceResult{true, QString(), QString()};
        }
        // Stamped before the upload, so a failed attempt also starts the waiting time. Forced
        // reports neither read nor move the stamp.
        co_await prefs->setString(lastLocationKey, nowText);
    }
    const QString payload =
        co_await StringHelper::compressAndBase64Encode(positionRecordText(latitude, longitude, accuracy));
    const WebserviceResult result = co_await WebServiceHelper::uploadEntityCompressed(
        User::deviceId.value_or(QString()), positionEntityName, payload);
    // Runs even when the position was refused; the caller still gets the position's result.
    co_await BatteryLevel::sendBatteryLevelToServer();
    co_return result;
}

QCoro::Task<QList<Geolocate>> GeolocateDatabaseHandler::getAllPendingToSend() {
    auto* db = co_await DatabaseHandler::database();
    const auto rows = db->query(
        QStringLiteral("SELECT * FROM geolocations WHERE pendingToSend = ? AND isSending = ? ORDER BY _id"),
        {1, 0});
    QList<Geolocate> out;
    out.reserve(rows.size());
    for (const auto& row : rows)
        out << Geolocate::fromMap(row);
    co_return out;
}

QCoro::Task<> GeolocateDatabaseHandler::delete_(Geolocate record) {
    // Only the id is captured, because record ends when this function returns, possibly before the
    // job runs.
    return queue.enqueue([id = record._id]() -> QCoro::Task<> {
        auto* db = co_await DatabaseHandler::database();
        db->execute(QStringLiteral("DELETE FROM geolocations WHERE _id = ?"), {id});
    });
}

QCoro::Task<int> GeolocateDatabaseHandler::getCount() {
    return TableRows::count(QStringLiteral("geolocations"));
}
