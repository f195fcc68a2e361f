#pragma once
#include <QCoro/QCoroTask>
#include <functional>

class QWidget;

// How the agenda opens a visit's page (and hands it the agenda's reload). The visit page registers
// the real opener at start-up; tests put a fake in its place.
namespace VisitPageOpener {
// Schedules a reload of the agenda's day with a server refresh and returns at once.
using RefreshAgenda = std::function<void()>;
// Pushes the page of the visit `serverId` at point of sale `posId`; ends when the page closes.
using Open =
    std::function<QCoro::Task<>(QWidget* host, qint64 posId, qint64 serverId, RefreshAgenda refresh)>;

void setOpener(Open open);
// Logs and returns at once while no opener is registered.
QCoro::Task<> open(QWidget* host, qint64 posId, qint64 serverId, RefreshAgenda refresh);
} // namespace VisitPageOpener
