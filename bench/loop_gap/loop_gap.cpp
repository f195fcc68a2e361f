// Loaded into a program by the start-up bench (LD_PRELOAD), never linked into it: the window's
// thread turns its event loop by polling, so the time from one poll's return to the next poll is a
// pause of the window. Every pause of the main thread of 2 ms or more is written to stderr as
// "loop pause <ms> ms ending <monotonic ms>", the clock the bench reads too.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {
double nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

bool onMainThread() {
    return pid_t(syscall(SYS_gettid)) == getpid();
}

double lastReturn = -1;

void entering() {
    if (!onMainThread() || lastReturn < 0)
        return;
    const double now = nowMs();
    const double pause = now - lastReturn;
    if (pause < 2)
        return;
    char line[96];
    const int n = std::snprintf(line, sizeof line, "loop pause %.2f ms ending %.3f\n", pause, now);
    if (n > 0)
        (void)!write(2, line, size_t(n));
}

void returned() {
    if (onMainThread())
        lastReturn = nowMs();
}
} // namespace

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
    using Poll = int (*)(pollfd*, nfds_t, int);
    static const auto real = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    entering();
    const int result = real(fds, count, timeout);
    returned();
    return result;
}

extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    using Ppoll = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
    static const auto real = reinterpret_cast<Ppoll>(dlsym(RTLD_NEXT, "ppoll"));
    entering();
    const int result = real(fds, count, timeout, mask);
    returned();
    return result;
}
