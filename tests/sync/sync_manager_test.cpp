// The periodic and manual visit synchronisation: one run at a time, against the stand-in server.
#include <gtest/gtest.h>

#include <QTimer>

#include "records/visit.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/visit_fixture.h"
#include "sync/sync_manager.h"

namespace {

const QString addVisit = QStringLiteral("UploadEntityCompressed:addVisitV2");

// Each test starts with visit -7 stored as waiting (pendingToSend 1, syncStatus 0) and with a
// change recorded for it. A run that gets as far as sending therefore makes an addVisit request,
// and the tests count those requests to tell which runs did.
class SyncManagerTest : public VisitServerFixture {
protected:
    void SetUp() override {
        VisitServerFixture::SetUp();
        Visit v = serverVisit(-7, "05/13/2024 08:00");
        v.pendingToSend = 1;
        v.syncStatus = 0;
        v.createdOffline = 1;
        store(v);
        addChange(-7);
    }
};

TEST_F(SyncManagerTest, TimerTicksEveryFiveMinutesFromTheStart) {
    SyncManager& manager = SyncManager::instance();
    manager.startPeriodicSync();
    const auto timers = manager.findChildren<QTimer*>();
    // ASSERT, since first() below needs a non-empty list. The interval is in milliseconds: 5 * 60
    // * 1000 = 300000.
    ASSERT_EQ(timers.size(), 1);
    EXPECT_TRUE(timers.first()->isActive());
    EXPECT_FALSE(timers.first()->isSingleShot());
    EXPECT_EQ(timers.first()->interval(), 300000);
    EXPECT_FALSE(manager.isSyncing()); // nothing runs at the call itself
    EXPECT_TRUE(server.requests(addVisit).isEmpty());
}

TEST_F(SyncManagerTest, OneRunAtATime) {
    SyncManager& manager = SyncManager::instance();
    // The 400 ms delay keeps the first upload unanswered, so the two calls below meet a run still
    // in progress.
    server.misbehave(addVisit, "slow", {{"delayMs", 400}});
    std::optional<bool> manualResult;
    // The coroutine reaches manager and manualResult through the closure, so the lambda is a named
    // local that outlives the run. The optional stays empty until the run ends, which tells "not
    // finished" from "finished with false".
    auto manual = [&]() -> QCoro::Task<> { manualResult = co_await manager.manualSync(); };
    auto running = manual();
    ASSERT_TRUE(waitUntil([&] { return server.requests(addVisit).size() == 1; }));
    EXPECT_TRUE(manager.isSyncing());

    runTask(manager.syncIfPossible());           // a tick while busy is dropped
    EXPECT_FALSE(runTask(manager.manualSync())); // a second manual request is refused
    ASSERT_TRUE(waitUntil([&] { return manualResult.has_value(); }));
    EXPECT_TRUE(*manualResult);
    EXPECT_FALSE(manager.isSyncing());
    // Still one request after the run has ended: neither the dropped tick nor the refused call was
    // kept for later.
    EXPECT_EQ(server.requests(addVisit).size(), 1);
    EXPECT_TRUE(server.requests("connectivity").isEmpty()); // the manual run does not test first
}

TEST_F(SyncManagerTest, PeriodicRunNeedsTheServerManualRunDoesNot) {
    SyncManager& manager = SyncManager::instance();
    server.misbehave("connectivity", "status", {{"status", 503}});
    runTask(manager.syncIfPossible());
    EXPECT_FALSE(manager.isSyncing());
    EXPECT_TRUE(server.requests(addVisit).isEmpty());

    EXPECT_TRUE(runTask(manager.manualSync()));
    EXPECT_EQ(server.requests(addVisit).size(), 1);

    server.clearMisbehaviour();
    // The request list is not emptied between runs, so the 2 below is one upload from the manual
    // run and one from the periodic run.
    db->execute("UPDATE visits SET syncStatus = 0, pendingToSend = 1, serverId = -7"); // waiting again
    runTask(manager.syncIfPossible());
    EXPECT_EQ(server.requests(addVisit).size(), 2);
}

TEST_F(SyncManagerTest, FailedRunLeavesTheManagerIdle) {
    SyncManager& manager = SyncManager::instance();
    db->execute("UPDATE visits SET version = 'unreadable'");
    LogCapture log;
    EXPECT_FALSE(runTask(manager.manualSync()));
    EXPECT_TRUE(log.contains("Manual sync error: "));
    EXPECT_FALSE(manager.isSyncing());
    // The same failure leaves the two entry points differently: manualSync logs it and returns
    // false, while syncIfPossible lets the exception reach its caller.
    EXPECT_THROW(runTask(manager.syncIfPossible()), PelmoError);
    EXPECT_FALSE(manager.isSyncing());

    db->execute("UPDATE visits SET version = 0");
    // A busy flag left set by either failure would make this call return false, as in
    // OneRunAtATime.
    EXPECT_TRUE(runTask(manager.manualSync()));
    EXPECT_EQ(server.requests(addVisit).size(), 1);
}

} // namespace
