#pragma once

struct sqlite3;

// The store's write-ahead log is copied back by SQLite's own automatic checkpoint: every
// connection the program writes with (DatabaseHandler::applyConnectionSettings) runs a passive
// checkpoint in the commit that leaves the log at pagesBeforeCheckpoint pages or more, and the log
// starts again from its beginning at the next write once every page is copied, its file cut back to
// logBytesKept. A connection that writes many pages in a row (a catalogue's) checkpoints itself
// with runNow between its pieces. A checkpoint runs only on a connection that has read: on SQLite
// 3.40 one that has not opened the log yet answers OK and copies nothing.
class WalCheckpoint {
public:
    // The log's pages past which a checkpoint runs (1 MB of 4 KB pages), and the size its file is
    // cut back to.
    static constexpr int pagesBeforeCheckpoint = 256;
    static constexpr long long logBytesKept = 64LL * 1024 * 1024;
    // What the log's file holds at most while only the seller's saves write (the threshold, a
    // commit or two that land while a checkpoint runs, and room for a reader on an older snapshot).
    static constexpr long long everydayLogBytes = 2LL * 1024 * 1024;

    // Runs a passive checkpoint of the connection's file on the calling thread now; false when it
    // could not copy every page (a reader on an older snapshot, another checkpoint running).
    static bool runNow(sqlite3* db);
};
