#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "store/settings_db_handler.h"
#include "store/sqlite_db.h"
#include "support/child_test.h"
#include "support/test_util.h"

#include <csignal>
#include <unistd.h>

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

namespace {

// What the terminal's Ctrl+C does: SIGINT to every process of the foreground process group.
struct CtrlCPlatform {
    const char* name;
    bool xvfb; // under xvfb-run, whose X server is in the same group and ends on the same signal
};

// Ends what is left of a process group when the test returns early.
struct GroupGuard {
    pid_t group = 0;
    ~GroupGuard() {
        if (group > 0)
            ::kill(-group, SIGKILL);
    }
};

} // namespace

// One run of the case below, on one platform.
void ctrlCEndsPelmoInOrder(const CtrlCPlatform& platform) {
    if (platform.xvfb && QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/setup installs it)";
    {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), 8480);
        if (probe.waitForConnected(500))
            GTEST_SKIP() << "a stand-in already answers on port 8480: scripts/run would use that one";
    }
    QTemporaryDir tree;
    QTemporaryDir home;
    const QString source = QStringLiteral(PELMO_STANDIN_DIR "/../../scripts/run");
    ASSERT_TRUE(QDir().mkpath(tree.path() + "/scripts"));
    ASSERT_TRUE(QDir().mkpath(tree.path() + "/tests/standin-server"));
    ASSERT_TRUE(QFile::copy(source, tree.path() + "/scripts/run"));
    const auto write = [&](const QString& path, const QByteArray& body, bool executable) {
        QFile f(tree.path() + path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body);
        f.close();
        if (executable)
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    write("/scripts/setup", "#!/bin/sh\nexit 0\n", true);
    write("/scripts/build", "#!/bin/sh\nexit 0\n", true);
    // The stand-in answers the script's health check and says, when a signal ends it, which one and
    // whether Pelmo had already ended (its lock gone).
    write("/tests/standin-server/server.js",
          "const fs = require('fs');\n"
          "const port = Number(process.argv[process.argv.indexOf('--port') + 1]);\n"
          "require('http').createServer((q, r) => r.end('{}')).listen(port, '127.0.0.1');\n"
          "for (const s of ['SIGINT', 'SIGTERM', 'SIGHUP'])\n"
          "  process.on(s, () => {\n"
          "    const lock = fs.existsSync(process.env.PELMO_TEST_LOCK) ? 'while Pelmo ran' : 'after Pelmo';\n"
          "    fs.appendFileSync(process.env.PELMO_TEST_RECORD, s + ' ' + lock + '\\n');\n"
          "    process.exit(0);\n"
          "  });\n",
          false);

    const QString data = home.path() + "/data";
    const QString lock = data + "/Pelmo/Pelmo.lock";
    const QString record = home.path() + "/standin-end.txt";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", data);
    env.insert("XDG_STATE_HOME", home.path() + "/state");
    env.insert("XDG_RUNTIME_DIR", QDir::tempPath());
    env.insert("PELMO_BUILD_DIR",
               QFileInfo(QStringLiteral(PELMO_BINARY)).absoluteDir().absoluteFilePath("../.."));
    env.insert("PELMO_TEST_LOCK", lock);
    env.insert("PELMO_TEST_RECORD", record);
    env.remove("PELMO_STANDIN");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    if (platform.xvfb)
        env.remove("QT_QPA_PLATFORM");
    else
        env.insert("QT_QPA_PLATFORM", "offscreen");

    // What the terminal shows, kept in a file: it stays open to whatever of the run outlives
    // xvfb-run (a shell script that the signal ends at once, its X server with it).
    const QString terminal = home.path() + "/terminal.txt";
    const QString status = home.path() + "/run-status.txt";
    const auto shown = [&] {
        QFile f(terminal);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QProcess run;
    GroupGuard group;
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.setStandardOutputFile(terminal);
    // A process group of its own, as a terminal gives the command it runs.
    run.setChildProcessModifier([] { ::setsid(); });
    // scripts/run's own status, whatever becomes of xvfb-run.
    QStringList command{QStringLiteral("bash"), QStringLiteral("-c"),
                        QStringLiteral("\"$0\"; echo $? >\"$1\""), tree.path() + "/scripts/run", status};
    if (platform.xvfb)
        command = QStringList{QStringLiteral("xvfb-run"), QStringLiteral("-a"), QStringLiteral("-s"),
                              QStringLiteral("-screen 0 1280x900x24")} +
                  command;
    run.start(command.takeFirst(), command);
    ASSERT_TRUE(run.waitForStarted());
    group.group = pid_t(run.processId());
    const bool usable = waitUntil(
        [&] { return shown().contains("Usable screen drawn") || run.state() == QProcess::NotRunning; },
        120000);
    ASSERT_TRUE(usable && shown().contains("Usable screen drawn")) << shown().toStdString();
    ASSERT_TRUE(QFile::exists(lock));

    ASSERT_EQ(::kill(-group.group, SIGINT), 0);
    run.waitForFinished(60000);
    // Every process of the group has ended, and the script has said how.
    const bool ended =
        waitUntil([&] { return ::kill(-group.group, 0) != 0 && QFileInfo(status).size() > 0; }, 60000);
    const QByteArray said = shown();
    ASSERT_TRUE(ended) << said.toStdString();
    group.group = 0;
    QFile statusFile(status);
    ASSERT_TRUE(statusFile.open(QIODevice::ReadOnly));
    // Ended by Ctrl+C, in order: the status a shell gives a process that SIGINT ended, told apart
    // from a close of the window.
    EXPECT_EQ(statusFile.readAll(), "130\n") << said.toStdString();
    EXPECT_FALSE(said.contains("Pelmo ended with status")) << said.toStdString();

    // Pelmo's own last line reached its log: the log's reader outlived the signal.
    const QFileInfoList logs =
        QDir(home.path() + "/state/pelmo/logs").entryInfoList({QStringLiteral("pelmo-*.log")}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    QFile log(logs.first().absoluteFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("Quitting on signal 2")) << said.toStdString();
    // The program's end ran: the lock is gone, the store's log is folded back and removed, and the
    // store holds what the start wrote.
    EXPECT_FALSE(QFile::exists(lock));
    EXPECT_FALSE(QFile::exists(data + "/Pelmo/Pelmo.db-wal"));
    sql::Database store(data + "/Pelmo/Pelmo.db");
    EXPECT_EQ(store.query("PRAGMA integrity_check").first().at(0).toString(), "ok");
    EXPECT_EQ(store
                  .query(QStringLiteral("SELECT count(*) FROM ") + SettingsDbHandler::ownTableName +
                         " WHERE key = 'device_id'")
                  .first()
                  .at(0)
                  .toInt(),
              1);
    // The stand-in was ended by the script once Pelmo had ended, not by the terminal's signal.
    QFile standin(record);
    ASSERT_TRUE(standin.open(QIODevice::ReadOnly)) << said.toStdString();
    EXPECT_EQ(standin.readAll(), QByteArray("SIGTERM after Pelmo\n"));
}

// scripts/run with the real program (offscreen, then on a virtual X server) and a stand-in that
// records how it ended: Ctrl+C ends Pelmo as its window's close does (its last line in the log,
// the store's log folded back into it, the lock gone) and ends the stand-in after it. One case
// after the other: both need the stand-in's port.
TEST(RunScript, CtrlCEndsPelmoInOrderAndTheStandinAfterIt) {
    for (const CtrlCPlatform platform :
         {CtrlCPlatform{"offscreen", false}, CtrlCPlatform{"xvfb-run", true}}) {
        SCOPED_TRACE(platform.name);
        ctrlCEndsPelmoInOrder(platform);
        if (HasFatalFailure())
            return;
    }
}
