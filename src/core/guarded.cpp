/*
 * Wraps a coroutine that nobody waits for, so that whatever it throws is caught, turned into text
 * and printed with a stack trace. The terminate handler goes through the same report when an
 * exception is in flight, and then aborts the process.
 */
#include "core/guarded.h"

#include "core/debug_log.h"
#include "core/errors.h"

#include <cstdlib>
#include <execinfo.h>

namespace Guarded {
QString stackTrace() {
    void* frames[64];
    const int n = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, n);
    QString out;
    // Frame 0 is this function, so it is left out; the numbers printed still begin at #0.
    for (int i = 1; i < n && symbols; ++i)
        out += QStringLiteral("#%1 %2\n").arg(i - 1).arg(QString::fromLocal8Bit(symbols[i]));
    std::free(symbols);
    return out;
}

void report(std::exception_ptr error, const QString& what) {
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (...) {
        text = currentErrorText();
    }
    DebugLog::print(
        QStringLiteral("Uncaught error%1: %2").arg(what.isEmpty() ? QString() : " in " + what, text));
    DebugLog::printLong(stackTrace());
}

namespace {
// Both parameters are taken by value to live in the coroutine's frame: start may return before the
// task has finished.
QCoro::Task<> run(QCoro::Task<> task, QString what) {
    try {
        co_await std::move(task);
    } catch (...) {
        report(std::current_exception(), what);
    }
}
} // namespace

void start(QCoro::Task<> task, const QString& what) {
    (void)run(std::move(task), what);
}

void install() {
    static bool done = false;
    if (done)
        return;
    done = true;
    std::set_terminate([] {
        if (auto e = std::current_exception())
            report(e, QStringLiteral("terminate"));
        else
            DebugLog::print(QStringLiteral("Terminated without an exception\n") + stackTrace());
        std::abort();
    });
}
} // namespace Guarded
