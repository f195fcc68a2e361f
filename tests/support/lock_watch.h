#pragma once
// Watches, from a thread of its own, what the program holds on every file of the store while
// other processes open and close it: its shared lock on "Pelmo.db" (the range where SQLite keeps a
// WAL connection's read lock), its lock on the shared memory of "-shm" (the byte that tells the
// next process it is not alone), and the log "-wal" itself (the same file throughout, never
// deleted or replaced under the program). "-journal" is not used in WAL mode: it must not appear.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace lock_watch {
// Whether /proc/locks holds a POSIX lock of this process on the file `inode` covering `byte`.
inline bool holdsLock(ino_t inode, qint64 byte) {
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    const QByteArray pid = QByteArray::number(qint64(::getpid()));
    const QByteArray suffix = ':' + QByteArray::number(quint64(inode));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // "1: POSIX ADVISORY READ 1234 08:01:5678 1073741826 1073742335"
        if (f.size() >= 8 && f.at(1) == "POSIX" && f.at(4) == pid && f.at(5).endsWith(suffix) &&
            f.at(6).toLongLong() <= byte && (f.at(7) == "EOF" || f.at(7).toLongLong() >= byte))
            return true;
    }
    return false;
}

inline ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// SQLite's shared range on the database file, and the byte of "-shm" it holds while it maps it.
inline constexpr qint64 sharedRange = 1073741826;
inline constexpr qint64 shmDeadManSwitch = 128;
} // namespace lock_watch

class LockWatch {
public:
    // The store at `path`, open in WAL mode by this process.
    explicit LockWatch(const QString& path)
        : _db(lock_watch::inodeOf(path)), _shm(lock_watch::inodeOf(path + QStringLiteral("-shm"))),
          _wal(lock_watch::inodeOf(path + QStringLiteral("-wal"))), _path(path), _thread([this] {
              using namespace lock_watch;
              while (!_stop.load()) {
                  ++_looks;
                  // Read twice before it counts: past a page, /proc/locks comes in several reads,
                  // each finding its place again by count, so a lock of another process released
                  // between two reads hides the next line once. A lock dropped from under SQLite
                  // stays dropped (in WAL mode it never takes it again), and is seen both times.
                  if (!holdsLock(_db, sharedRange) && !holdsLock(_db, sharedRange))
                      ++_missing;
                  if (!holdsLock(_shm, shmDeadManSwitch) && !holdsLock(_shm, shmDeadManSwitch))
                      ++_missing;
                  if (inodeOf(_path + QStringLiteral("-wal")) != _wal ||
                      inodeOf(_path + QStringLiteral("-shm")) != _shm ||
                      QFile::exists(_path + QStringLiteral("-journal")))
                      ++_replaced;
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~LockWatch() { stop(); }
    void stop() {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
    }
    bool watching() const { return _db != 0 && _shm != 0 && _wal != 0; }
    int looks() const { return _looks.load(); }
    // Looks that found a lock of the program's gone (on the file or on its shared memory).
    int missing() const { return _missing.load(); }
    // Looks that found the log or the shared memory another file, or a journal beside them.
    int replaced() const { return _replaced.load(); }

private:
    const ino_t _db, _shm, _wal;
    const QString _path;
    std::atomic<bool> _stop{false};
    std::atomic<int> _looks{0};
    std::atomic<int> _missing{0};
    std::atomic<int> _replaced{0};
    std::thread _thread;
};
