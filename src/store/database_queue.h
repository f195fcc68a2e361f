#pragma once
#include "core/async_lock.h"

#include <QCoro/QCoroTask>
#include <memory>
#include <type_traits>

namespace detail {
template <typename> struct TaskResult;
template <typename T> struct TaskResult<QCoro::Task<T>> { using type = T; };
} // namespace detail

// Serial task queue: the tasks of one queue run strictly one after another, in the order of
// their enqueue calls. A failing task fails only its own result.
class DatabaseQueue {
public:
    DatabaseQueue() : _lock(std::make_shared<AsyncLock>()) {}

    // task: a callable returning QCoro::Task<T>. The returned task completes with its result or
    // error once it has run; the call itself never waits.
    //
    // g++ 12 destroys a lambda twice when it is written inside a co_await expression and captures
    // anything with a destructor (a QString, a QPointer...). Such a lambda must be named first:
    //     auto write = [id, text]() -> QCoro::Task<int> { ... };
    //     co_await queue.enqueue(write);
    // Lambdas that capture only references or pointers may be written in place, and so may any
    // lambda in a plain (non-coroutine) function that returns the queued task.
    template <typename F, typename Fn = std::remove_cvref_t<F>>
    auto enqueue(F&& task) -> QCoro::Task<typename detail::TaskResult<std::invoke_result_t<Fn&>>::type> {
        return run(_lock, Fn(std::forward<F>(task)));
    }

private:
    template <typename Fn>
    static auto run(std::shared_ptr<AsyncLock> lock, Fn task)
        -> QCoro::Task<typename detail::TaskResult<std::invoke_result_t<Fn&>>::type> {
        // The lock outlives the queue's owner while tasks are still in flight.
        auto guard = co_await AsyncLockGuard::take(*lock);
        co_return co_await task();
    }

    std::shared_ptr<AsyncLock> _lock;
};
