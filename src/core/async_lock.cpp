#include "core/async_lock.h"

#include "core/event_loop_post.h"

void AsyncLock::unlock() {
    if (_waiters.empty()) {
        _held = false;
        return;
    }
    // Ownership passes straight to the next waiter, resumed from the event loop (or at the
    // program's end, when the loop no longer turns, by EventLoop::runPendingAtExit).
    auto next = _waiters.front();
    _waiters.pop_front();
    EventLoop::post([next] { next.resume(); });
}

void AsyncSlots::release() {
    if (_waiters.empty()) {
        ++_free;
        return;
    }
    // The slot passes straight to the next waiter, as AsyncLock's ownership does.
    auto next = _waiters.front();
    _waiters.pop_front();
    EventLoop::post([next] { next.resume(); });
}
