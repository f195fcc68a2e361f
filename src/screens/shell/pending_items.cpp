/*
 * Counts the records that still wait to be sent by asking each registered upload kind in turn and
 * adding up the answers. One count first tries to upload the unsynced visits, the other only
 * reads; each has its own CoalescedRun, created on first use and shared by its callers. The
 * version report stands apart: it joins version and device id into one text, compresses it and
 * uploads it.
 */
#include "screens/shell/pending_items.h"

#include "core/coalesced_run.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/record_text.h"
#include "core/string_helper.h"
#include "net/webservice_helper.h"
#include "platform/package_info.h"
#include "records/upload_kinds.h"
#include "records/visit.h"
#include "store/user.h"
#include "sync/socket_communication.h"

namespace PendingItems {
// Adds up the map, not the named fields, so a kind without a field of its own counts too: 2 geo
// and 3 forms give 5, an empty map gives 0.
int Counts::total() const {
    int sum = 0;
    for (const int n : byKind)
        sum += n;
    return sum;
}

QCoro::Task<Counts> countByKind() {
    Counts counts;
    for (const UploadKind& kind : UploadKinds::all()) {
        const int n = co_await kind.countPending();
        counts.byKind.insert(kind.key, n);
    }
    // A key missing from the map reads as 0.
    counts.geo = counts.byKind.value(QStringLiteral("geo"));
    counts.attendance = counts.byKind.value(QStringLiteral("attendance"));
    counts.forms = counts.byKind.value(QStringLiteral("forms"));
    counts.visitStatus = counts.byKind.value(QStringLiteral("visitStatus"));
    counts.visits = counts.byKind.value(QStringLiteral("visits"));
    co_return counts;
}

namespace {
QCoro::Task<int> count() {
    // Every count also tries to send the unsynced visits first; their upload reports its own errors.
    try {
        co_await Visit::syncAllPendingVisits();
    } catch (...) {
        // A failed sync is only logged, so the count below still runs.
        DebugLog::print(QStringLiteral("Error syncing pending visits: ") + currentErrorText());
    }
    const Counts counts = co_await countByKind();
    co_return counts.total();
}

CoalescedRun<int>& counter() {
    static CoalescedRun<int> run(count);
    return run;
}
} // namespace

QCoro::Task<int> countPendingItems() {
    return counter().run();
}

// Keeps its run apart from counter(), so a recount can't join a run that uploads visits.
QCoro::Task<int> recountPendingItems() {
    static CoalescedRun<int> run([]() -> QCoro::Task<int> {
        const Counts counts = co_await countByKind();
        co_return counts.total();
    });
    return run.run();
}

// The push link's own guard keeps this run from overlapping the one a connect starts.
QCoro::Task<> sendUnsentItemsToServer() {
    return SocketCommunication::sendUnsentItemsToServer();
}

QString appVersionPayload(const QString& version, const QString& deviceId) {
    return RecordWriter().addText(version).addText(deviceId).toString();
}

QCoro::Task<> sendAppVersionToServer() {
    try {
        const PackageInfo info = PackageInfo::fromPlatform();
        // Without a stored device id the report still goes out, with an empty one.
        const QString deviceId = User::deviceId.value_or(QString());
        const QString payload =
            co_await StringHelper::compressAndBase64Encode(appVersionPayload(info.version, deviceId));
        co_await WebServiceHelper::uploadEntityCompressed(deviceId, QStringLiteral("updateAppVersionV3"),
                                                          payload);
    } catch (...) {
        // The report is best effort: nothing to tell the user.
    }
}
} // namespace PendingItems
