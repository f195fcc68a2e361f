#include "store/write_turn.h"

#include "core/event_loop_post.h"
#include "store/sqlite_db.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int backgroundHolds = 0;
    bool windowHolds = false;
    bool releasePosted = false;
    bool handingToWindow = false; // the window's waiters are being resumed
    long long longestHoldNs = 0;
    std::vector<std::coroutine_handle<>> windowWaiters;

    bool windowWants() const { return windowHolds || handingToWindow || !windowWaiters.empty(); }
};

State& state() {
    static State s;
    return s;
}

bool onWindowThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void releaseAtNextTurn(State& s) {
    if (s.releasePosted)
        return;
    s.releasePosted = true;
    EventLoop::post([] {
        State& st = state();
        {
            std::lock_guard lock(st.mutex);
            st.releasePosted = false;
            st.windowHolds = false;
        }
        st.changed.notify_all();
    });
}

// On the window's thread: the waiters get the turn, unless a writer took one meanwhile (it hands
// the turn over again when it ends).
void resumeWindowWaiters() {
    State& s = state();
    std::vector<std::coroutine_handle<>> waiters;
    {
        std::lock_guard lock(s.mutex);
        s.handingToWindow = false;
        if (s.backgroundHolds > 0)
            return;
        s.windowHolds = true;
        releaseAtNextTurn(s);
        waiters.swap(s.windowWaiters);
    }
    for (auto h : waiters)
        h.resume();
}

} // namespace

WriteTurn::Hold& WriteTurn::Hold::operator=(Hold&& o) noexcept {
    if (this != &o) {
        release();
        _held = o._held;
        _sinceNs = o._sinceNs;
        o._held = false;
    }
    return *this;
}

void WriteTurn::Hold::release() {
    if (!_held)
        return;
    _held = false;
    State& s = state();
    const long long held = sql::steadyNs() - _sinceNs;
    {
        std::lock_guard lock(s.mutex);
        s.longestHoldNs = std::max(s.longestHoldNs, held);
        if (--s.backgroundHolds == 0 && !s.windowWaiters.empty() && !s.handingToWindow) {
            s.handingToWindow = true;
            EventLoop::post(&resumeWindowWaiters);
        }
    }
    s.changed.notify_all();
}

WriteTurn::Hold WriteTurn::take(int patienceMs) {
    if (onWindowThread())
        return Hold();
    State& s = state();
    std::unique_lock lock(s.mutex);
    s.changed.wait_for(lock, std::chrono::milliseconds(patienceMs), [&s] { return !s.windowWants(); });
    ++s.backgroundHolds;
    return Hold(true, sql::steadyNs());
}

bool WriteTurn::WindowAwaiter::await_ready() const {
    if (!onWindowThread())
        return true;
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.windowHolds)
        return true;
    if (s.backgroundHolds > 0 || s.handingToWindow || !s.windowWaiters.empty())
        return false;
    s.windowHolds = true;
    releaseAtNextTurn(s);
    return true;
}

bool WriteTurn::WindowAwaiter::await_suspend(std::coroutine_handle<> h) const {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.windowHolds || (s.backgroundHolds == 0 && !s.handingToWindow && s.windowWaiters.empty())) {
        s.windowHolds = true;
        releaseAtNextTurn(s);
        return false; // the turn came between the two looks
    }
    s.windowWaiters.push_back(h);
    if (s.backgroundHolds == 0 && !s.handingToWindow) {
        s.handingToWindow = true;
        EventLoop::post(&resumeWindowWaiters);
    }
    return true;
}

void WriteTurn::releaseWindow() {
    if (!onWindowThread())
        return;
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.windowHolds = false;
    }
    s.changed.notify_all();
}

int WriteTurn::backgroundHolds() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.backgroundHolds;
}

long long WriteTurn::longestHoldNs() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.longestHoldNs;
}

void WriteTurn::resetLongestHold() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.longestHoldNs = 0;
}

bool WriteTurn::windowHolds() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.windowHolds;
}
