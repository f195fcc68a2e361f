/*
 * Checks how overlapping calls share runs, using a body that sleeps so that calls arrive while it
 * is under way. A call to an idle runner starts run 1 at once, and calls made during it all wait
 * for run 2. Results and failures stay with the run a caller was given.
 */
#include <gtest/gtest.h>

#include <QCoroTimer>
#include <chrono>

#include "core/coalesced_run.h"
#include "core/errors.h"
#include "support/test_util.h"

namespace {
QCoro::Task<> collect(CoalescedRun<int>& run, QList<int>& results) {
    results << co_await run.run();
}
} // namespace

TEST(CoalescedRun, NeverRunsBesideItselfAndCallersGetALaterResult) {
    int running = 0;
    int maxRunning = 0;
    int value = 0;
    CoalescedRun<int> run([&]() -> QCoro::Task<int> {
        ++running;
        maxRunning = std::max(maxRunning, running);
        const int mine = ++value;
        co_await QCoro::sleepFor(std::chrono::milliseconds(30));
        --running;
        co_return mine;
    });
    QList<int> results;
    // One call starts a run; the four made while it runs share the one run after it.
    for (int i = 0; i < 5; ++i)
        collect(run, results);
    ASSERT_TRUE(waitUntil([&] { return results.size() == 5; }));
    EXPECT_EQ(maxRunning, 1);
    EXPECT_EQ(run.runsStarted(), 2);
    EXPECT_EQ(results, QList<int>({1, 2, 2, 2, 2}));
    EXPECT_FALSE(run.isRunning());
    // Idle again: the next call starts a fresh run.
    EXPECT_EQ(runTask(run.run()), 3);
}

TEST(CoalescedRun, AFailureReachesTheCallersOfThatRunOnly) {
    int calls = 0;
    CoalescedRun<void> run([&]() -> QCoro::Task<> {
        ++calls;
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        // Read after the sleep, yet still 1 in the first run: the second run adds to the count
        // only once the first has ended, so just the first caller gets the error.
        if (calls == 1)
            throw PelmoError("first run failed");
    });
    auto first = run.run();
    auto second = run.run();
    EXPECT_THROW(runTask(std::move(first)), PelmoError);
    EXPECT_NO_THROW(runTask(std::move(second)));
    EXPECT_EQ(calls, 2);
}
