#pragma once
#include <QString>

struct sqlite3;

// Copies the store's write-ahead log back into the file on a thread of its own, so that no commit
// pays for it: SQLite's own automatic checkpoint runs inside whichever commit crosses the log's
// threshold, also a commit of the window's thread or of the field-state writer, and syncs twice.
// Every connection the program writes with is watched (watch()); once the log holds 1 MB of pages
// not yet copied, a passive checkpoint runs on the checkpoint thread (it takes no write lock: the
// writers go on meanwhile, and it syncs twice). Kept that small because a durable commit's sync
// waits for the disk to finish what is pending: pieces that did not sync and a checkpoint's writes.
// With 8 MB between checkpoints a window's commit during a large download still waited 150-400 ms
// on a busy machine; with 1 MB, under 150 ms, and the download is no slower. The log's file is
// kept at most 64 MB.
class WalCheckpoint {
public:
    // Replaces the connection's automatic checkpoint with a request to the checkpoint thread.
    static void watch(sqlite3* db);

    // The log's pages past which a checkpoint runs, and the size its file is cut back to.
    static constexpr int pagesBeforeCheckpoint = 256;
    static constexpr long long logBytesKept = 64LL * 1024 * 1024;

    // Runs a passive checkpoint of the connection's file on the calling thread now; false when it
    // could not copy every page (a reader on an older snapshot, another checkpoint running).
    static bool runNow(sqlite3* db);

    // Checkpoints run on the thread since the program started (tests and benchmarks).
    static long long runs();
    // Ends the checkpoint thread (blocking); the next request starts it again.
    static void stop();
};
