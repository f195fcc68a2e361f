#pragma once
// Another process beside the program: the sqlite3 tool opening the store, reading and closing it
// in a loop, as a backup or the statement runner would. Had the program lost its locks on the
// store's files, this process would take the log and the shared memory for its own.
#include "support/lock_watch.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

class StoreOutsider {
public:
    explicit StoreOutsider(const QString& storePath) {
        const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        if (sqlite3.isEmpty())
            return;
        _process.setProcessChannelMode(QProcess::MergedChannels);
        _process.start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("while :; do \"$0\" \"$1\" 'SELECT count(*) FROM app_settings' >/dev/null; "
                            "sleep 0.05; done"),
             sqlite3, storePath});
        _started = _process.waitForStarted();
    }
    ~StoreOutsider() { stop(); }
    StoreOutsider(const StoreOutsider&) = delete;
    StoreOutsider& operator=(const StoreOutsider&) = delete;

    // False without the sqlite3 tool (scripts/setup installs it).
    bool started() const { return _started; }
    // What it said besides its answers: "file is not a database", "disk I/O error".
    QString errors() {
        _errors += QString::fromLocal8Bit(_process.readAll());
        return _errors;
    }
    void stop() {
        if (_process.state() == QProcess::NotRunning)
            return;
        _process.kill();
        _process.waitForFinished();
        _errors += QString::fromLocal8Bit(_process.readAll());
    }

private:
    QProcess _process;
    bool _started = false;
    QString _errors;
};

// A few of the outsider's turns, the program idle but its event loop turning.
inline void letOthersRun(int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
}

// The digest of a store file's bytes, read by another process: a descriptor of it opened and
// closed in this one would drop this process's locks on it. Empty when it cannot be read.
inline QByteArray digestApart(const QString& path) {
    QProcess sum;
    sum.start(QStringLiteral("sha256sum"), {path});
    if (!sum.waitForFinished(30000) || sum.exitCode() != 0)
        return {};
    return sum.readAllStandardOutput().split(' ').value(0);
}

// The first bytes of a store file, read by another process: a file written through a link to the
// store would begin with that file's bytes instead of SQLite's header.
inline QByteArray headerApart(const QString& path) {
    QProcess head;
    head.start(QStringLiteral("head"), {QStringLiteral("-c"), QStringLiteral("16"), path});
    if (!head.waitForFinished(30000) || head.exitCode() != 0)
        return {};
    return head.readAllStandardOutput();
}

// The verdict of a run beside the outsider, both stopped here: the program's locks on the store
// there at every look (at least `looks` of them), the log and the shared memory never replaced,
// and the outsider never told of a broken store.
inline void expectLocksKept(LockWatch& watch, StoreOutsider& outsider, int looks) {
    outsider.stop();
    watch.stop();
    EXPECT_GT(watch.looks(), looks);
    EXPECT_EQ(watch.missing(), 0) << "a lock of the program's on the store was gone " << watch.missing()
                                  << " times of " << watch.looks();
    EXPECT_EQ(watch.replaced(), 0);
    for (const char* harm : {"not a database", "disk I/O error", "malformed"})
        EXPECT_FALSE(outsider.errors().contains(QLatin1String(harm), Qt::CaseInsensitive))
            << outsider.errors().toStdString();
}
