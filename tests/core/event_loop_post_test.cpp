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

// Work handed to another thread's event loop runs there in order and sees what the window wrote
// before handing it over; `run` returns once its work has run, and on the object's own thread it
// runs the work at once instead of waiting for itself.
TEST(ThreadWorkTest, WorkHandedToAThreadRunsThereInOrderAndRunWaitsForIt) {
    QThread thread;
    thread.start();
    auto* work = new ThreadWork;
    work->moveToThread(&thread);
    constexpr int pieces = 200;
    std::vector<int> written(pieces), seen;
    bool allThere = true;
    for (int i = 0; i < pieces; ++i) {
        written[i] = i * 7;
        work->post([&, i] {
            allThere = allThere && QThread::currentThread() == &thread;
            seen.push_back(written[i]);
        });
    }
    bool nestedRan = false;
    work->run([&] { work->run([&] { nestedRan = true; }); });
    // run() returned: every piece posted before it has run, in order.
    EXPECT_TRUE(nestedRan);
    EXPECT_TRUE(allThere);
    ASSERT_EQ(seen.size(), size_t(pieces));
    for (int i = 0; i < pieces; ++i)
        EXPECT_EQ(seen[i], i * 7) << "piece " << i;
    thread.quit();
    thread.wait();
    delete work;
}
