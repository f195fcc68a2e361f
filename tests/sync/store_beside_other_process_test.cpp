// Another process that opens and closes the store while the program works on it (a backup, a look
// with the sqlite3 tool, a monitoring script), and one that tries to take it out of WAL mode: the
// program keeps its shared lock on the file throughout, so neither believes it is alone, the log is
// never deleted under the program, and the store stays whole; so too while a server's write gives
// way to the seller's saves and runs again, and while lists are read on connections of their own.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/text_clip.h"
#include "records/person.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/server_sql.h"
#include "store/user.h"
#include "store/wal_checkpoint.h"
#include "store/write_turn.h"
#include "support/lock_watch.h"
#include "support/standin_server.h"
#include "support/test_util.h"

namespace {

// A shell loop that runs the sqlite3 tool on the store every quarter second.
std::unique_ptr<QProcess> outsider(const QString& sqlite3, const QString& path, const QString& sql) {
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->setStandardOutputFile(QProcess::nullDevice());
    p->start(QStringLiteral("/bin/sh"),
             {QStringLiteral("-c"), QStringLiteral("while :; do \"$0\" \"$1\" \"$2\"; sleep 0.25; done"),
              sqlite3, path, sql});
    return p;
}

qlonglong count(sql::Database& db, const QString& sql) {
    return db.query(sql).first().at(0).toLongLong();
}

} // namespace

TEST(StoreBesideOtherProcess, AProcessOpeningAndClosingTheStoreMeanwhileLeavesItWholeAndTheLockHeld) {
    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    ASSERT_FALSE(sqlite3.isEmpty()) << "the sqlite3 tool is needed (scripts/setup installs it)";
    LogCapture log;
    StandinServer server;
    sql::Database* db = runTask(DatabaseHandler::database());
    runTask(server.useForClient());
    User::deviceId = QStringLiteral("device-1");
    DatabasePreferences* prefs = runTask(DatabasePreferences::getInstance());
    const QString path = DatabaseHandler::databasePath();
    const int versionBefore = db->userVersion();
    ASSERT_TRUE(lock_watch::holdsLock(lock_watch::inodeOf(path), lock_watch::sharedRange))
        << "a connection in WAL mode holds the shared range";

    // A catalogue large enough for its log to be checkpointed while it is written.
    const qint64 records = server.control(QStringLiteral("catalogue/people"), {{"megabytes", 24}})
                               .toObject()
                               .value("records")
                               .toInteger();
    ASSERT_GT(records, 100000);

    LockWatch watch(path);
    ASSERT_TRUE(watch.watching());
    auto reader = outsider(sqlite3, path, QStringLiteral("SELECT count(*) FROM sqlite_master"));
    auto switcher = outsider(sqlite3, path, QStringLiteral("PRAGMA journal_mode=DELETE"));
    ASSERT_TRUE(reader->waitForStarted() && switcher->waitForStarted());

    // The first download, then the same catalogue replaced, with steady small writes and the
    // server's statements between them, and checkpoints.
    runTask(Person::getFromServer());
    runTask(ServerSql::execute(QStringLiteral("CREATE TABLE server_notes (n INTEGER)")));
    for (int i = 1; i <= 40; ++i) {
        runTask(prefs->setString(QStringLiteral("typed"), QString::number(i)));
        runTask(ServerSql::execute(QStringLiteral("INSERT INTO server_notes (n) VALUES (?)"), {i}));
        if (i % 10 == 0) {
            WalCheckpoint::runNow(db->handle());
            // A list read on a connection of its own, opened and closed beside the program's.
            EXPECT_EQ(runTask(PersonDatabaseHandler::getAllHeads(TextClip::rowHead)).size(), records);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
    }
    runTask(Person::getFromServer());
    WalCheckpoint::runNow(db->handle());
    // A long write of the server's, with a save made while it runs: the save waits behind it, the
    // write runs to its end and is tidied afterwards.
    std::exception_ptr longError;
    bool longDone = false;
    auto longWrite = detail::captureOutcome(
        [](QString sql)
            -> QCoro::Task<> { co_await ServerSql::execute(sql); }(QStringLiteral(
                "INSERT INTO server_notes (n) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                "WHERE x < 1000000) SELECT 0 FROM c")),
        longError, longDone);
    // Saved once the write has held its turn for a while (not a moment of another writer's).
    QElapsedTimer held;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (WriteTurn::backgroundHolds() == 0)
                held.invalidate();
            else if (!held.isValid())
                held.start();
            return (held.isValid() && held.elapsed() >= 300) || longDone;
        },
        30000));
    ASSERT_FALSE(longDone) << "the write ended before the save was made";
    runTask(prefs->setString(QStringLiteral("typed"), QStringLiteral("41")));
    detail::spinUntil(longDone);
    for (int i = 42; i <= 50; ++i) {
        runTask(prefs->setString(QStringLiteral("typed"), QString::number(i)));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
    EXPECT_FALSE(longError);
    EXPECT_EQ(db->query("SELECT count(*) FROM server_notes WHERE n = 0").first().at(0).toLongLong(), 1000000);
    // A large write, answered, then its journal cut back a step at a time while the seller saves
    // and the outsiders open and close the store: it ends at its usual size.
    runTask(ServerSql::execute(QStringLiteral("CREATE TABLE server_blobs (b BLOB)")));
    runTask(ServerSql::execute(
        QStringLiteral("INSERT INTO server_blobs WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                       "FROM c WHERE x < 25000) SELECT randomblob(4000) FROM c")));
    for (int i = 51; i <= 60; ++i) {
        runTask(prefs->setString(QStringLiteral("typed"), QString::number(i)));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
    }
    EXPECT_TRUE(
        waitUntil([&] { return QFileInfo(path + QStringLiteral("-wal")).size() < 4 * 1024 * 1024; }, 30000))
        << QFileInfo(path + QStringLiteral("-wal")).size();
    for (int i = 0; i < 20; ++i) { // a few more of the outsiders' turns, the program idle
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    reader->kill();
    switcher->kill();
    reader->waitForFinished();
    switcher->waitForFinished();
    watch.stop();

    EXPECT_GT(watch.looks(), 100);
    EXPECT_EQ(watch.missing(), 0) << "the program's lock on the store was gone " << watch.missing()
                                  << " times of " << watch.looks();
    EXPECT_EQ(watch.replaced(), 0) << "the store's log or shared memory was replaced";
    EXPECT_FALSE(log.contains(QStringLiteral("disk I/O error"))) << log.all().toStdString();
    EXPECT_EQ(db->query(QStringLiteral("PRAGMA journal_mode")).first().at(0).toString(), "wal");

    // Seen by a connection of its own, as the next program would see it.
    sql::Database fresh(path);
    EXPECT_EQ(fresh.query(QStringLiteral("PRAGMA integrity_check")).first().at(0).toString(), "ok");
    EXPECT_EQ(count(fresh, QStringLiteral("SELECT count(*) FROM people")), records);
    EXPECT_EQ(count(fresh, QStringLiteral("SELECT count(*) FROM server_notes")), 40 + 1000000);
    EXPECT_EQ(count(fresh, QStringLiteral("SELECT sum(n) FROM server_notes")), 40 * 41 / 2);
    EXPECT_EQ(count(fresh, QStringLiteral("SELECT count(*) FROM server_blobs")), 25000);
    EXPECT_EQ(fresh.query(QStringLiteral("SELECT value FROM app_settings WHERE key = 'typed'")).first().at(0),
              QVariant(QStringLiteral("60")));
    EXPECT_EQ(fresh.userVersion(), versionBefore);
}
