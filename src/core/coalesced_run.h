#pragma once
#include "core/guarded.h"

#include <QCoro/QCoroTask>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Runs a job so that it never overlaps with itself. A call while the job runs does not start a
// second one beside it: it waits for one more run that starts when the current one ends (calls
// made meanwhile share that run), so every caller gets a result taken after its call.
template <typename T> class CoalescedRun {
public:
    explicit CoalescedRun(std::function<QCoro::Task<T>()> job)
        : _state(std::make_shared<State>(std::move(job))) {}

    QCoro::Task<T> run() {
        auto state = _state;
        std::shared_ptr<Round> round;
        if (!state->current) {
            state->current = round = std::make_shared<Round>();
            if (!state->driving)
                Guarded::start(drive(state));
        } else {
            if (!state->next)
                state->next = std::make_shared<Round>();
            round = state->next;
        }
        co_await Awaiter{round.get()};
        if (round->error)
            std::rethrow_exception(round->error);
        if constexpr (!std::is_void_v<T>)
            co_return std::move(*round->value);
    }

    bool isRunning() const { return bool(_state->current); }
    int runsStarted() const { return _state->started; }

private:
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct Round {
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };
    struct State {
        explicit State(std::function<QCoro::Task<T>()> j) : job(std::move(j)) {}
        std::function<QCoro::Task<T>()> job;
        std::shared_ptr<Round> current;
        std::shared_ptr<Round> next;
        int started = 0;
        bool driving = false;
    };
    // Holds a plain pointer (the caller's frame keeps the round): g++ 12 destroys a temporary with a
    // destructor twice when it is written inside a co_await expression.
    struct Awaiter {
        Round* round;
        bool await_ready() const noexcept { return round->done; }
        void await_suspend(std::coroutine_handle<> h) { round->waiters.push_back(h); }
        void await_resume() const noexcept {}
    };

    // One driver at a time: a caller resumed below may ask for another run, which this loop takes.
    static QCoro::Task<> drive(std::shared_ptr<State> state) {
        state->driving = true;
        while (state->current) {
            auto round = state->current;
            ++state->started;
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await state->job();
                    round->value = true;
                } else {
                    round->value = co_await state->job();
                }
            } catch (...) {
                round->error = std::current_exception();
            }
            state->current = std::exchange(state->next, nullptr);
            round->done = true;
            auto waiters = std::move(round->waiters);
            for (auto h : waiters)
                h.resume();
        }
        state->driving = false;
    }

    std::shared_ptr<State> _state;
};
