#include "screens/agenda/visit_status_change.h"

#include "core/clock.h"
#include "core/date_helper.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "platform/device_permissions.h"
#include "records/executed_action.h"
#include "records/visit_change_status.h"
#include "store/database_handler.h"
#include "store/sqlite_db.h"
#include "core/string_helper.h"
#include "store/user.h"

namespace VisitStatusChange {

namespace {
QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

qint64 nextLocalId(sql::Database& db, const QString& table) {
    const auto rows = db.query(QStringLiteral("SELECT MAX(localId) FROM %1").arg(table));
    if (rows.isEmpty() || rows.first().at(0).isNull())
        return 0;
    return rows.first().at(0).toLongLong() + 1;
}
} // namespace

QString targetNodeGuid(const StateMachineLink& link) {
    const QString type = link.type.value_or(QString()).toLower();
    if (type == QLatin1String("startlink") || type == QLatin1String("selflink"))
        return link.nodeGUID.value_or(QString());
    if (type == QLatin1String("link"))
        return link.nodeBGUID.value_or(QString());
    return QString();
}

QCoro::Task<std::pair<qint64, qint64>> record(Visit visit, StateMachineNode node, StateMachineLink link) {
    auto* db = co_await DatabaseHandler::database();
    const QDateTime now = Clock::now();
    // Nothing is awaited inside: the three writes stand or fall together.
    co_return db->transaction([&] {
        qint64 visitId = visit.serverId.value_or(-1);
        const QString moveNode = QStringLiteral("UPDATE visits SET nodeGUID = ?, nodeName = ? WHERE serverId = ?");
        int moved = db->execute(moveNode, {node.nodeGUID, node.name, visitId});
        if (moved == 0 && visitId < 0 && visit.localId) {
            // A visit made on the device may have been uploaded since the page read it: its row now
            // carries the server's id, and a change under the old id would never be sent.
            const auto rows = db->query(QStringLiteral("SELECT serverId FROM visits WHERE localId = ?"), {*visit.localId});
            if (!rows.isEmpty() && !rows.first().at(0).isNull()) {
                visitId = rows.first().at(0).toLongLong();
                moved = db->execute(moveNode, {node.nodeGUID, node.name, visitId});
            }
        }
        if (moved == 0 && visitId < 0)
            throw PelmoError(QStringLiteral("la visita ya no está en el dispositivo. Por favor sincroniza tu dispositivo."));
        VisitChangeStatus change;
        change.localId = nextLocalId(*db, QStringLiteral("visitChangeStatus"));
        change.visitId = visitId;
        change.personId = User::personId;
        change.changeDate = DateHelper::dateToString(now, QStringLiteral("MM/dd/yyyy HH:mm"));
        change.pendingToSend = 1;
        change.linkGUID = link.linkGUID;
        change.linkName = link.name;
        change.uniqueID = StringHelper::generateUuid();
        change.timeMillis = now.toMSecsSinceEpoch();
        db->insert(QStringLiteral("visitChangeStatus"), change.toMap());
        ExecutedAction executed;
        executed.localId = nextLocalId(*db, QStringLiteral("executedActions"));
        executed.linkGuid = link.linkGUID.value_or(QString());
        executed.visitId = visitId;
        db->insert(QStringLiteral("executedActions"), executed.toMap());
        return std::pair<qint64, qint64>(*change.localId, visitId);
    });
}

QCoro::Task<Outcome> send(Visit& visit, StateMachineLink link, Context context) {
    Outcome outcome;
    const QString name = link.name.value_or(QString());
    auto say = [&context](const QString& text) {
        if (context.showMessage)
            context.showMessage(text);
    };

    const PermissionStatus permission = co_await DevicePermissions::instance().request(DevicePermission::location);
    if (permission != PermissionStatus::granted) {
        const QString text = QStringLiteral("Por favor aprueba el permiso de localizacion.");
        if (context.showSettingsMessage)
            context.showSettingsMessage(text);
        else
            say(text);
    }

    const QString target = targetNodeGuid(link);
    const std::optional<StateMachineNode> node = co_await StateMachineNodeDatabaseHandler::getByGUID(target);
    if (!node) {
        // Reported: the action must not look carried out when the catalogue lacks its node.
        DebugLog::print(QStringLiteral("State node not found: ") + target);
        say(QStringLiteral("La acción ") + quoted(name) +
            QStringLiteral(" no se pudo registrar: su estado destino no existe en el dispositivo. Por favor "
                           "sincroniza tu dispositivo."));
        co_return outcome;
    }

    try {
        const std::pair<qint64, qint64> written = co_await record(visit, *node, link);
        outcome.changeLocalId = written.first;
        visit.serverId = written.second;
    } catch (...) {
        const QString error = currentErrorText();
        DebugLog::print(QStringLiteral("Error recording visit status change: ") + error);
        say(QStringLiteral("La acción ") + quoted(name) + QStringLiteral(" no se pudo registrar: ") + error);
        co_return outcome;
    }
    outcome.recorded = true;
    visit.nodeGUID = node->nodeGUID;
    visit.nodeName = node->name;

    VisitDatabaseHandler visits;
    const bool connected = co_await visits.checkConnectivity();
    if (connected) {
        try {
            co_await VisitChangeStatus::sendPendingToServer(context.refreshAgenda);
        } catch (...) {
            DebugLog::print(QStringLiteral("Error sending status change to server: ") + currentErrorText());
        }
        VisitChangeStatusDatabaseHandler changes;
        const std::optional<VisitChangeStatus> stillQueued = co_await changes.getByLocalId(outcome.changeLocalId);
        outcome.uploaded = !stillQueued;
    }

    outcome.nextLinks = co_await StateMachineLinkDatabaseHandler::getAllByCategoryIdAndNodeGUID(
        visit.categoryId.value_or(-1), visit.nodeGUID.value_or(QString()));
    if (outcome.nextLinks.isEmpty()) {
        // Kept by the store while anything of it waits to be sent; the upload drops it later.
        co_await visits.delete_(visit);
        if (context.refreshAgenda)
            context.refreshAgenda();
    }
    outcome.message = QStringLiteral("La acción ") + quoted(name) +
        (outcome.uploaded ? QStringLiteral(" fue ejecutada satisfactoriamente.")
                          : QStringLiteral(" fue guardada y se enviará cuando haya conexión."));
    co_return outcome;
}

} // namespace VisitStatusChange
