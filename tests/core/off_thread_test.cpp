#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <stdexcept>
#include <vector>

#include "core/off_thread.h"
#include "support/test_util.h"

// Work handed to the pool runs off the window's thread on what was written before it was handed
// over; its value, or what it raised, comes back on the window's thread.
TEST(OffThreadTest, WorkRunsOnThePoolAndItsResultComesBackOnTheWindow) {
    constexpr int jobs = 64;
    std::vector<std::vector<int>> inputs(jobs);
    std::vector<int> sums(jobs, -1);
    int resumedOffWindow = 0, ranOnWindow = 0, finished = 0;
    auto one = [&](int i) -> QCoro::Task<> {
        inputs[i].assign(1000, i); // written before the hand-over, read by the work
        const std::vector<int>* in = &inputs[i];
        auto work = [in, &ranOnWindow] {
            if (QThread::currentThread() == qApp->thread())
                ++ranOnWindow;
            int sum = 0;
            for (int v : *in)
                sum += v;
            return sum;
        };
        sums[i] = co_await OffThread::run(std::move(work));
        if (QThread::currentThread() != qApp->thread())
            ++resumedOffWindow;
        ++finished;
    };
    std::vector<QCoro::Task<>> running;
    for (int i = 0; i < jobs; ++i)
        running.push_back(one(i));
    ASSERT_TRUE(waitUntil([&] { return finished == jobs; }));
    EXPECT_EQ(ranOnWindow, 0);
    EXPECT_EQ(resumedOffWindow, 0);
    for (int i = 0; i < jobs; ++i)
        EXPECT_EQ(sums[i], i * 1000) << "job " << i;

    auto failing = [] {
        throw std::runtime_error("no se pudo");
        return 0;
    };
    EXPECT_THROW(runTask(OffThread::run(std::move(failing))), std::runtime_error);
}
