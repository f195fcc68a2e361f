/*
 * Runs the upload of pending visits, one run at a time, from a timer or on request. Both entry
 * points test and set _isSyncing before their first co_await, so on one thread a second run cannot
 * slip in between. The periodic path tests connectivity first and lets errors through; the manual
 * path turns them into false.
 */
#include "sync/sync_manager.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "records/visit.h"

#include <QCoreApplication>
#include <QTimer>

SyncManager& SyncManager::instance() {
    static SyncManager* manager = new SyncManager(); // lives as long as the program
    return *manager;
}

void SyncManager::startPeriodicSync() {
    if (_timer)
        return;
    _timer = new QTimer(this);
    _timer->setInterval(periodMs);
    connect(_timer, &QTimer::timeout, this,
            [this] { Guarded::start(syncIfPossible(), QStringLiteral("periodic synchronisation")); });
    _timer->start();
}

namespace {
// Clears the flag on co_return and on an exception alike; without it one failed run would block
// the later ones.
struct Idle {
    bool* flag;
    ~Idle() { *flag = false; }
};
} // namespace

QCoro::Task<> SyncManager::syncIfPossible() {
    if (_isSyncing)
        co_return;
    _isSyncing = true;
    Idle idle{&_isSyncing};
    VisitDatabaseHandler handler;
    const bool connected = co_await handler.checkConnectivity();
    if (!connected)
        co_return;
    Visit::beginUploadRound();
    co_await Visit::syncAllPendingVisits();
}

QCoro::Task<bool> SyncManager::manualSync() {
    if (_isSyncing)
        co_return false;
    _isSyncing = true;
    Idle idle{&_isSyncing};
    Visit::beginUploadRound();
    try {
        co_await Visit::syncAllPendingVisits();
        co_return true;
    } catch (...) {
        DebugLog::print(QStringLiteral("Manual sync error: ") + currentErrorText());
        co_return false;
    }
}
