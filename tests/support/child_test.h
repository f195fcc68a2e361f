#pragma once
// Runs tests of this test binary again in a child process, for what only the end of a process
// shows (what the program does as it exits).
#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

struct ChildRun {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QString errors; // the child's standard error
};

// Runs the tests that `filter` selects with `variable` set to "1" in the child's environment.
inline ChildRun runChildTest(const char* variable, const QString& filter) {
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(variable), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    ChildRun run;
    run.finished = child.waitForFinished(60000);
    run.status = child.exitStatus();
    run.code = child.exitCode();
    run.errors = QString::fromLocal8Bit(child.readAllStandardError());
    return run;
}

// Waits, blocking this thread, until the condition holds (another thread makes it so) or `ms`
// pass; for a child whose event loop no longer turns. Returns the condition.
inline bool waitBlocking(const std::function<bool()>& condition, int ms = 30000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Prints what a child process wrote and nobody read, when the test has failed, however the test
// returns: an assertion returns before the lines that would print it. Declared after the process.
class ChildOutputOnFailure {
public:
    ChildOutputOnFailure(QProcess& child, const char* name) : _child(child), _name(name) {}
    ChildOutputOnFailure(const ChildOutputOnFailure&) = delete;
    ChildOutputOnFailure& operator=(const ChildOutputOnFailure&) = delete;
    ~ChildOutputOnFailure() {
        if (!::testing::Test::HasFailure())
            return;
        if (_child.state() != QProcess::NotRunning) {
            _child.kill();
            _child.waitForFinished(10000);
        }
        const QByteArray out = _child.readAllStandardOutput();
        const QByteArray err = _child.readAllStandardError();
        std::cerr << "--- what " << _name << " wrote (exit code " << _child.exitCode() << "):\n"
                  << out.toStdString() << err.toStdString() << "--- end of " << _name << "\n";
    }

private:
    QProcess& _child;
    const char* _name;
};
