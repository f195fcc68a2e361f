#pragma once
// Waiting in a coroutine for the next emission of a signal.
//
// QCoro's own signal awaiter delivers through a queued call that captures the awaiter; a signal
// emitted twice before that call runs reaches an awaiter that is already gone. This one resumes
// exactly once: on the signal, when the sender is destroyed, or when the time limit passes, and
// always from the event loop rather than from inside the emitter.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>

namespace signal_wait_detail {

struct State {
    std::coroutine_handle<> waiting;
    QMetaObject::Connection signal;
    QMetaObject::Connection destroyed;
    std::unique_ptr<QTimer> timer;
    bool done = false;
    bool fired = false;

    // Called from inside the sender's emission: a connection dropped there is only marked, and Qt
    // frees its slot (and the state it holds) on whichever thread next touches the sender's
    // connections, a network reply's worker thread among them. So the connections are dropped from
    // the event loop, on this thread, where Qt frees them at once.
    void finish(bool bySignal) {
        if (done)
            return;
        done = true;
        fired = bySignal;
        if (timer)
            timer->stop();
        QTimer::singleShot(0, [h = waiting, signal = signal, destroyed = destroyed] {
            QObject::disconnect(signal);
            QObject::disconnect(destroyed);
            h.resume();
        });
    }
};

template <typename T, typename Signal> struct Awaiter {
    T* sender;
    Signal sig;
    std::chrono::milliseconds timeout;
    std::shared_ptr<State> state = std::make_shared<State>();

    bool await_ready() const noexcept { return sender == nullptr; }
    void await_suspend(std::coroutine_handle<> h) {
        state->waiting = h;
        auto s = state;
        // Takes none of the signal's arguments: a queued private signal delivers its tag as null.
        state->signal = QObject::connect(sender, sig, sender, [s] { s->finish(true); });
        state->destroyed = QObject::connect(sender, &QObject::destroyed, [s] { s->finish(false); });
        if (timeout.count() >= 0) {
            state->timer = std::make_unique<QTimer>();
            state->timer->setSingleShot(true);
            // The timer belongs to the state, so a plain pointer cannot outlive it.
            QObject::connect(state->timer.get(), &QTimer::timeout,
                             [raw = state.get()] { raw->finish(false); });
            state->timer->start(timeout);
        }
    }
    bool await_resume() const noexcept { return state->fired; }
};

} // namespace signal_wait_detail

// True when the signal came; false when the sender was gone or destroyed, or the time ran out.
template <typename T, typename Signal>
QCoro::Task<bool> nextSignal(T* sender, Signal signal,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(-1)) {
    // Named, not a temporary of the co_await: g++ 12 destroys those twice.
    signal_wait_detail::Awaiter<T, Signal> awaiter{sender, signal, timeout};
    co_return co_await awaiter;
}
