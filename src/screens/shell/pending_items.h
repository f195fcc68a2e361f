#pragma once
#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

// The records that still wait to be sent, and the resend of all of them. Both are asked for
// often (every activation of the window): neither ever runs beside itself.
namespace PendingItems {
// The records waiting to be sent, kind by kind (the keys of the upload kinds).
struct Counts {
    QHash<QString, int> byKind; // every upload kind
    // The same by name, for callers that print them.
    int geo = 0;         // locations
    int attendance = 0;  // attendance records
    int forms = 0;       // queued filled forms
    int visitStatus = 0; // visit status changes
    int visits = 0;      // finished visits
    int total() const;
};
// Counts what waits now, sending nothing.
QCoro::Task<Counts> countByKind();
// Uploads the unsynced visits first, then counts what waits of every upload kind.
QCoro::Task<int> countPendingItems();
// Counts what waits now, sending nothing: the count after an upload ended (SendAttempts), which
// must not start another upload. Never runs beside itself.
QCoro::Task<int> recountPendingItems();
// The push link's upload of everything pending.
QCoro::Task<> sendUnsentItemsToServer();
// The payload of the version report: version, "!~]", device id, "!~]".
QString appVersionPayload(const QString& version, const QString& deviceId);
// Reports the application's version and the device id ("updateAppVersionV3"); fails silently.
QCoro::Task<> sendAppVersionToServer();
} // namespace PendingItems
