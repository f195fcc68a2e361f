/*
 * Carries out one action on a visit: it finds the target node, records the move locally, tries to
 * upload it and works out which actions come next. The local record comes first and decides
 * whether the action counts; a failed upload leaves the outcome recorded but not uploaded. The
 * visit passed in is updated along the way, and an action that leads to a node without further
 * links ends with its deletion from the store.
 */
#include "screens/agenda/visit_status_change.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/text_clip.h"
#include "platform/device_permissions.h"
#include "records/link_heads.h"
#include "records/visit_change_status.h"

namespace VisitStatusChange {

namespace {
QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}
} // namespace

// The type is compared without regard to case, so "LINK" with nodeGUID A and nodeBGUID B gives B.
// A missing or other type gives an empty string, which send then looks up like any other target.
QString targetNodeGuid(const StateMachineLink& link) {
    const QString type = link.type.value_or(QString()).toLower();
    if (type == QLatin1String("startlink") || type == QLatin1String("selflink"))
        return link.nodeGUID.value_or(QString());
    if (type == QLatin1String("link"))
        return link.nodeBGUID.value_or(QString());
    return QString();
}

// The visit is held by reference across every await, so the caller must keep it alive until the
// task ends.
QCoro::Task<Outcome> send(Visit& visit, StateMachineLink link, Context context) {
    Outcome outcome;
    const QString name = link.name.value_or(QString());
    auto say = [&context](const QString& text) {
        if (context.showMessage)
            context.showMessage(text);
    };

    const PermissionStatus permission =
        co_await DevicePermissions::instance().request(DevicePermission::location);
    // A refused permission only shows a message; the move goes on and is still recorded.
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
        const std::pair<qint64, qint64> written = co_await VisitChangeStatus::recordMove(visit, *node, link);
        outcome.changeLocalId = written.first;
        visit.serverId = written.second;
    } catch (...) {
        const QString error = currentErrorText();
        DebugLog::print(QStringLiteral("Error recording visit status change: ") + error);
        say(QStringLiteral("La acción ") + quoted(name) + QStringLiteral(" no se pudo registrar: ") + error);
        co_return outcome;
    }
    // The node is copied into the visit only after the write succeeded, so a failed write leaves
    // the visit at its old node.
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
        // Success is read from the queue rather than from the send call: a change that is no
        // longer stored counts as uploaded, even if the send threw over something else.
        const std::optional<VisitChangeStatus> stillQueued =
            co_await changes.getByLocalId(outcome.changeLocalId);
        outcome.uploaded = !stillQueued;
    }

    // Must follow the node assignment above, since the links are looked up from the visit's new
    // node.
    outcome.nextLinks = co_await LinkHeads::at(visit.categoryId.value_or(-1),
                                               visit.nodeGUID.value_or(QString()), TextClip::rowHead);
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
