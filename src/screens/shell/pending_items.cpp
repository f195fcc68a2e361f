#include "screens/shell/pending_items.h"

#include "core/coalesced_run.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/record_text.h"
#include "core/string_helper.h"
#include "net/webservice_helper.h"
#include "platform/package_info.h"
#include "records/table_batch.h"
#include "records/visit.h"
#include "sync/socket_communication.h"
#include "store/database_handler.h"
#include "store/user.h"

namespace PendingItems {
QCoro::Task<Counts> countByKind() {
    sql::Database* db = co_await DatabaseHandler::database();
    Counts counts;
    counts.geo = int(TableBatch::firstInteger(
        *db, QStringLiteral("SELECT COUNT(*) FROM geolocations WHERE pendingToSend = 1 AND isSending = 0")));
    counts.attendance = int(TableBatch::firstInteger(
        *db, QStringLiteral("SELECT COUNT(*) FROM attendance WHERE pendingToSend = 1 AND isSending = 0")));
    counts.forms = int(TableBatch::firstInteger(
        *db, QStringLiteral("SELECT COUNT(*) FROM formInstances WHERE hasBeenSend = 0 AND pendingToSend = 1 "
                            "AND subFormFieldId = ''")));
    counts.visitStatus =
        int(TableBatch::firstInteger(*db, QStringLiteral("SELECT COUNT(*) FROM visitChangeStatus WHERE pendingToSend = 1")));
    // Only a finished visit counts, and that is decided by its state machine: the rows are read.
    VisitDatabaseHandler visitHandler;
    const QList<Visit> pending = co_await visitHandler.getAllPendingToSend();
    for (const Visit& visit : pending) {
        if (co_await Visit::standsOnFinalNode(visit))
            ++counts.visits;
    }
    co_return counts;
}

namespace {
QCoro::Task<int> count() {
    // Every count also tries to send the unsynced visits first; their upload reports its own errors.
    try {
        co_await Visit::syncAllPendingVisits();
    } catch (...) {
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

QCoro::Task<int> countPendingItems() { return counter().run(); }

// The push link's own guard keeps this run from overlapping the one a connect starts.
QCoro::Task<> sendUnsentItemsToServer() { return SocketCommunication::sendUnsentItemsToServer(); }

QString appVersionPayload(const QString& version, const QString& deviceId) {
    return RecordWriter().addText(version).addText(deviceId).toString();
}

QCoro::Task<> sendAppVersionToServer() {
    try {
        const PackageInfo info = PackageInfo::fromPlatform();
        const QString deviceId = User::deviceId.value_or(QString());
        const QString payload = co_await StringHelper::compressAndBase64Encode(appVersionPayload(info.version, deviceId));
        co_await WebServiceHelper::uploadEntityCompressed(deviceId, QStringLiteral("updateAppVersionV3"), payload);
    } catch (...) {
        // The report is best effort: nothing to tell the user.
    }
}
} // namespace PendingItems
