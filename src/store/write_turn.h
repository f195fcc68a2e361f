#pragma once
#include <coroutine>

// Whose turn it is at the store's write lock, among the program's own connections. SQLite's lock
// makes a connection that meets it wait on its own thread; on the window's thread that wait would
// freeze the window. So a writer off the window's thread that may hold the lock (a catalogue's
// piece, a statement of the server's) first takes a turn here, and the window's thread takes one
// before it touches the main connection (DatabaseHandler::database()), waiting for it without
// blocking: its write then meets no lock of the program's.
//
// The window's turn lasts until its event loop's next turn: whatever runs after the await without
// awaiting again is covered. A writer off the window's thread waits while the window holds or
// waits for a turn, for a moment at most (then SQLite's own wait decides, as without turns);
// writers off the window's thread do not exclude one another.
class WriteTurn {
public:
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& o) noexcept : _held(o._held), _sinceNs(o._sinceNs) { o._held = false; }
        Hold& operator=(Hold&& o) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { release(); }
        void release();
        bool held() const { return _held; }

    private:
        friend class WriteTurn;
        explicit Hold(bool held, long long sinceNs) : _held(held), _sinceNs(sinceNs) {}
        bool _held = false;
        long long _sinceNs = 0;
    };

    // Off the window's thread: blocks until the window neither holds a turn nor waits for one (at
    // most `patienceMs`), then holds one until the Hold ends. On the window's thread it takes
    // nothing and returns at once.
    static Hold take(int patienceMs = 250);

    struct WindowAwaiter {
        bool await_ready() const;
        bool await_suspend(std::coroutine_handle<> h) const;
        void await_resume() const noexcept {}
    };
    // On the window's thread: completes once no writer of the program holds a turn; the window
    // holds it until its event loop's next turn. Elsewhere it completes at once.
    static WindowAwaiter window() { return {}; }

    // The window's thread lets go of its turn now: called before it blocks on a thread that may
    // wait for a turn (the end of a worker).
    static void releaseWindow();

    // For tests and benchmarks: turns held off the window's thread, and whether the window holds one.
    static int backgroundHolds();
    static bool windowHolds();
    // The longest a turn off the window's thread was held since the last reset, in nanoseconds.
    static long long longestHoldNs();
    static void resetLongestHold();
};
