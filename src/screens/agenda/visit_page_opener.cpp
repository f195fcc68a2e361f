/*
 * Keeps one opener function for the whole process and forwards each request to it.
 */
#include "screens/agenda/visit_page_opener.h"

#include "core/debug_log.h"

namespace {
VisitPageOpener::Open& current() {
    static VisitPageOpener::Open opener;
    return opener;
}
} // namespace

void VisitPageOpener::setOpener(Open open) {
    current() = std::move(open);
}

QCoro::Task<> VisitPageOpener::open(QWidget* host, qint64 posId, qint64 serverId, RefreshAgenda refresh) {
    // Works on a copy, so a setOpener call during the await cannot replace the function while it
    // runs.
    auto opener = current();
    if (!opener) {
        DebugLog::print(QStringLiteral("No visit page is registered"));
        co_return;
    }
    co_await opener(host, posId, serverId, std::move(refresh));
}
