#pragma once
// A FIFO that nothing should read. A reader that opens it would block for good waiting for a
// writer; a watcher thread opens the writing end as soon as a reader waits, so that the reader
// gets an end of file instead, and records that it happened.
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

class FifoTrap {
public:
    FifoTrap() : _path(_dir.filePath(QStringLiteral("aviso.png"))) { start(); }
    // At a path of the test's choosing (a folder of the program's own, say).
    explicit FifoTrap(const QString& path) : _path(path) { start(); }
    ~FifoTrap() {
        _stop = true;
        _watcher.join();
    }
    FifoTrap(const FifoTrap&) = delete;
    FifoTrap& operator=(const FifoTrap&) = delete;

    bool made() const { return _made; }
    const QString& path() const { return _path; }
    bool wasOpened() const { return _opened; }

private:
    void start() {
        _made = ::mkfifo(_path.toLocal8Bit().constData(), 0600) == 0;
        _watcher = std::thread([this] { watch(); });
    }
    void watch() {
        const QByteArray path = _path.toLocal8Bit();
        while (!_stop) {
            // Opening the writing end without blocking succeeds only while a reader has it open.
            const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                _opened = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    QTemporaryDir _dir;
    QString _path;
    bool _made = false;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _opened{false};
    std::thread _watcher;
};
