#pragma once
#include <QCoro/QCoroTask>
#include <coroutine>
#include <deque>

// A plain (non-reentrant) asynchronous lock on the event loop: waiters are resumed in arrival
// order, each from the event loop so that a long chain never grows the stack.
class AsyncLock {
public:
    struct Awaiter {
        AsyncLock* lock;
        bool await_ready() const noexcept {
            if (!lock->_held) {
                lock->_held = true;
                return true;
            }
            return false;
        }
        void await_suspend(std::coroutine_handle<> h) { lock->_waiters.push_back(h); }
        void await_resume() const noexcept {}
    };

    Awaiter lock() { return Awaiter{this}; }
    void unlock();
    bool isLocked() const { return _held; }

private:
    bool _held = false;
    std::deque<std::coroutine_handle<>> _waiters;
};

// Holds an AsyncLock for a scope: `auto guard = co_await AsyncLockGuard::take(lock);`
class AsyncLockGuard {
public:
    explicit AsyncLockGuard(AsyncLock* lock) : _lock(lock) {}
    AsyncLockGuard(AsyncLockGuard&& o) noexcept : _lock(o._lock) { o._lock = nullptr; }
    AsyncLockGuard(const AsyncLockGuard&) = delete;
    ~AsyncLockGuard() {
        if (_lock)
            _lock->unlock();
    }
    static QCoro::Task<AsyncLockGuard> take(AsyncLock& lock) {
        co_await lock.lock();
        co_return AsyncLockGuard(&lock);
    }

private:
    AsyncLock* _lock;
};
