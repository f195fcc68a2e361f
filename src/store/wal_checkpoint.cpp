#include "store/wal_checkpoint.h"

#include <sqlite3.h>

bool WalCheckpoint::runNow(sqlite3* db) {
    // Only through SQLite: a descriptor of the store's file opened and closed beside it would drop
    // every lock the process holds on that file, and another process would then take the log for its
    // own. The connection reads first: one that has not read yet has no log open, and its checkpoint
    // answers OK with nothing copied.
    sqlite3_exec(db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr);
    int log = 0, copied = 0;
    const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
    return rc == SQLITE_OK && log >= 0 && log == copied;
}
