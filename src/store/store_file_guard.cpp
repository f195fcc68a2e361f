#include "store/store_file_guard.h"

#include "core/debug_log.h"
#include "core/store_files.h"
#include "store/sqlite_db.h"

#include <QFile>
#include <mutex>
#include <sqlite3.h>

namespace StoreFileGuard {
namespace {
constexpr char kName[] = "pelmo-store-guard";

sqlite3_vfs* base = nullptr;
sqlite3_vfs guard{};
// The store the guarded connections open; only their own main file (during open()) and its own
// log and journal, named after it, may be opened of it.
std::mutex storeLock;
QString guardedStore;
thread_local bool openingMain = false;

QString storePath() {
    std::lock_guard lock(storeLock);
    return guardedStore;
}

// Whether the file `name` may be opened (or deleted) with `flags` by a guarded connection.
bool allowed(const char* name, int flags) {
    if (!name)
        return true; // a temporary file of SQLite's own, nameless
    const QString path = QFile::decodeName(name);
    const QString store = storePath();
    if (!StoreFiles::reaches(path, store))
        return true;
    if ((flags & SQLITE_OPEN_MAIN_DB) && openingMain)
        return true;
    // The main file's own log and journal: SQLite names them after the main file's full path, and no
    // other file of the store was let open as a main file.
    for (const QString suffix : {QStringLiteral("-wal"), QStringLiteral("-journal")})
        if ((flags & (SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL)) && path.endsWith(suffix) &&
            StoreFiles::sameFile(path.chopped(suffix.size()), store))
            return true;
    return false;
}

int guardedOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    if (!allowed(name, flags)) {
        file->pMethods = nullptr;
        DebugLog::print(QStringLiteral("Refused to open a file of the store beside its connections: ") +
                        QFile::decodeName(name));
        return SQLITE_CANTOPEN;
    }
    return base->xOpen(base, name, file, flags, outFlags);
}

int guardedDelete(sqlite3_vfs*, const char* name, int syncDir) {
    if (!allowed(name, SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL))
        return SQLITE_IOERR_DELETE;
    return base->xDelete(base, name, syncDir);
}

int guardedFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return base->xFullPathname(base, name, size, out);
}

// ATTACH (and VACUUM INTO, which attaches its target) with a name the guard can judge: a literal.
// URIs are off (sql::urisAreOff), so the literal is the file's own name whatever it holds.
int authorize(void*, int action, const char* file, const char*, const char*, const char*) {
    if (action != SQLITE_ATTACH)
        return SQLITE_OK;
    return file ? SQLITE_OK : SQLITE_DENY;
}

void registerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        base = sqlite3_vfs_find(nullptr);
        guard = *base;
        guard.pNext = nullptr;
        guard.zName = kName;
        guard.xOpen = guardedOpen;
        guard.xDelete = guardedDelete;
        guard.xFullPathname = guardedFullPathname;
        sqlite3_vfs_register(&guard, 0);
    });
}
} // namespace

int open(const QString& path, sqlite3** db, int flags) {
    // A URI's parameters would open a file past the guard (another VFS, another name).
    if (!sql::urisAreOff()) {
        *db = nullptr;
        DebugLog::print(QStringLiteral("Refused to open the store for SQL from outside: URIs are on"));
        return SQLITE_CANTOPEN;
    }
    flags &= ~SQLITE_OPEN_URI;
    registerOnce();
    {
        std::lock_guard lock(storeLock);
        guardedStore = path;
    }
    openingMain = true;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), db, flags, kName);
    openingMain = false;
    if (rc == SQLITE_OK)
        sqlite3_set_authorizer(*db, authorize, nullptr);
    return rc;
}
} // namespace StoreFileGuard
