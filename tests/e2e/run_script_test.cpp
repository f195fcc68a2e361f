#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "support/child_test.h"

// scripts/run in a copy of the tree whose setup, build and program are stubs: the log it writes
// may hold customer data and must be private to the user, whatever the caller's umask.
TEST(RunScript, CreatesItsLogsPrivate) {
    QTemporaryDir tree;
    QTemporaryDir state;
    const QString source = QStringLiteral(PELMO_STANDIN_DIR "/../../scripts/run");
    ASSERT_TRUE(QDir().mkpath(tree.path() + "/scripts"));
    ASSERT_TRUE(QDir().mkpath(tree.path() + "/build/src/app"));
    ASSERT_TRUE(QFile::copy(source, tree.path() + "/scripts/run"));
    const auto stub = [&](const QString& path, const QByteArray& body) {
        QFile f(tree.path() + path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body);
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    stub("/scripts/setup", "exit 0\n");
    stub("/scripts/build", "exit 0\n");
    stub("/build/src/app/pelmo", "echo 'a line of the log'\n");

    QProcess run;
    const ChildOutputOnFailure shown(run, "scripts/run");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", state.path());
    env.insert("PELMO_STANDIN", "0");
    env.remove("PELMO_BUILD_DIR");
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    // The usual umask, which leaves new files readable by everyone.
    run.start(QStringLiteral("/bin/sh"),
              {QStringLiteral("-c"), QStringLiteral("umask 022; exec \"$0\""), tree.path() + "/scripts/run"});
    ASSERT_TRUE(run.waitForFinished(30000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAll().toStdString();

    const QFileInfoList logs =
        QDir(state.path() + "/pelmo/logs").entryInfoList({QStringLiteral("pelmo-*.log")}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    QFile log(logs.first().absoluteFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), QByteArray("a line of the log\n"));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(log.permissions() & others, QFileDevice::Permissions());
    EXPECT_TRUE(log.permissions().testFlag(QFileDevice::ReadOwner));
    EXPECT_EQ(QFileInfo(state.path() + "/pelmo/logs").permissions() & others, QFileDevice::Permissions());
}

// What Pelmo says on its standard error reaches the terminal too, not only its log: a log on a
// full disk cannot hide why it ended.
TEST(RunScript, ShowsWhatPelmoSaysOnTheTerminalAndKeepsItInTheLog) {
    QTemporaryDir tree;
    QTemporaryDir state;
    const QString source = QStringLiteral(PELMO_STANDIN_DIR "/../../scripts/run");
    ASSERT_TRUE(QDir().mkpath(tree.path() + "/scripts"));
    ASSERT_TRUE(QDir().mkpath(tree.path() + "/build/src/app"));
    ASSERT_TRUE(QFile::copy(source, tree.path() + "/scripts/run"));
    const auto stub = [&](const QString& path, const QByteArray& body) {
        QFile f(tree.path() + path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body);
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    stub("/scripts/setup", "exit 0\n");
    stub("/scripts/build", "exit 0\n");
    stub("/build/src/app/pelmo", "echo 'Pelmo no puede usar su base de datos' >&2\nexit 1\n");

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", state.path());
    env.insert("PELMO_STANDIN", "0");
    env.remove("PELMO_BUILD_DIR");
    run.setProcessEnvironment(env);
    run.start(tree.path() + "/scripts/run", QStringList());
    ASSERT_TRUE(run.waitForFinished(30000));
    EXPECT_EQ(run.exitCode(), 1);
    const QString terminal = QString::fromUtf8(run.readAllStandardError());
    EXPECT_TRUE(terminal.contains("Pelmo no puede usar su base de datos")) << terminal.toStdString();
    EXPECT_TRUE(terminal.contains("Pelmo ended with status 1.")) << terminal.toStdString();
    const QFileInfoList logs =
        QDir(state.path() + "/pelmo/logs").entryInfoList({QStringLiteral("pelmo-*.log")}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    QFile log(logs.first().absoluteFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), QByteArray("Pelmo no puede usar su base de datos\n"));
}
