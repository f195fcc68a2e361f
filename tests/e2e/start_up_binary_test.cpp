#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <iostream>
#include <unistd.h>

#include "screens/shell/start_up.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/sqlite_db.h"
#include "support/child_test.h"
#include "support/test_util.h"

namespace {
// The environment of a user whose home is `home`, without a screen.
QProcessEnvironment offscreenUser(const QTemporaryDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.insert("XDG_RUNTIME_DIR", QDir::tempPath());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}
} // namespace

// The real program started the way a user starts it, on an empty data directory.
TEST(PelmoBinary, StartsOnAnEmptyDataDirectoryAndStoresADeviceId) {
    QTemporaryDir home;
    QProcess pelmo;
    const ChildOutputOnFailure shown(pelmo, "pelmo");
    pelmo.setProcessEnvironment(offscreenUser(home));
    pelmo.setProcessChannelMode(QProcess::MergedChannels);
    pelmo.start(QStringLiteral(PELMO_BINARY), {});
    ASSERT_TRUE(pelmo.waitForStarted());
    const QString db = home.path() + "/data/Pelmo/Pelmo.db";
    QString deviceId;
    const bool stored = waitUntil(
        [&] {
            if (!QFile::exists(db))
                return false;
            try {
                sql::Database conn(db);
                const auto rows = conn.query("SELECT value FROM pelmo_own_settings WHERE key = 'device_id'");
                if (!rows.isEmpty())
                    deviceId = rows.first().at(0).toString();
            } catch (...) {
            }
            return !deviceId.isEmpty();
        },
        20000);
    // The login form is drawn: the screen the seller uses first.
    QByteArray said;
    const bool usable = waitUntil(
        [&] {
            said += pelmo.readAll();
            return said.contains("Usable screen drawn");
        },
        20000);
    // The web engine is loaded only when a report first opens.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pelmo.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray loaded = maps.readAll();
    EXPECT_TRUE(loaded.contains("libQt6Widgets"));
    EXPECT_FALSE(loaded.contains("libQt6WebEngine"));
    // SIGTERM (the desktop's log-out) is a normal quit: what runs at the end still runs, and the
    // status is the one a shell gives a process that SIGTERM ended.
    pelmo.terminate();
    const bool ended = pelmo.waitForFinished(10000);
    const QString output = QString::fromLocal8Bit(said + pelmo.readAll());
    EXPECT_TRUE(usable) << output.toStdString();
    EXPECT_TRUE(ended);
    EXPECT_EQ(pelmo.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(pelmo.exitCode(), 143) << output.toStdString();
    EXPECT_TRUE(output.contains("Quitting on signal 15")) << output.toStdString();
    EXPECT_TRUE(stored) << output.toStdString();
    EXPECT_EQ(deviceId.size(), 36);
    EXPECT_TRUE(output.contains("Creating database tables")) << output.toStdString();
    EXPECT_FALSE(output.contains("Uncaught error")) << output.toStdString();
}

// A second start on the same data directory, with no screen to show its dialog on, says why on the
// terminal and ends by itself with status 1; the first one goes on.
TEST(PelmoBinary, ASecondStartWithoutAScreenPrintsTheRefusalAndEnds) {
    QTemporaryDir home;
    QProcess first;
    const ChildOutputOnFailure firstShown(first, "the first pelmo");
    first.setProcessEnvironment(offscreenUser(home));
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(QStringLiteral(PELMO_BINARY), {});
    ASSERT_TRUE(first.waitForStarted());
    // The store is made after the data directory was claimed.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(home.path() + "/data/Pelmo/Pelmo.db"); }, 20000));

    QProcess second;
    const ChildOutputOnFailure secondShown(second, "the second pelmo");
    second.setProcessEnvironment(offscreenUser(home));
    second.start(QStringLiteral(PELMO_BINARY), {});
    ASSERT_TRUE(second.waitForStarted());
    // A generous bound for a loaded machine: before, the second one never ended.
    const bool ended = second.waitForFinished(30000);
    if (!ended)
        second.kill();
    const QString errors = QString::fromUtf8(second.readAllStandardError());
    EXPECT_TRUE(ended);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains(StartUp::alreadyRunningText)) << errors.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    EXPECT_TRUE(first.waitForFinished(10000));
}

