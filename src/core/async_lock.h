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

// At most `count` holders at once, on the event loop; the others wait, resumed in arrival order
// from the event loop. What a waiter keeps meanwhile is its own coroutine frame only.
class AsyncSlots {
public:
    explicit AsyncSlots(int count) : _free(count) {}
    AsyncSlots(const AsyncSlots&) = delete;
    AsyncSlots& operator=(const AsyncSlots&) = delete;

    // A slot held until it is destroyed.
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& o) noexcept : _slots(o._slots) { o._slots = nullptr; }
        Slot& operator=(Slot&& o) noexcept {
            if (this != &o) {
                if (_slots)
                    _slots->release();
                _slots = o._slots;
                o._slots = nullptr;
            }
            return *this;
        }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() {
            if (_slots)
                _slots->release();
        }

    private:
        friend class AsyncSlots;
        explicit Slot(AsyncSlots* pool) : _slots(pool) {}
        AsyncSlots* _slots = nullptr;
    };

    struct Awaiter {
        AsyncSlots* pool;
        bool await_ready() const noexcept {
            if (pool->_free > 0) {
                --pool->_free;
                return true;
            }
            return false;
        }
        void await_suspend(std::coroutine_handle<> h) { pool->_waiters.push_back(h); }
        Slot await_resume() const noexcept { return Slot(pool); }
    };
    // `Slot slot = co_await pool.take();`
    Awaiter take() { return Awaiter{this}; }

    int free() const { return _free; }
    int waiting() const { return int(_waiters.size()); }

private:
    void release();
    int _free;
    std::deque<std::coroutine_handle<>> _waiters;
};
