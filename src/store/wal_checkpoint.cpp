#include "store/wal_checkpoint.h"

#include "store/sqlite_db.h"

#include <QCoreApplication>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sqlite3.h>
#include <thread>

namespace {

// Only through SQLite: a descriptor of the store's file opened and closed beside it would drop every
// lock the process holds on that file, and another process would then take the log for its own.
int passiveCheckpoint(sqlite3* db, int* log, int* copied) {
    return sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, log, copied);
}

class Checkpointer {
public:
    static Checkpointer& instance() {
        static Checkpointer c;
        return c;
    }
    ~Checkpointer() { stop(); }

    // From a commit's hook: `frames` is the log's length in pages after the commit.
    void committed(const QString& path, int frames) {
        std::lock_guard lock(_mutex);
        if (path != _path) {
            _path = path;
            _copiedUpTo = 0;
        }
        if (frames < _copiedUpTo)
            _copiedUpTo = 0; // the log started again from its beginning
        if (frames - _copiedUpTo < WalCheckpoint::pagesBeforeCheckpoint)
            return;
        _wanted = true;
        if (!_thread.joinable()) {
            _stopping = false;
            _thread = std::thread([this] { loop(); });
            static const bool stoppedAtExit = (qAddPostRoutine(&WalCheckpoint::stop), true);
            Q_UNUSED(stoppedAtExit);
        }
        _wake.notify_one();
    }

    void stop() {
        {
            std::lock_guard lock(_mutex);
            if (!_thread.joinable())
                return;
            _stopping = true;
            _wake.notify_one();
        }
        _thread.join();
        _thread = std::thread();
    }

    void copied(const QString& path, int upTo) {
        std::lock_guard lock(_mutex);
        if (path == _path)
            _copiedUpTo = upTo;
    }

    std::atomic<long long> runs{0};

private:
    void loop() {
        for (;;) {
            QString path;
            {
                std::unique_lock lock(_mutex);
                _wake.wait(lock, [this] { return _stopping || _wanted; });
                if (_stopping)
                    return;
                _wanted = false;
                path = _path;
            }
            try {
                sql::Database db(path);
                int log = 0, copied = 0;
                if (passiveCheckpoint(db.handle(), &log, &copied) == SQLITE_OK)
                    this->copied(path, copied);
                ++runs;
            } catch (...) {
                // The next commit asks again.
            }
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::thread _thread;
    QString _path;
    int _copiedUpTo = 0;
    bool _wanted = false;
    bool _stopping = false;
};

int onCommit(void*, sqlite3* db, const char* schema, int frames) {
    if (qstrcmp(schema, "main") == 0)
        Checkpointer::instance().committed(QString::fromUtf8(sqlite3_db_filename(db, "main")), frames);
    return SQLITE_OK;
}

} // namespace

void WalCheckpoint::watch(sqlite3* db) {
    sqlite3_wal_hook(db, &onCommit, nullptr);
}

bool WalCheckpoint::runNow(sqlite3* db) {
    int log = 0, copied = 0;
    const int rc = passiveCheckpoint(db, &log, &copied);
    if (rc == SQLITE_OK)
        Checkpointer::instance().copied(QString::fromUtf8(sqlite3_db_filename(db, "main")), copied);
    return rc == SQLITE_OK && log == copied;
}

long long WalCheckpoint::runs() {
    return Checkpointer::instance().runs.load();
}

void WalCheckpoint::stop() {
    Checkpointer::instance().stop();
}