namespace {
// A copy of scripts/run whose setup and build are stubs and whose program is the real one.
QString runScriptTree(const QTemporaryDir& tree) {
    const QString source = QStringLiteral(PELMO_STANDIN_DIR "/../../scripts/run");
    QDir().mkpath(tree.path() + "/scripts");
    QDir().mkpath(tree.path() + "/build/src/app");
    QFile::copy(source, tree.path() + "/scripts/run");
    for (const QString stub : {QStringLiteral("/scripts/setup"), QStringLiteral("/scripts/build")}) {
        QFile f(tree.path() + stub);
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\nexit 0\n");
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QFile::link(QStringLiteral(PELMO_BINARY), tree.path() + "/build/src/app/pelmo");
    return tree.path() + "/scripts/run";
}
} // namespace

// A second start through scripts/run, offscreen and on a virtual screen nobody looks at: the
// refusal reaches the terminal and the start ends by itself.
TEST(PelmoBinary, ASecondStartThroughTheRunScriptPrintsTheRefusalAndEnds) {
    QTemporaryDir home;
    QTemporaryDir tree;
    const QString run = runScriptTree(tree);
    QProcess first;
    const ChildOutputOnFailure firstShown(first, "the first pelmo");
    first.setProcessEnvironment(offscreenUser(home));
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(QStringLiteral(PELMO_BINARY), {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(home.path() + "/data/Pelmo/Pelmo.db"); }, 20000));

    struct Case {
        const char* name;
        bool virtualScreen;
    };
    for (const Case c : {Case{"offscreen", false}, Case{"xvfb-run", true}}) {
        SCOPED_TRACE(c.name);
        if (c.virtualScreen && QStandardPaths::findExecutable("xvfb-run").isEmpty()) {
            ADD_FAILURE() << "xvfb-run is missing: scripts/setup installs it";
            continue;
        }
        QProcessEnvironment env = offscreenUser(home);
        env.insert("XDG_STATE_HOME", home.path() + "/state");
        env.insert("PELMO_STANDIN", "0");
        env.remove("PELMO_BUILD_DIR");
        QProcess second;
        const ChildOutputOnFailure secondShown(second, "scripts/run");
        second.setProcessEnvironment(env);
        if (c.virtualScreen) {
            env.remove("QT_QPA_PLATFORM");
            env.remove("DISPLAY");
            second.setProcessEnvironment(env);
            // An authority file of the test's own: xvfb-run's own temporary folder sometimes fails
            // its removal when many run at once, and xvfb-run then ends with its own status (5).
            second.start(QStringLiteral("xvfb-run"), {"-a", "-f", home.filePath(QStringLiteral("Xauthority")),
                                                      "-s", "-screen 0 1024x768x24", run});
        } else {
            second.start(run, {});
        }
        ASSERT_TRUE(second.waitForStarted());
        // The dialog on a virtual screen closes itself after its ten seconds; a generous bound
        // for a loaded machine (before, it never ended).
        const bool ended = second.waitForFinished(60000);
        if (!ended)
            second.kill();
        const QString terminal = QString::fromUtf8(second.readAllStandardError());
        EXPECT_TRUE(ended);
        EXPECT_EQ(second.exitCode(), 1) << terminal.toStdString();
        EXPECT_TRUE(terminal.contains(StartUp::alreadyRunningText)) << terminal.toStdString();
    }
    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    EXPECT_TRUE(first.waitForFinished(10000));
}

