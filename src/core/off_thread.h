#pragma once
// Work that would hold the window (decoding a large picture, parsing a large text) run on Qt's
// thread pool while the calling coroutine waits; it resumes on the window's thread, from the event
// loop, with the result or the exception the work raised. The work must touch nothing the window's
// thread uses meanwhile: it gets copies, and gives back a value.
#include "core/event_loop_post.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace OffThread {
namespace detail {
// Hands the job to Qt's thread pool under a lock of this program's own: whatever the calling
// thread wrote before is seen written by the job, to ThreadSanitizer as well (the pool's own
// hand-over is in a library it cannot see).
void start(std::function<void()> job);

template <typename R> struct Outcome {
    std::optional<R> value;
    std::exception_ptr error;
};

template <typename F, typename R> struct Awaiter {
    F work;
    std::shared_ptr<Outcome<R>> outcome;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        start([work = std::move(work), outcome = outcome, waiting]() mutable {
            try {
                outcome->value.emplace(work());
            } catch (...) {
                outcome->error = std::current_exception();
            }
            // Handed over under a lock of our own: the outcome written here is seen there.
            EventLoop::post([waiting] { waiting.resume(); });
        });
    }
    void await_resume() const noexcept {}
};
} // namespace detail

// The value `work()` returns, computed on a pool thread.
template <typename F> QCoro::Task<std::invoke_result_t<F>> run(F work) {
    using R = std::invoke_result_t<F>;
    auto outcome = std::make_shared<detail::Outcome<R>>();
    detail::Awaiter<F, R> done{std::move(work),
                               outcome}; // named: g++ 12 destroys a temporary in co_await twice
    co_await done;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->value);
}
} // namespace OffThread
