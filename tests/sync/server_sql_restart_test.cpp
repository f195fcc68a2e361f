// The program killed (kill -9) while the server's statements run, then started again on the same
// store and stand-in: every write answered as done is in the store, and a statement that was
// running at the kill is run again (its write was not committed) and answered, once.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <sqlite3.h>

#include "core/guarded.h"
#include "core/notices.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/server_sql.h"
#include "store/store_writer.h"
#include "store/user.h"
#include "store/write_turn.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"

namespace {
const QString S = QStringLiteral("!~]");

QString storeIn(const QString& dataDir) {
    QDirIterator files(dataDir, {QStringLiteral("Pelmo.db")}, QDir::Files, QDirIterator::Subdirectories);
    return files.hasNext() ? files.next() : QString();
}

// One value read from the program's store by another connection ("" when it cannot be read).
QString readValue(const QString& dataDir, const char* sql) {
    const QString path = storeIn(dataDir);
    if (path.isEmpty())
        return {};
    sqlite3* db = nullptr;
    QString value;
    if (sqlite3_open_v2(path.toLocal8Bit().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

// The marked ids, without the digests of their statements.
QString runningMark(const QString& dataDir) {
    return readValue(dataDir, "SELECT value FROM pelmo_own_settings WHERE key = 'serverSqlRunning'")
        .remove(QRegularExpression(QStringLiteral(":[0-9a-f]{16}")));
}

// Whether the message is marked as running. The marks of the messages before it may stay a moment
// longer: each is cleared once its acknowledgement is delivered, after what it wrote is synced.
bool marked(const QString& dataDir, const char* id) {
    return runningMark(dataDir).split(u',').contains(QLatin1String(id));
}

// Once every message is answered, the only marks left are of messages whose acknowledgement the
// server took just before a kill: their clear waited behind the write the kill stopped. The
// program cannot know the server heard it, so it keeps them (and their tokens): a copy of one
// would be answered as done, never run twice.
bool onlyMarksOf(const QString& dataDir, const QStringList& acknowledged) {
    const QStringList marks = runningMark(dataDir).split(u',', Qt::SkipEmptyParts);
    return std::all_of(marks.cbegin(), marks.cend(),
                       [&](const QString& id) { return acknowledged.contains(id); });
}

void sayLine(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// The program, on the parent's data directory and stand-in, until it is killed.
void runAsProgram() {
    qputenv("XDG_DATA_HOME", qgetenv("PELMO_SQL_RESTART_DATA"));
    ServerSql::limits().budgetMs = 600000; // only the kill ends a statement
    runTask(DatabaseHandler::database());
    DatabasePreferences* prefs = runTask(DatabasePreferences::getInstance());
    runTask(prefs->setString(QStringLiteral("serverUrl"), qEnvironmentVariable("PELMO_SQL_RESTART_SERVER")));
    runTask(prefs->setString(QStringLiteral("pushUrl"), qEnvironmentVariable("PELMO_SQL_RESTART_PUSH")));
    User::companyId = QStringLiteral("DEMO-0042");
    User::userEmail = QStringLiteral("demo@pelmo.co");
    User::deviceId = QStringLiteral("device-1");
    Notices::setSink([](const Notice&) {});
    runTask(SocketCommunication::connectToServerAsync());
    // The seller saves every 100 ms, each save under a key of its own: a setting on the window's
    // connection and a keystroke's field state. Each answered as landed is said on the standard
    // output, and so is a save made while others wait behind a write of the server's.
    QTimer saves;
    int made = 0;
    QObject::connect(&saves, &QTimer::timeout, [&] {
        const int n = ++made;
        if (WriteTurn::backgroundHolds() > 0 && (WriteTurn::windowWaits() || WriteTurn::waiting() > 0))
            sayLine("queued");
        Guarded::start(
            [](DatabasePreferences* p, int n) -> QCoro::Task<> {
                co_await p->setString(QStringLiteral("saveTick%1").arg(n), QStringLiteral("1"));
                sayLine(QStringLiteral("landed saveTick%1").arg(n));
            }(prefs, n),
            QStringLiteral("saveTick"));
        Guarded::start(
            [](int n) -> QCoro::Task<> {
                co_await StoreWriter::run([n](sql::Database& db) {
                    db.execute(
                        QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?, '1')"),
                        {QStringLiteral("keyTick%1").arg(n)});
                });
                sayLine(QStringLiteral("landed keyTick%1").arg(n));
            }(n),
            QStringLiteral("keyTick"));
    });
    if (qEnvironmentVariableIsSet("PELMO_SQL_RESTART_SAVES"))
        saves.start(100);
    QCoreApplication::exec();
}

std::unique_ptr<QProcess> startProgram(const QTemporaryDir& data, const StandinServer& server,
                                       const char* test, bool saving = false) {
    auto child = std::make_unique<QProcess>();
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PELMO_SQL_RESTART_CHILD"), QStringLiteral("1"));
    if (saving)
        env.insert(QStringLiteral("PELMO_SQL_RESTART_SAVES"), QStringLiteral("1"));
    env.insert(QStringLiteral("PELMO_SQL_RESTART_DATA"), data.path());
    env.insert(QStringLiteral("PELMO_SQL_RESTART_SERVER"), server.baseUrl());
    env.insert(QStringLiteral("PELMO_SQL_RESTART_PUSH"), server.pushUrl());
    child->setProcessEnvironment(env);
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!saving)
        child->setStandardOutputFile(QProcess::nullDevice());
    child->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=ServerSqlRestart.") + QLatin1String(test)});
    return child;
}

void queue(const StandinServer& server, qint64 id, const QStringList& fields) {
    server.control(QStringLiteral("push/queue"),
                   {{"data", QJsonObject{{"entity", fields.join(S) + S}, {"id", id}}}});
}

// A write of several seconds: a count to `to`, then one row.
QString slowInsert(int n, qint64 to) {
    return QStringLiteral(
               "INSERT INTO ds_restart (n) SELECT %1 FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
               "SELECT x + 1 FROM c WHERE x < %2) SELECT max(x) FROM c)")
        .arg(n)
        .arg(to);
}

// Once the runner holds the write lock for the program's statement, the program is stopped
// (SIGSTOP), the runner commits meanwhile, and the program is killed. Whether the write committed.
bool committedWhileStoppedThenKilled(QProcess& program, const QTemporaryDir& data) {
    const QString path = storeIn(data.path());
    sqlite3* other = nullptr;
    if (sqlite3_open(path.toLocal8Bit().constData(), &other) != SQLITE_OK)
        return false;
    // Held for a while: the program's own commits (a mark, its sync) hold it for moments only.
    QElapsedTimer busyFor;
    const bool running = waitUntil(
        [&] {
            const int rc = sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK)
                sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            if (rc != SQLITE_BUSY)
                busyFor.invalidate();
            else if (!busyFor.isValid())
                busyFor.start();
            return busyFor.isValid() && busyFor.elapsed() >= 300;
        },
        30000);
    sqlite3_close(other);
    ::kill(pid_t(program.processId()), SIGSTOP);
    const bool committed =
        running &&
        waitUntil([&] { return readValue(data.path(), "SELECT count(*) FROM ds_restart") == "1"; }, 60000);
    program.kill();
    return program.waitForFinished(30000) && committed;
}
} // namespace

TEST(ServerSqlRestart, AStatementRunningAtTheKillRunsAgainAndEveryRowLandsOnce) {
    if (qEnvironmentVariableIsSet("PELMO_SQL_RESTART_CHILD"))
        return runAsProgram();
    QTemporaryDir data;
    StandinServer server;
    queue(server, 1000, {"DATABASE_SQL", "CREATE TABLE ds_restart (n INTEGER)"});
    for (int n = 1; n <= 10; ++n)
        queue(server, 1000 + n,
              {"DATABASE_SQL", n == 5 ? slowInsert(5, 8'000'000)
                                      : QStringLiteral("INSERT INTO ds_restart (n) VALUES (%1)").arg(n)});

    auto first = startProgram(data, server, "AStatementRunningAtTheKillRunsAgainAndEveryRowLandsOnce");
    ASSERT_TRUE(waitUntil([&] { return marked(data.path(), "1005"); }, 60000))
        << "the marks: " << runningMark(data.path()).toStdString();
    first->kill();
    ASSERT_TRUE(first->waitForFinished(30000));
    const QStringList beforeKill = server.acknowledgements();
    EXPECT_FALSE(beforeKill.contains(QStringLiteral("1005")));

    // Started again: the statement runs again (its write was not committed), then the rest.
    auto second = startProgram(data, server, "AStatementRunningAtTheKillRunsAgainAndEveryRowLandsOnce");
    ASSERT_TRUE(
        waitUntil([&] { return server.acknowledgements().contains(QStringLiteral("1010")); }, 240000));
    EXPECT_TRUE(server.acknowledgements().contains(QStringLiteral("1005")));
    EXPECT_EQ(readValue(data.path(), "SELECT group_concat(n) FROM (SELECT n FROM ds_restart ORDER BY n)"),
              "1,2,3,4,5,6,7,8,9,10");
    EXPECT_TRUE(waitUntil([&] { return onlyMarksOf(data.path(), beforeKill); }))
        << runningMark(data.path()).toStdString();
    second->kill();
    second->waitForFinished(30000);
}

// The program stopped (SIGSTOP) while a slow query's write runs, the runner commits it meanwhile,
// then the program is killed: started again, the query comes again and is answered as done, once,
// and its row is there once.
TEST(ServerSqlRestart, AWriteCommittedWhileTheProgramWasStoppedIsAnsweredDoneOnce) {
    if (qEnvironmentVariableIsSet("PELMO_SQL_RESTART_CHILD"))
        return runAsProgram();
    QTemporaryDir data;
    StandinServer server;
    queue(server, 5000, {"DATABASE_SQL", "CREATE TABLE ds_restart (n INTEGER)"});
    queue(server, 5001, {"EXECUTE_SQL_QUERY", "q5001", slowInsert(1, 8'000'000)});

    auto first = startProgram(data, server, "AWriteCommittedWhileTheProgramWasStoppedIsAnsweredDoneOnce");
    ASSERT_TRUE(waitUntil([&] { return marked(data.path(), "5001"); }, 60000));
    ASSERT_TRUE(committedWhileStoppedThenKilled(*first, data));
    const QStringList beforeKill = server.acknowledgements();
    EXPECT_TRUE(server.uploads(QStringLiteral("sqlQueryResults")).isEmpty());

    auto second = startProgram(data, server, "AWriteCommittedWhileTheProgramWasStoppedIsAnsweredDoneOnce");
    ASSERT_TRUE(
        waitUntil([&] { return server.acknowledgements().contains(QStringLiteral("5001")); }, 120000));
    EXPECT_EQ(server.uploads(QStringLiteral("sqlQueryResults")),
              QStringList{"q5001" + S + "SUCCESS" + S + "[]" + S});
    EXPECT_EQ(readValue(data.path(), "SELECT count(*) FROM ds_restart"), "1");
    EXPECT_TRUE(waitUntil([&] { return onlyMarksOf(data.path(), beforeKill); }))
        << runningMark(data.path()).toStdString();
    second->kill();
    second->waitForFinished(30000);
}

// The same stopped, committed, killed write; then the server restarts and numbers its messages
// anew, and another statement comes under the same id and query id: it runs, its row is in the
// store, and its answer is its own run's.
TEST(ServerSqlRestart, AnotherStatementUnderTheIdOfAWriteCommittedBeforeAKillRunsAfterTheServerRestarts) {
    if (qEnvironmentVariableIsSet("PELMO_SQL_RESTART_CHILD"))
        return runAsProgram();
    QTemporaryDir data;
    std::optional<StandinServer> server;
    server.emplace();
    queue(*server, 7000, {"DATABASE_SQL", "CREATE TABLE ds_restart (n INTEGER)"});
    queue(*server, 7010, {"EXECUTE_SQL_QUERY", "q7010", slowInsert(1, 8'000'000)});

    const char* test = "AnotherStatementUnderTheIdOfAWriteCommittedBeforeAKillRunsAfterTheServerRestarts";
    auto first = startProgram(data, *server, test);
    ASSERT_TRUE(waitUntil([&] { return marked(data.path(), "7010"); }, 60000));
    ASSERT_TRUE(committedWhileStoppedThenKilled(*first, data));
    const QStringList beforeKill = server->acknowledgements();

    server.reset();
    server.emplace();
    queue(*server, 7010, {"EXECUTE_SQL_QUERY", "q7010", "INSERT INTO ds_restart (n) VALUES (2) RETURNING n"});
    auto second = startProgram(data, *server, test);
    ASSERT_TRUE(
        waitUntil([&] { return server->acknowledgements().contains(QStringLiteral("7010")); }, 120000));
    EXPECT_EQ(server->uploads(QStringLiteral("sqlQueryResults")),
              QStringList{"q7010" + S + "SUCCESS" + S + "[{\"n\":2}]" + S});
    EXPECT_EQ(readValue(data.path(), "SELECT group_concat(n) FROM (SELECT n FROM ds_restart ORDER BY n)"),
              "1,2");
    EXPECT_TRUE(waitUntil([&] { return onlyMarksOf(data.path(), beforeKill); }))
        << runningMark(data.path()).toStdString();
    // The first statement's token went with its mark: only those of marks left stay.
    EXPECT_EQ(readValue(data.path(), "SELECT count(*) FROM pelmo_server_commits WHERE token < 0"),
              QString::number(runningMark(data.path()).split(u',', Qt::SkipEmptyParts).size()));
    second->kill();
    second->waitForFinished(30000);
}

// A large committed write, then a long UPDATE with inserts queued behind it, and the program killed
// while the UPDATE runs: after the restart every insert answered SUCCESS is in the store.
TEST(ServerSqlRestart, EveryWriteAnsweredDoneIsInTheStoreAfterAKillAndARestart) {
    if (qEnvironmentVariableIsSet("PELMO_SQL_RESTART_CHILD"))
        return runAsProgram();
    QTemporaryDir data;
    StandinServer server;
    queue(server, 2000, {"DATABASE_SQL", "CREATE TABLE ds_big (id INTEGER PRIMARY KEY, v BLOB)"});
    // 60 MB committed.
    queue(server, 2001,
          {"DATABASE_SQL",
           "INSERT INTO ds_big (v) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
           "WHERE x < 15000) SELECT randomblob(4000) FROM c"});
    queue(server, 2002, {"DATABASE_SQL", "CREATE TABLE ds_restart (n INTEGER)"});
    // A long UPDATE of every row, then five inserts answered one by one.
    queue(server, 2003,
          {"DATABASE_SQL",
           "UPDATE ds_big SET v = randomblob(4000) WHERE length(printf('%.*c', 300000 + id % 2, "
           "'x')) > 0"});
    for (int n = 1; n <= 5; ++n)
        queue(server, 2003 + n,
              {"EXECUTE_SQL_QUERY", QStringLiteral("i%1").arg(n),
               QStringLiteral("INSERT INTO ds_restart (n) VALUES (%1)").arg(n)});

    auto first = startProgram(data, server, "EveryWriteAnsweredDoneIsInTheStoreAfterAKillAndARestart");
    ASSERT_TRUE(waitUntil([&] { return marked(data.path(), "2003"); }, 120000));
    // Killed while the UPDATE writes its log.
    const QString wal = storeIn(data.path()) + QStringLiteral("-wal");
    waitUntil([&] { return QFileInfo(wal).size() > 16LL * 1024 * 1024; }, 20000);
    first->kill();
    ASSERT_TRUE(first->waitForFinished(30000));

    auto second = startProgram(data, server, "EveryWriteAnsweredDoneIsInTheStoreAfterAKillAndARestart");
    // The wait only keeps a lost answer from hanging the suite: under ThreadSanitizer the long UPDATE
    // run again and the five inserts behind it take about three minutes even on a quiet machine.
    ASSERT_TRUE(
        waitUntil([&] { return server.acknowledgements().contains(QStringLiteral("2008")); }, 900000));
    second->kill();
    second->waitForFinished(30000);
    const QStringList answers = server.uploads(QStringLiteral("sqlQueryResults"));
    EXPECT_EQ(answers.size(), 5) << answers.join('\n').toStdString();
    for (const QString& answer : answers) {
        SCOPED_TRACE(answer.toStdString());
        EXPECT_TRUE(answer.contains(S + QStringLiteral("SUCCESS") + S));
        const QString n = answer.section(S, 0, 0).mid(1);
        EXPECT_EQ(
            readValue(
                data.path(),
                QStringLiteral("SELECT count(*) FROM ds_restart WHERE n = %1").arg(n).toUtf8().constData()),
            "1");
    }
    EXPECT_EQ(readValue(data.path(), "SELECT count(*) FROM ds_big"), "15000");
    EXPECT_EQ(readValue(data.path(), "PRAGMA integrity_check"), "ok");
}

// The seller saves every 100 ms while a pushed write runs: the saves wait behind it, and the
// program is killed (-9) with saves queued. Started again, every save that was answered as landed
// (the window's and the field-state writer's) is in the store, and the write runs once more and
// lands once, with the one after it.
TEST(ServerSqlRestart, SavesQueuedBehindAServerWriteAtAKillAreAllThereIfAnswered) {
    if (qEnvironmentVariableIsSet("PELMO_SQL_RESTART_CHILD"))
        return runAsProgram();
    QTemporaryDir data;
    StandinServer server;
    queue(server, 3000, {"DATABASE_SQL", "CREATE TABLE ds_restart (n INTEGER)"});

    auto first =
        startProgram(data, server, "SavesQueuedBehindAServerWriteAtAKillAreAllThereIfAnswered", true);
    QByteArray said;
    // The write comes once saves have landed and the push link answers.
    ASSERT_TRUE(waitUntil(
        [&] {
            said += first->readAllStandardOutput();
            return said.contains("landed saveTick1") && said.contains("landed keyTick1") &&
                   server.acknowledgements().contains(QStringLiteral("3000"));
        },
        60000))
        << said.toStdString();
    queue(server, 3001, {"DATABASE_SQL", slowInsert(1, 40'000'000)});
    queue(server, 3002, {"DATABASE_SQL", "INSERT INTO ds_restart (n) VALUES (2)"});
    ASSERT_TRUE(waitUntil(
        [&] {
            said += first->readAllStandardOutput();
            return marked(data.path(), "3001");
        },
        60000))
        << said.toStdString();
    // Saves made while the write runs wait behind it.
    const qsizetype queuedBefore = said.count("queued");
    ASSERT_TRUE(waitUntil(
        [&] {
            said += first->readAllStandardOutput();
            return said.count("queued") >= queuedBefore + 3;
        },
        60000))
        << said.toStdString();
    EXPECT_EQ(readValue(data.path(), "SELECT count(*) FROM ds_restart"), "0")
        << "the write ended before the kill";
    ::kill(pid_t(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(30000));
    said += first->readAllStandardOutput();
    EXPECT_FALSE(server.acknowledgements().contains(QStringLiteral("3001")));
    QStringList landed;
    for (const QByteArray& line : said.split('\n'))
        if (line.startsWith("landed "))
            landed << QString::fromUtf8(line.mid(7).trimmed());
    EXPECT_TRUE(landed.contains(QStringLiteral("saveTick1")) && landed.contains(QStringLiteral("keyTick1")))
        << "no save landed before the write";

    auto second = startProgram(data, server, "SavesQueuedBehindAServerWriteAtAKillAreAllThereIfAnswered");
    ASSERT_TRUE(
        waitUntil([&] { return server.acknowledgements().contains(QStringLiteral("3002")); }, 240000));
    second->kill();
    second->waitForFinished(30000);
    QStringList missing;
    for (const QString& key : landed)
        if (readValue(data.path(), QStringLiteral("SELECT count(*) FROM app_settings WHERE key = '%1'")
                                       .arg(key)
                                       .toUtf8()
                                       .constData()) != "1")
            missing << key;
    EXPECT_TRUE(missing.isEmpty()) << "answered as landed, missing: " << missing.join(u' ').toStdString();
    std::cout << landed.size() << " saves answered as landed before the kill, all in the store\n";
    EXPECT_EQ(readValue(data.path(), "SELECT group_concat(n) FROM (SELECT n FROM ds_restart ORDER BY n)"),
              "1,2");
    EXPECT_EQ(readValue(data.path(), "PRAGMA integrity_check"), "ok");
}

// The program killed while the store is tidied after a large write: while its journal's pages are
// copied back (no turn held), and while the journal is cut back a step at a time. Started again, the store is
// whole and holds the write, and the statement after it runs.
TEST(ServerSqlRestart, AKillWhileTheStoreIsTidiedLeavesItWhole) {
    if (qEnvironmentVariableIsSet("PELMO_SQL_RESTART_CHILD"))
        return runAsProgram();
    for (const QString moment : {QStringLiteral("copying"), QStringLiteral("cutting")}) {
        SCOPED_TRACE(moment.toStdString());
        const bool cutting = moment == QStringLiteral("cutting");
        QTemporaryDir data;
        StandinServer server;
        queue(server, 4000, {"DATABASE_SQL", "CREATE TABLE ds_big (id INTEGER PRIMARY KEY, v BLOB)"});
        // 100 MB, or 240 MB for the cut to take a few steps.
        queue(server, 4001,
              {"DATABASE_SQL", QStringLiteral("INSERT INTO ds_big (v) WITH RECURSIVE c(x) AS (SELECT 1 UNION "
                                              "ALL SELECT x + 1 FROM c WHERE x < %1) SELECT randomblob(4000) "
                                              "FROM c")
                                   .arg(cutting ? 60000 : 25000)});
        queue(server, 4002, {"DATABASE_SQL", "INSERT INTO ds_big (v) VALUES (x'00')"});

        auto first = startProgram(data, server, "AKillWhileTheStoreIsTidiedLeavesItWhole");
        // Answered, then tidied: killed as soon as the answer is there, while the tidy copies pages;
        // or once the journal is shorter than it was at the answer, and not yet empty.
        ASSERT_TRUE(
            waitUntil([&] { return server.acknowledgements().contains(QStringLiteral("4001")); }, 120000));
        if (cutting) {
            const QString wal = storeIn(data.path()) + QStringLiteral("-wal");
            const qint64 answered = QFileInfo(wal).size();
            ASSERT_GT(answered, 200LL * 1024 * 1024);
            ASSERT_TRUE(waitUntil(
                [&] {
                    const qint64 now = QFileInfo(wal).size();
                    return now > 0 && now < answered;
                },
                60000));
        }
        first->kill();
        ASSERT_TRUE(first->waitForFinished(30000));

        auto second = startProgram(data, server, "AKillWhileTheStoreIsTidiedLeavesItWhole");
        ASSERT_TRUE(
            waitUntil([&] { return server.acknowledgements().contains(QStringLiteral("4002")); }, 120000));
        second->kill();
        second->waitForFinished(30000);
        EXPECT_EQ(readValue(data.path(), "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(readValue(data.path(), "SELECT count(*) FROM ds_big"), cutting ? "60001" : "25001");
    }
}