// On a full disk the start says so, not that another Pelmo runs. The data directory lies on a
// small file system of its own, filled up (a mount namespace; skipped where none can be made).
TEST(PelmoBinary, AStartOnAFullDiskSaysTheDiskIsFull) {
    QTemporaryDir home;
    const QString script = QStringLiteral("mount -t tmpfs -o size=512k tmpfs \"$HOME\" || exit 77; "
                                          "mkdir -p \"$XDG_DATA_HOME/Pelmo\"; "
                                          "dd if=/dev/zero of=\"$HOME/filler\" bs=4k >/dev/null 2>&1; "
                                          "exec \"$0\"");
    QProcess pelmo;
    const ChildOutputOnFailure shown(pelmo, "pelmo");
    pelmo.setProcessEnvironment(offscreenUser(home));
    pelmo.start(QStringLiteral("unshare"), {"-m", "sh", "-c", script, QStringLiteral(PELMO_BINARY)});
    ASSERT_TRUE(pelmo.waitForStarted());
    const bool ended = pelmo.waitForFinished(30000);
    if (!ended)
        pelmo.kill();
    const QString terminal = QString::fromUtf8(pelmo.readAllStandardError());
    if (pelmo.exitCode() == 77 || terminal.contains("unshare failed"))
        GTEST_SKIP() << "no mount namespace here: " << terminal.toStdString();
    EXPECT_TRUE(ended);
    EXPECT_EQ(pelmo.exitCode(), 1) << terminal.toStdString();
    EXPECT_TRUE(terminal.contains("está lleno")) << terminal.toStdString();
    EXPECT_FALSE(terminal.contains(StartUp::alreadyRunningText)) << terminal.toStdString();
}

// A store that cannot be opened or written: the start says so at once on the terminal (and in a
// dialog where there is a screen), with what to do, and goes no further than that: no login page
// over a store that cannot keep a session. Runs as root in CI, where a file's mode stops nothing:
// the store that cannot be opened is a folder in place of Pelmo.db, and the full disk a small
// tmpfs mounted over the data directory in a mount namespace of its own.
TEST(PelmoBinary, AStoreThatCannotBeOpenedOrWrittenIsSaidAtOnceAndTheStartEnds) {
    struct Case {
        const char* name;
        bool fullDisk;
        const char* said;
    };
    const bool canMount = ::geteuid() == 0 && !QStandardPaths::findExecutable("unshare").isEmpty();
    for (const Case c :
         {Case{"a folder in place of Pelmo.db", false, "Pelmo no puede abrir su base de datos"},
          Case{"a data disk with 48 KiB free", true, "está lleno. Libera espacio"}}) {
        SCOPED_TRACE(c.name);
        if (c.fullDisk && !canMount) {
            ADD_FAILURE() << "a full disk needs root and unshare to be made";
            continue;
        }
        QTemporaryDir home;
        const QString data = home.path() + "/data/Pelmo";
        ASSERT_TRUE(QDir().mkpath(data));
        QProcess pelmo;
        pelmo.setProcessEnvironment(offscreenUser(home));
        if (c.fullDisk) {
            // 48 KiB: the data directory's lock file fits, the store does not.
            pelmo.start(QStringLiteral("unshare"),
                        {"-m", "sh", "-c", "mount -t tmpfs -o size=48k tmpfs \"$1\" || exit 77; exec \"$0\"",
                         PELMO_BINARY, data});
        } else {
            ASSERT_TRUE(QDir().mkpath(data + "/Pelmo.db"));
            pelmo.start(QStringLiteral(PELMO_BINARY), {});
        }
        ASSERT_TRUE(pelmo.waitForStarted());
        const bool ended = pelmo.waitForFinished(30000);
        if (!ended)
            pelmo.kill();
        const QString errors = QString::fromUtf8(pelmo.readAllStandardError());
        if (c.fullDisk && ended && (pelmo.exitCode() == 77 || errors.contains("unshare failed"))) {
            std::cout << "no mount namespace here, full disk not tried: " << errors.toStdString() << '\n';
            continue;
        }
        EXPECT_TRUE(ended) << errors.toStdString();
        EXPECT_EQ(pelmo.exitCode(), 1) << errors.toStdString();
        EXPECT_TRUE(errors.contains(c.said)) << errors.toStdString();
        EXPECT_TRUE(errors.contains("vuelve a abrirlo")) << errors.toStdString();
        EXPECT_FALSE(errors.contains("Uncaught error")) << errors.toStdString();
    }
}

namespace {
// A store as the program leaves it, signed in or not: this process's own, closed (its log copied
// back and gone), copied to `file`.
void copyStore(bool signedIn, const QString& file) {
    auto* prefs = runTask(DatabasePreferences::getInstance());
    ASSERT_TRUE(runTask(prefs->setString(QStringLiteral("userEmail"), QStringLiteral("demo@pelmo.co"))));
    ASSERT_TRUE(runTask(prefs->setBool(QStringLiteral("validUser"), signedIn)));
    DatabaseHandler::closeForTesting();
    ASSERT_FALSE(QFile::exists(DatabaseHandler::databasePath() + "-wal"));
    QFile::remove(file);
    ASSERT_TRUE(QFile::copy(DatabaseHandler::databasePath(), file));
}
} // namespace

