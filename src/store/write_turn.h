#pragma once
#include <atomic>
#include <coroutine>
#include <thread>

// Whose turn it is at the store's write lock. SQLite's lock makes a connection that meets it wait
// on its own thread; on the window's thread that wait would freeze the window. So every writer of
// the program's (and the statement runner's process, through the thread that talks to it) takes a
// turn here before it may hold the lock: a writer off the window's thread blocks in take(), the
// window's thread waits for its turn without blocking (DatabaseHandler::database()). Its write
// then meets no lock of the program's.
//
// One turn at a time, in one order: the window's first, the others in the order they asked. A turn
// is handed over when it ends, straight to the next in line (a writer that asks again at once
// queues behind those already waiting), and kept until handed back: nobody waits with a patience.
// The window's turn lasts until its event loop's next turn: whatever runs after the await without
// awaiting again is covered. A thread that holds a turn and asks again gets it at once.
class WriteTurn {
public:
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& o) noexcept : _ticket(o._ticket), _sinceNs(o._sinceNs) { o._ticket = 0; }
        Hold& operator=(Hold&& o) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { release(); }
        void release();
        bool held() const { return _ticket != 0; }

    private:
        friend class WriteTurn;
        Hold(long long ticket, long long sinceNs) : _ticket(ticket), _sinceNs(sinceNs) {}
        long long _ticket = 0; // -1: a turn this thread held already
        long long _sinceNs = 0;
    };

    // Off the window's thread: blocks until the turn is this thread's, then holds it until the Hold
    // ends. On the window's thread it takes nothing and returns at once.
    static Hold take();

    struct WindowAwaiter {
        bool await_ready() const;
        bool await_suspend(std::coroutine_handle<> h) const;
        void await_resume() const noexcept {}
    };
    // On the window's thread: completes in the window's turn, which it holds until its event
    // loop's next turn. Elsewhere it completes at once.
    static WindowAwaiter window() { return {}; }

    // The window's thread hands its turn on now: called before it blocks on a thread that may wait
    // for a turn (the end of a worker).
    static void releaseWindow();

    // Joins a thread that may wait for a turn; `ended` is set by the thread as its last step. From
    // the window's thread, until then, the window's turn is handed on and the window's handed-over
    // work runs here (a write of the window's that was handed the turn, and its hand-back): the
    // window's event loop does not turn while it blocks here, nor at all at the program's end, and
    // the thread could otherwise wait for that turn for ever. Elsewhere a plain join.
    static void join(std::thread& thread, const std::atomic<bool>& ended);

    // For tests and benchmarks: turns held off the window's thread (0 or 1), writers off it that
    // wait for one, and whether the window holds one or waits for one.
    static int backgroundHolds();
    static int waiting();
    static bool windowHolds();
    static bool windowWaits();
    // The longest a turn off the window's thread was held since the last reset, in nanoseconds.
    static long long longestHoldNs();
    static void resetLongestHold();
};
