#pragma once
#include "records/state_machine.h"
#include "records/visit.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

// Moving a visit along its state machine: the node, the queued status change and the executed
// action are written together, the change is sent when the server answers, and a visit that
// reached a final node is dropped once nothing of it waits to be sent.
namespace VisitStatusChange {

struct Context {
    // The agenda's reload; returns at once.
    std::function<void()> refreshAgenda;
    // The message bar of the page that records the change.
    std::function<void(const QString&)> showMessage;
    // The same bar for a refused permission, with the action that opens the settings.
    std::function<void(const QString&)> showSettingsMessage;
};

struct Outcome {
    // False when nothing was written (no target node, or the write failed).
    bool recorded = false;
    // The server has the change (it is no longer queued).
    bool uploaded = false;
    // The actions offered from the new node; empty at a final node.
    QList<StateMachineLink> nextLinks;
    // The closing message ("fue ejecutada satisfactoriamente." or "fue guardada ...").
    QString message;
    // The localId of the queued change.
    qint64 changeLocalId = -1;
};

// The node the link leads to: "StartLink" and "SelfLink" -> nodeGUID, "Link" -> nodeBGUID.
QString targetNodeGuid(const StateMachineLink& link);

// Records the change of `visit` (which takes the new node) for the action `link`.
QCoro::Task<Outcome> send(Visit& visit, StateMachineLink link, Context context);

} // namespace VisitStatusChange
