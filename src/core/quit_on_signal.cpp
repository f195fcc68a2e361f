#include "core/quit_on_signal.h"

#include "core/debug_log.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {
// A signal handler may only write to a pipe and set a lock-free atomic; the event loop reads the
// other end.
int pipeEnds[2] = {-1, -1};
std::atomic<int> quitSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The event loop ended by itself (a close, the signal's own quit): exit() then needs nothing.
bool loopEnded = false;
bool announced = false;

void onSignal(int number) {
    quitSignal.store(number);
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
}

// Registered before the store, the writer and the lock exist, so exit() has torn them down (their
// last writes included) by the time this runs.
void endAsTheSignalAsked() {
    const int number = quitSignal.load();
    if (number == 0 || loopEnded)
        return;
    if (!announced)
        std::fprintf(stderr, "Quitting on signal %d\n", number);
    std::fflush(nullptr);
    ::_exit(QuitOnSignal::exitCode(number));
}
} // namespace

int QuitOnSignal::exitCode(int signal) {
    return 128 + signal;
}

int QuitOnSignal::received() {
    return quitSignal.load();
}

void QuitOnSignal::install() {
    if (pipeEnds[0] >= 0)
        return;
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        DebugLog::print(QStringLiteral("Quit on signal: no pipe, SIGTERM ends the program at once"));
        return;
    }
    auto* notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char byte = 0;
        while (::read(pipeEnds[0], &byte, 1) == 1) {
        }
        DebugLog::print(QStringLiteral("Quitting on signal %1").arg(int(byte)));
        announced = true;
        // exit(), not quit(): quit() asks the windows to close, and one that refuses (the emergency
        // dialog, the picture capture) would keep the program running until it is killed, without
        // the writes that the program's end waits for.
        QCoreApplication::exit(QuitOnSignal::exitCode(byte));
    });
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { loopEnded = true; });
    std::atexit(endAsTheSignalAsked);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
