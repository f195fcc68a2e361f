#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <thread>
#include <vector>

#include "core/event_loop_post.h"
#include "support/test_util.h"

// Work posted from other threads runs on the event loop's thread, each thread's in the order it
// posted, and sees what its thread wrote before posting.
TEST(EventLoopPost, WorkFromOtherThreadsRunsOnTheEventLoopInOrder) {
    constexpr int perThread = 200;
    std::vector<std::vector<int>> seen(2);
    std::vector<std::vector<int>> written(2, std::vector<int>(perThread));
    bool allOnLoop = true;
    int ran = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                written[t][i] = i * 3 + t;
                EventLoop::post([&, t, i] {
                    allOnLoop = allOnLoop && QThread::currentThread() == qApp->thread();
                    seen[t].push_back(written[t][i]);
                    ++ran;
                });
            }
        });
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(waitUntil([&] { return ran == 2 * perThread; }));
    EXPECT_TRUE(allOnLoop);
    for (int t = 0; t < 2; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(perThread));
        for (int i = 0; i < perThread; ++i)
            EXPECT_EQ(seen[t][i], i * 3 + t) << "thread " << t << ", piece " << i;
    }
}
