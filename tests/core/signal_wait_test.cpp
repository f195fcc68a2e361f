#include <gtest/gtest.h>

#include "core/signal_wait.h"
#include "support/test_util.h"

#include <QTimer>

namespace {
// Any QObject emits objectNameChanged when its name changes.
using Emitter = QObject;
constexpr auto happened = &QObject::objectNameChanged;
} // namespace

// A signal emitted twice before the waiting coroutine runs again resumes it once; a destroyed
// sender and a passed time limit end the wait with false.
TEST(SignalWait, ResumesOnceOnTheSignalAndEndsOnDestructionOrTimeLimit) {
    Emitter emitter;
    int resumed = 0;
    bool fired = false;
    auto wait = [&]() -> QCoro::Task<> {
        fired = co_await nextSignal(&emitter, happened);
        ++resumed;
    };
    auto first = wait();
    emitter.setObjectName("1");
    emitter.setObjectName("2");
    ASSERT_TRUE(waitUntil([&] { return resumed == 1; }));
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(resumed, 1);
    EXPECT_TRUE(fired);

    auto* doomed = new Emitter;
    bool destroyedResult = true;
    auto onDoomed = [&]() -> QCoro::Task<> { destroyedResult = co_await nextSignal(doomed, happened); };
    auto second = onDoomed();
    delete doomed;
    ASSERT_TRUE(waitUntil([&] { return !destroyedResult; }));

    bool timedResult = true;
    bool timedDone = false;
    auto timed = [&]() -> QCoro::Task<> {
        timedResult = co_await nextSignal(&emitter, happened, std::chrono::milliseconds(20));
        timedDone = true;
    };
    auto third = timed();
    ASSERT_TRUE(waitUntil([&] { return timedDone; }));
    EXPECT_FALSE(timedResult);
    emitter.setObjectName("3"); // after the time limit: nothing waits any more
    waitUntil([] { return false; }, 50);
}
