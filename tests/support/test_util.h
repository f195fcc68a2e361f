#pragma once
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtGlobal>
#include <ctime>
#include <exception>
#include <functional>
#include <optional>

#include "core/debug_log.h"
#include "store/store_writer.h"

namespace detail {
// QCoro's own waitFor never returns when the task fails; this one carries the error out.
template <typename T>
QCoro::Task<> captureOutcome(QCoro::Task<T> task, std::optional<T>& result, std::exception_ptr& error,
                             bool& done) {
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}
inline QCoro::Task<> captureOutcome(QCoro::Task<> task, std::exception_ptr& error, bool& done) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

inline void spinUntil(const bool& done) {
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
} // namespace detail

// Runs a task to its end on the event loop and returns its result (rethrowing its error).
template <typename T> T runTask(QCoro::Task<T>&& task) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::captureOutcome(std::move(task), result, error, done);
    detail::spinUntil(done);
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}
inline void runTask(QCoro::Task<>&& task) {
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::captureOutcome(std::move(task), error, done);
    detail::spinUntil(done);
    if (error)
        std::rethrow_exception(error);
}

// Field states are committed off the UI thread: a raw read of formFields waits for them first.
inline void waitForStoreWrites() {
    runTask(StoreWriter::drained());
}

// Spins the event loop until the condition holds or the time runs out; returns the condition.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Captures the debug log for the lifetime of the object.
class LogCapture {
public:
    LogCapture() {
        DebugLog::setSink([this](const QString& l) { lines << l; });
    }
    ~LogCapture() { DebugLog::setSink({}); }
    bool contains(const QString& text) const {
        for (const auto& l : lines)
            if (l.contains(text))
                return true;
        return false;
    }
    QString all() const { return lines.join(QLatin1Char('\n')); }
    QStringList lines;
};

// The process's local time zone for the lifetime of the object (TZ, re-read at once); the zone
// before it comes back at the end.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) : _had(qEnvironmentVariableIsSet("TZ")), _old(qgetenv("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone() {
        if (_had)
            qputenv("TZ", _old);
        else
            qunsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool _had;
    QByteArray _old;
};

// How long this thread has waited for a processor, in all (ms): a loaded machine's time, not ours.
inline qint64 runQueueMs() {
    QFile f(QStringLiteral("/proc/thread-self/schedstat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().split(' ').value(1).toLongLong() / 1'000'000;
}

// The longest time the window's event loop went without a turn while it was watched, less this
// thread's waits for a processor.
class TurnWatch {
public:
    TurnWatch() {
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        _longest = 0;
        _clock.start();
        _last = 0;
        _queued = runQueueMs();
        _timer.start();
    }
    qint64 stop() {
        tick();
        _timer.stop();
        return _longest;
    }

private:
    void tick() {
        const qint64 now = _clock.elapsed();
        const qint64 queued = runQueueMs();
        _longest = qMax(_longest, now - _last - (queued - _queued));
        _last = now;
        _queued = queued;
    }
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _queued = 0;
    qint64 _longest = 0;
};