// A store that opens but cannot be written, signed in or not: on a data disk with 48 KiB free, and
// a Pelmo.db on a read-only mount (root writes a file of mode 0444 anyway; a user who is not root
// meets that one too). The start says so at once, on the terminal with what to do, and goes no
// further: no login page, no home, over a store that would lose every save.
TEST(PelmoBinary, AStoreThatOpensButCannotBeWrittenIsSaidAtOnceSignedInOrNot) {
    struct Case {
        const char* name;
        const char* prepare; // run as root in a mount namespace of its own, "$1" the data folder
        const char* said;
    };
    const bool root = ::geteuid() == 0 && !QStandardPaths::findExecutable("unshare").isEmpty();
    const Case cases[] = {
        {"a data disk with 48 KiB free",
         "mount -t tmpfs -o size=4m tmpfs \"$1\" && cp \"$2\" \"$1/Pelmo.db\" && "
         "{ dd if=/dev/zero of=\"$1/filler\" bs=4k >/dev/null 2>&1; truncate -s -49152 \"$1/filler\"; }",
         "está lleno. Libera espacio"},
        {"a read-only mount of Pelmo.db",
         "mount -t tmpfs -o size=4m tmpfs \"$1\" && cp \"$2\" \"$1/Pelmo.db\" && "
         "mount --bind \"$1/Pelmo.db\" \"$1/Pelmo.db\" && mount -o remount,bind,ro \"$1/Pelmo.db\"",
         "son de solo lectura"},
        {"a Pelmo.db of mode 0444", nullptr, "son de solo lectura"},
    };
    for (const bool signedIn : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (signedIn ? ", signed in" : ", signed out"));
            if (c.prepare ? !root : ::geteuid() == 0)
                continue; // root writes a file of mode 0444; a mount needs root
            QTemporaryDir home;
            const QString data = home.path() + "/data/Pelmo";
            ASSERT_TRUE(QDir().mkpath(data));
            const QString store = home.filePath("store.db");
            copyStore(signedIn, store);
            QProcess pelmo;
            pelmo.setProcessEnvironment(offscreenUser(home));
            if (c.prepare) {
                pelmo.start(
                    QStringLiteral("unshare"),
                    {"-m", "sh", "-c",
                     QStringLiteral("{ %1; } || exit 77; exec \"$0\"").arg(QString::fromUtf8(c.prepare)),
                     PELMO_BINARY, data, store});
            } else {
                ASSERT_TRUE(QFile::copy(store, data + "/Pelmo.db"));
                ASSERT_TRUE(QFile::setPermissions(data + "/Pelmo.db", QFileDevice::ReadOwner |
                                                                          QFileDevice::ReadGroup |
                                                                          QFileDevice::ReadOther));
                pelmo.start(QStringLiteral(PELMO_BINARY), {});
            }
            ASSERT_TRUE(pelmo.waitForStarted());
            const bool ended = pelmo.waitForFinished(30000);
            if (!ended)
                pelmo.kill();
            const QString said =
                QString::fromUtf8(pelmo.readAllStandardError() + pelmo.readAllStandardOutput());
            if (c.prepare && ended && pelmo.exitCode() == 77) {
                std::cout << "no mount namespace here, " << c.name << " not tried: " << said.toStdString()
                          << '\n';
                continue;
            }
            EXPECT_TRUE(ended) << said.toStdString();
            EXPECT_EQ(pelmo.exitCode(), 1) << said.toStdString();
            EXPECT_TRUE(said.contains(QString::fromUtf8(c.said))) << said.toStdString();
            EXPECT_TRUE(said.contains("vuelve a abrirlo")) << said.toStdString();
            EXPECT_FALSE(said.contains("Usable screen drawn")) << said.toStdString();
            EXPECT_FALSE(said.contains("Uncaught error")) << said.toStdString();
        }
    }
}
