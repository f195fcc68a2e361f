#pragma once
#include "core/async_lock.h"

#include <QCoro/QCoroTask>
#include <memory>
#include <type_traits>

namespace detail {
template <typename> struct TaskResult;
template <typename T> struct TaskResult<QCoro::Task<T>> {
    using type = T;
};
} // namespace detail

// Serial task queue: the tasks of one queue run strictly one after another, in the order of
// their enqueue calls. A failing task fails only its own result.
class DatabaseQueue {
public:
    DatabaseQueue() : _lock(std::make_shared<AsyncLock>()) {}

    // task: a callable returning QCoro::Task<T>. The returned task completes with its result or
    // error once it has run; the call itself never waits.
    template <typename F>
    auto enqueue(F task) -> QCoro::Task<typename detail::TaskResult<std::invoke_result_t<F&>>::type> {
        // The lock outlives the queue's owner while tasks are still in flight.
        auto lock = _lock;
        co_await lock->lock();
        Release release{lock.get()};
        co_return co_await task();
    }

private:
    struct Release {
        AsyncLock* lock;
        ~Release() { lock->unlock(); }
    };
    std::shared_ptr<AsyncLock> _lock;
};
