#pragma once
#include <QString>

struct sqlite3;

// Copies the store's write-ahead log back into the file on a thread of its own, so that no commit
// pays for it: SQLite's own automatic checkpoint runs inside whichever commit crosses the log's
// threshold, also a commit of the window's thread or of the field-state writer, and syncs twice.
// Every connection the program writes with is watched (watch()); once the log holds 1000 pages
// not yet copied, a passive checkpoint runs on the checkpoint thread (it takes no write lock: the
// writers go on meanwhile). While a catalogue stages its rows (Pause) none starts: the staging
// rows are copied once, after their swap.
class WalCheckpoint {
public:
    // Replaces the connection's automatic checkpoint with a request to the checkpoint thread.
    static void watch(sqlite3* db);

    class Pause {
    public:
        Pause();
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;
    };

    // Runs a passive checkpoint of `path` on the calling thread now; false when it could not copy
    // every page (a reader on an older snapshot, another checkpoint running).
    static bool runNow(sqlite3* db);

    // Checkpoints run on the thread since the program started (tests and benchmarks).
    static long long runs();
    // Ends the checkpoint thread (blocking); the next request starts it again.
    static void stop();
};
