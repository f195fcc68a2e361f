#pragma once
// Another process beside the program: the sqlite3 tool opening the store, reading and closing it
// in a loop, as a backup or the statement runner would. Had the program lost its locks on the
// store's files, this process would take the log and the shared memory for its own.
#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>

#include <memory>

class StoreOutsider {
public:
    explicit StoreOutsider(const QString& storePath) {
        const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        if (sqlite3.isEmpty())
            return;
        _process.setProcessChannelMode(QProcess::MergedChannels);
        _process.start(QStringLiteral("/bin/sh"),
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
