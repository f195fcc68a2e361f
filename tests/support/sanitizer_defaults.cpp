// Sanitizer settings for sanitized builds; variables set in the environment still take precedence.
#ifdef PELMO_TSAN_SUPPRESSIONS
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>
#endif

extern "C" {
#ifdef PELMO_TSAN_SUPPRESSIONS
// Every report is printed and the run still fails at its end (exit code 66); a lock-order report
// shows where both locks were taken. The system libraries (Qt, GLib, SQLite, Chromium) are built
// without the sanitizer: it never sees their own locks (futexes, inline atomics), so the memory
// they touch through malloc, free, memcpy and the like is not checked (their locks through
// pthread still count, and every access of Pelmo's own code is checked).
const char* __tsan_default_options() {
    return "suppressions=" PELMO_TSAN_SUPPRESSIONS ":print_suppressions=0:halt_on_error=0:"
           "second_deadlock_stack=1:ignore_noninstrumented_modules=1";
}

// QProcess starts a program through clone() with CLONE_VM | CLONE_VFORK. ThreadSanitizer's clone
// wrapper then resets its own state for the child in memory the child shares with this process,
// and from there on it misses the locks between threads started later (every hand-over to the
// store's writer or the catalogue worker reads as a race). Started as a plain fork instead, the
// child gets its own copy, as ThreadSanitizer does for vfork() itself; QProcess learns of a failed
// start through its pipe either way. Threads (CLONE_THREAD) pass through unchanged.
int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
    va_list more;
    va_start(more, arg);
    pid_t* parentTid = va_arg(more, pid_t*);
    void* tls = va_arg(more, void*);
    pid_t* childTid = va_arg(more, pid_t*);
    va_end(more);
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    if ((flags & CLONE_VM) && !(flags & CLONE_THREAD))
        flags &= ~(CLONE_VM | CLONE_VFORK);
    return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
#else
// Chromium inside Qt WebEngine frees one of its own objects through a sized delete of another type
// when a web page closes (every frame in libQt6WebEngineCore): the binary of the tests that show
// web pages (test_webview) alone switches that one check off, whatever its tests are named.
const char* __asan_default_options() {
#ifdef PELMO_WEBENGINE_PAGES
    return "detect_leaks=1:detect_stack_use_after_return=0:new_delete_type_mismatch=0";
#else
    return "detect_leaks=1:detect_stack_use_after_return=0";
#endif
}
const char* __lsan_default_options() {
    return "suppressions=" PELMO_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
#endif
}
