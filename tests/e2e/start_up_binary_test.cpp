#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "screens/shell/start_up.h"
#include "store/sqlite_db.h"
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
                const auto rows = conn.query("SELECT value FROM app_settings WHERE key = 'device_id'");
                if (!rows.isEmpty())
                    deviceId = rows.first().at(0).toString();
            } catch (...) {
            }
            return !deviceId.isEmpty();
        },
        20000);
    // The web engine is loaded only when a report first opens.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pelmo.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray loaded = maps.readAll();
    EXPECT_TRUE(loaded.contains("libQt6Widgets"));
    EXPECT_FALSE(loaded.contains("libQt6WebEngine"));
    // SIGTERM (the desktop's log-out) is a normal quit: what runs at the end still runs.
    pelmo.terminate();
    const bool ended = pelmo.waitForFinished(10000);
    const QString output = QString::fromLocal8Bit(pelmo.readAll());
    EXPECT_TRUE(ended);
    EXPECT_EQ(pelmo.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(pelmo.exitCode(), 0) << output.toStdString();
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
    first.setProcessEnvironment(offscreenUser(home));
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(QStringLiteral(PELMO_BINARY), {});
    ASSERT_TRUE(first.waitForStarted());
    // The store is made after the data directory was claimed.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(home.path() + "/data/Pelmo/Pelmo.db"); }, 20000));

    QProcess second;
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
