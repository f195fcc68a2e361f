#include "store/write_turn.h"

#include "core/event_loop_post.h"
#include "store/sqlite_db.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    long long holder = 0; // the ticket that holds the turn off the window's thread
    bool windowHolds = false;
    bool handingToWindow = false; // given to the window, its waiters about to be resumed
    bool releasePosted = false;
    long long nextTicket = 1;
    std::deque<long long> queue; // off the window's thread, in the order they asked
    std::vector<std::coroutine_handle<>> windowWaiters;
    long long longestHoldNs = 0;

    bool free() const { return holder == 0 && !windowHolds && !handingToWindow; }
};

State& state() {
    static State s;
    return s;
}

// The turns this thread holds (a thread that asks again while it holds one gets it at once).
thread_local int heldHere = 0;

bool onWindowThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void resumeWindowWaiters();

// The turn is free: it goes to the window if it waits, else to the first in line.
void handOverLocked(State& s) {
    if (!s.free())
        return;
    if (!s.windowWaiters.empty()) {
        s.handingToWindow = true;
        EventLoop::post(&resumeWindowWaiters);
        return;
    }
    if (!s.queue.empty()) {
        s.holder = s.queue.front();
        s.queue.pop_front();
        s.changed.notify_all();
    }
}

void releaseAtNextTurnLocked(State& s) {
    if (s.releasePosted)
        return;
    s.releasePosted = true;
    EventLoop::post([] {
        State& st = state();
        std::lock_guard lock(st.mutex);
        st.releasePosted = false;
        if (st.windowHolds) {
            st.windowHolds = false;
            handOverLocked(st);
        }
    });
}

void takeForWindowLocked(State& s) {
    s.windowHolds = true;
    releaseAtNextTurnLocked(s);
}

// On the window's thread: the turn was handed to the window; its waiters go on in it.
void resumeWindowWaiters() {
    State& s = state();
    std::vector<std::coroutine_handle<>> waiters;
    {
        std::lock_guard lock(s.mutex);
        s.handingToWindow = false;
        takeForWindowLocked(s);
        waiters.swap(s.windowWaiters);
    }
    for (auto h : waiters)
        h.resume();
}

} // namespace

WriteTurn::Hold& WriteTurn::Hold::operator=(Hold&& o) noexcept {
    if (this != &o) {
        release();
        _ticket = o._ticket;
        _sinceNs = o._sinceNs;
        o._ticket = 0;
    }
    return *this;
}

void WriteTurn::Hold::release() {
    if (_ticket == 0)
        return;
    const long long ticket = std::exchange(_ticket, 0);
    --heldHere;
    if (ticket < 0)
        return; // the outer hold hands the turn on
    State& s = state();
    const long long held = sql::steadyNs() - _sinceNs;
    std::lock_guard lock(s.mutex);
    s.longestHoldNs = std::max(s.longestHoldNs, held);
    if (s.holder == ticket) {
        s.holder = 0;
        handOverLocked(s);
    }
}

WriteTurn::Hold WriteTurn::take() {
    if (onWindowThread())
        return Hold();
    if (heldHere > 0) {
        ++heldHere;
        return Hold(-1, sql::steadyNs());
    }
    State& s = state();
    std::unique_lock lock(s.mutex);
    const long long ticket = s.nextTicket++;
    if (s.free() && s.windowWaiters.empty() && s.queue.empty()) {
        s.holder = ticket;
    } else {
        s.queue.push_back(ticket);
        s.changed.wait(lock, [&] { return s.holder == ticket; });
    }
    ++heldHere;
    return Hold(ticket, sql::steadyNs());
}

bool WriteTurn::WindowAwaiter::await_ready() const {
    if (!onWindowThread())
        return true;
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.windowHolds)
        return true;
    if (!s.free() || !s.windowWaiters.empty())
        return false;
    takeForWindowLocked(s);
    return true;
}

bool WriteTurn::WindowAwaiter::await_suspend(std::coroutine_handle<> h) const {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.windowHolds || (s.free() && s.windowWaiters.empty())) {
        takeForWindowLocked(s);
        return false; // the turn came between the two looks
    }
    s.windowWaiters.push_back(h);
    return true; // handed the turn when its holder ends (or being handed it now)
}

void WriteTurn::releaseWindow() {
    if (!onWindowThread())
        return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.windowHolds) {
        s.windowHolds = false;
        handOverLocked(s);
    }
}

void WriteTurn::join(std::thread& thread, const std::atomic<bool>& ended) {
    if (onWindowThread()) {
        while (!ended.load()) {
            releaseWindow();
            EventLoop::runPendingAtExit();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    thread.join();
}

int WriteTurn::backgroundHolds() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.holder != 0 ? 1 : 0;
}

int WriteTurn::waiting() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return int(s.queue.size());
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

bool WriteTurn::windowWaits() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return !s.windowWaiters.empty();
}
