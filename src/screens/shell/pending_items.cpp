#include "screens/shell/pending_items.h"

#include "core/coalesced_run.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/record_text.h"
#include "core/string_helper.h"
#include "net/webservice_helper.h"
#include "platform/package_info.h"
#include "records/attendance.h"
#include "records/form_instance.h"
#include "records/geolocate.h"
#include "records/state_machine.h"
#include "records/visit.h"
#include "records/visit_change_status.h"
#include "sync/socket_communication.h"
#include "store/user.h"

namespace PendingItems {
namespace {
QCoro::Task<int> count() {
    // Every count also tries to send the unsynced visits first; their upload reports its own errors.
    try {
        co_await Visit::syncAllPendingVisits();
    } catch (...) {
        DebugLog::print(QStringLiteral("Error syncing pending visits: ") + currentErrorText());
    }
    int visits = 0;
    // Handlers are named: a temporary inside co_await does not live through the wait here.
    VisitDatabaseHandler visitHandler;
    VisitChangeStatusDatabaseHandler statusHandler;
    FormInstanceDatabaseHandler formHandler;
    QList<Visit> pending;
    try {
        pending = co_await visitHandler.getAllPendingToSend();
    } catch (...) {
        pending.clear();
    }
    for (const Visit& visit : pending) {
        // Only a visit standing at a node that offers no transition is finished.
        const auto links = co_await StateMachineLinkDatabaseHandler::getAllByCategoryIdAndNodeGUID(
            visit.categoryId.value_or(-1), visit.nodeGUID.value_or(QString()));
        if (links.isEmpty())
            ++visits;
    }
    const auto statusChanges = co_await statusHandler.getAllPendingToSend();
    const auto forms = co_await formHandler.getAllSendingOrPendingToSendIds();
    const auto attendance = co_await AttendanceDatabaseHandler::getAllPendingToSend();
    const auto locations = co_await GeolocateDatabaseHandler::getAllPendingToSend();
    co_return visits + int(statusChanges.size()) + int(forms.size()) + int(attendance.size()) +
        int(locations.size());
}

CoalescedRun<int>& counter() {
    static CoalescedRun<int> run(count);
    return run;
}

CoalescedRun<void>& resender() {
    static CoalescedRun<void> run([]() -> QCoro::Task<> {
        co_await SocketCommunication::sendUnsentItemsToServer();
    });
    return run;
}
} // namespace

QCoro::Task<int> countPendingItems() { return counter().run(); }

QCoro::Task<> sendUnsentItemsToServer() { return resender().run(); }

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
