#include "store/temp_space.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <sqlite3.h>

namespace TempSpace {
namespace {
constexpr char kName[] = "pelmo-temp-space";
// Files counted by what they hold: the statement's own, gone with it.
constexpr int kHeld =
    SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL;

sqlite3_vfs* base = nullptr;
sqlite3_vfs counting{};
std::atomic<qint64> limit{std::numeric_limits<qint64>::max()};
std::atomic<qint64> total{0};
// What the statement wrote to the store's log: the log outlives it (until it is cut back).
std::atomic<qint64> logGrowth{0};
std::atomic<qint64> highest{0};
std::atomic<bool> refused{false};
// Counts the statements: what a statement writes to the log is counted from its first write there.
std::atomic<int> statement{0};

// A counted file: SQLite's own file right behind what it has written so far (a temporary file), or
// the end of what the statement wrote to it (the log).
struct Counted {
    sqlite3_file file;
    sqlite3_int64 size;
    bool log;
    int seenIn;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
Counted* of(sqlite3_file* f) {
    return reinterpret_cast<Counted*>(f);
}

int xClose(sqlite3_file* f) {
    if (!of(f)->log)
        total -= of(f)->size;
    of(f)->size = 0;
    sqlite3_file* real = of(f)->real();
    return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}
int xRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    return of(f)->real()->pMethods->xRead(of(f)->real(), buffer, amount, offset);
}
void noteHighest(qint64 now) {
    qint64 before = highest.load();
    while (now > before && !highest.compare_exchange_weak(before, now)) {
    }
}

int xWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    Counted* c = of(f);
    // A statement's frames go to the log one after the other from where its first lands (its
    // header at the start when the log begins again), over whatever an earlier run left there.
    if (c->log && c->seenIn != statement.load()) {
        c->size = offset;
        c->seenIn = statement.load();
    }
    const sqlite3_int64 end = offset + amount;
    if (end > c->size) {
        const qint64 grows = end - c->size;
        if (total.load() + logGrowth.load() + grows > limit.load()) {
            refused = true;
            return SQLITE_FULL;
        }
        const qint64 now = c->log ? (logGrowth += grows) + total.load() : (total += grows) + logGrowth.load();
        c->size = end;
        noteHighest(now);
    }
    return c->real()->pMethods->xWrite(c->real(), buffer, amount, offset);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    Counted* c = of(f);
    const int rc = c->real()->pMethods->xTruncate(c->real(), size);
    // A log cut back: what the statement wrote to it is still what it wrote.
    if (rc == SQLITE_OK && size < c->size) {
        if (!c->log)
            total -= c->size - size;
        c->size = size;
    }
    return rc;
}
int xSync(sqlite3_file* f, int flags) {
    return of(f)->real()->pMethods->xSync(of(f)->real(), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return of(f)->real()->pMethods->xFileSize(of(f)->real(), size);
}
int xLock(sqlite3_file* f, int lock) {
    return of(f)->real()->pMethods->xLock(of(f)->real(), lock);
}
int xUnlock(sqlite3_file* f, int lock) {
    return of(f)->real()->pMethods->xUnlock(of(f)->real(), lock);
}
int xCheckReservedLock(sqlite3_file* f, int* out) {
    return of(f)->real()->pMethods->xCheckReservedLock(of(f)->real(), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
    // A size hint would grow the file without a write: it is only a hint, and is not taken.
    if (op == SQLITE_FCNTL_SIZE_HINT)
        return SQLITE_OK;
    return of(f)->real()->pMethods->xFileControl(of(f)->real(), op, arg);
}
int xSectorSize(sqlite3_file* f) {
    return of(f)->real()->pMethods->xSectorSize(of(f)->real());
}
int xDeviceCharacteristics(sqlite3_file* f) {
    return of(f)->real()->pMethods->xDeviceCharacteristics(of(f)->real());
}

// Version 1: no memory mapping, whose pages would be written without a write.
const sqlite3_io_methods countedMethods = {1,
                                           xClose,
                                           xRead,
                                           xWrite,
                                           xTruncate,
                                           xSync,
                                           xFileSize,
                                           xLock,
                                           xUnlock,
                                           xCheckReservedLock,
                                           xFileControl,
                                           xSectorSize,
                                           xDeviceCharacteristics,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    if (!(flags & (kHeld | SQLITE_OPEN_WAL)))
        return base->xOpen(base, name, f, flags, outFlags); // SQLite's own file, as it is
    Counted* c = of(f);
    c->file.pMethods = nullptr;
    c->size = 0;
    c->log = flags & SQLITE_OPEN_WAL;
    c->seenIn = -1;
    const int rc = base->xOpen(base, name, c->real(), flags, outFlags);
    if (rc == SQLITE_OK)
        c->file.pMethods = &countedMethods;
    else if (c->real()->pMethods) // SQLite closes only what a failed open leaves with methods
        c->real()->pMethods->xClose(c->real());
    return rc;
}
} // namespace

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        base = sqlite3_vfs_find(nullptr);
        counting = *base;
        counting.pNext = nullptr;
        counting.zName = kName;
        counting.szOsFile = int(sizeof(Counted)) + base->szOsFile;
        counting.xOpen = xOpen;
        sqlite3_vfs_register(&counting, 1);
    });
}

void setLimit(qint64 bytes) {
    limit = bytes;
    refused = false;
    logGrowth = 0;
    ++statement;
}

bool spent() {
    return refused.load();
}

qint64 held() {
    return total.load() + logGrowth.load();
}

qint64 peak() {
    return highest.load();
}
} // namespace TempSpace
