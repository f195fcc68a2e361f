#pragma once
// Runs tests of this test binary again in a child process, for what only the end of a process
// shows (what the program does as it exits).
#include <QCoreApplication>
#include <QProcess>
#include <QString>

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
