// The window's commits are written without a sync and synced a moment later by a thread of their
// own, beside another process that writes and reads the store all along: every save is there, the
// syncer catches up with each one, the log stays small (the syncer copies it back, the window's
// connection no longer does), and the store stays whole. (kill -9 with saves answered:
// tests/sync/server_sql_restart_test.cpp.)
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/wal_checkpoint.h"
#include "store/window_sync.h"
#include "support/test_util.h"

#include <atomic>
#include <dlfcn.h>
#include <thread>

namespace {
std::atomic<bool> countingSyncs{false};
std::atomic<int> windowThreadSyncs{0};
std::thread::id windowThread;
} // namespace

// SQLite syncs through fdatasync: counted here when the window's thread makes it.
extern "C" int fdatasync(int fd) {
    using Real = int (*)(int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fdatasync"));
    if (countingSyncs && std::this_thread::get_id() == windowThread)
        ++windowThreadSyncs;
    return real(fd);
}

// Each save follows a log the syncer copied back whole, the case in which the next commit starts the
// log again and syncs its new header: the window's thread still syncs nothing, that commit being the
// syncer's.
TEST(WindowSync, TheWindowsThreadSyncsNothingEvenWhenTheLogStartsAgain) {
    runTask(DatabaseHandler::database());
    DatabasePreferences* prefs = runTask(DatabasePreferences::getInstance());
    runTask(prefs->setString(QStringLiteral("beforeCounting"), QStringLiteral("1")));
    runTask(WindowSync::synced());
    windowThread = std::this_thread::get_id();
    countingSyncs = true;
    constexpr int saves = 40;
    for (int i = 0; i < saves; ++i) {
        runTask(prefs->setString(QStringLiteral("unsyncedHere%1").arg(i), QStringLiteral("x")));
        runTask(WindowSync::synced());
    }
    countingSyncs = false;
    EXPECT_EQ(windowThreadSyncs.load(), 0) << "of " << saves << " saves";
    DatabaseHandler::closeForTesting();
}

TEST(WindowSync, EverySaveIsSyncedAndTheLogStaysSmallBesideAnotherProcess) {
    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    ASSERT_FALSE(sqlite3.isEmpty()) << "the sqlite3 tool is needed (scripts/setup installs it)";
    sql::Database* db = runTask(DatabaseHandler::database());
    db->exec("CREATE TABLE outsider_notes (n INTEGER PRIMARY KEY)");
    const QString path = DatabaseHandler::databasePath();
    QProcess outsider;
    outsider.start(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"),
                    QStringLiteral("while :; do \"$0\" -cmd '.timeout 10000' \"$1\" "
                                   "'INSERT INTO outsider_notes VALUES ((SELECT coalesce(max(n), 0) + 1 FROM "
                                   "outsider_notes)); SELECT count(*) FROM app_settings;'; sleep 0.01; done"),
                    sqlite3, path});
    ASSERT_TRUE(outsider.waitForStarted());
    DatabasePreferences* prefs = runTask(DatabasePreferences::getInstance());
    const long long syncsBefore = WindowSync::syncs();
    qint64 largestLog = 0;
    constexpr int saves = 300;
    const QString text(1500, QLatin1Char('x'));
    for (int i = 0; i < saves; ++i) {
        runTask(prefs->setString(QStringLiteral("synced%1").arg(i), text));
        largestLog = std::max(largestLog, QFileInfo(path + QStringLiteral("-wal")).size());
        if (i % 50 == 0)
            runTask(WindowSync::synced()); // completes: the syncer catches up
    }
    runTask(WindowSync::synced());
    EXPECT_EQ(WindowSync::unsynced(), 0);
    EXPECT_GT(WindowSync::syncs(), syncsBefore);
    outsider.kill();
    outsider.waitForFinished();
    EXPECT_LE(largestLog, WalCheckpoint::everydayLogBytes);
    EXPECT_GT(db->query("SELECT count(*) FROM outsider_notes").first().at(0).toLongLong(), 0)
        << "the other process wrote all along";
    DatabaseHandler::closeForTesting();
    sql::Database fresh(path);
    EXPECT_EQ(fresh.query("PRAGMA integrity_check").first().at(0).toString(), "ok");
    EXPECT_EQ(
        fresh.query("SELECT count(*) FROM app_settings WHERE key LIKE 'synced%' AND length(value) = 1500")
            .first()
            .at(0)
            .toLongLong(),
        saves);
    EXPECT_EQ(fresh.query("SELECT max(n) = count(*) FROM outsider_notes").first().at(0).toLongLong(), 1);
}
