#pragma once
#include "core/guarded.h"
#include "screens/agenda/add_visit_activity.h"
#include "sync/socket_communication.h"

#include <QPointer>

namespace ActivityTab {
// Hooks a tab of the new activity screen up: the screen's upload runs the tab's addVisit while the
// tab lives, and an agenda push reloads the tab's lists once its set-up is over.
template <class Tab>
void hookUp(Tab* tab, const AddVisitActivity::Register& registerSave, QCoro::Task<> (Tab::*refreshLists)()) {
    QPointer<Tab> self(tab);
    if (registerSave)
        registerSave([self]() -> QCoro::Task<bool> {
            if (!self)
                co_return false;
            co_return co_await self->addVisit();
        });
    SocketCommunication::agendaRefreshStream().listen(
        [tab, refreshLists](const VisitNotification&) {
            if (!tab->isLoading())
                Guarded::start((tab->*refreshLists)(), QStringLiteral("new activity refresh"));
        },
        tab);
}
} // namespace ActivityTab
