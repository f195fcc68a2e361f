#pragma once
#include <QCoro/QCoroTask>
#include <QString>

// The records that still wait to be sent, and the resend of all of them. Both are asked for
// often (every activation of the window): neither ever runs beside itself.
namespace PendingItems {
// Uploads the unsynced visits first, then counts finished visits not yet sent, visit status
// changes, queued filled forms, attendance records and locations.
QCoro::Task<int> countPendingItems();
// The push link's upload of everything pending.
QCoro::Task<> sendUnsentItemsToServer();
// The payload of the version report: version, "!~]", device id, "!~]".
QString appVersionPayload(const QString& version, const QString& deviceId);
// Reports the application's version and the device id ("updateAppVersionV3"); fails silently.
QCoro::Task<> sendAppVersionToServer();
} // namespace PendingItems
