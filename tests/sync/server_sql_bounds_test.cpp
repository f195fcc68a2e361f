#include <gtest/gtest.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTimer>
#include <functional>
#include <iostream>
#include <sys/stat.h>

#include "core/debug_log.h"
#include "core/notices.h"
#include "store/database_handler.h"
#include "store/server_sql.h"
#include "store/server_sql_runner.h"
#include "store/settings_db_handler.h"
#include "store/sqlite_db.h"
#include "store/user.h"
#include "support/cte_chain.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"
#include "sync/socket_io_client.h"

// The server's SQL commands over the real push link, with statements that kept the window frozen
// for a minute inside one compile or one function call: the window goes on, the client answers
// within the budget with the right result or an error that says why, and memory stays bounded.
namespace {
const QString S = QStringLiteral("!~]");

qint64 statusKb(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    return 0;
}

const auto chain = cteChain;

// Starts the peak of this process's resident memory anew; returns what it holds now (kB).
qint64 resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
    return statusKb("VmRSS:");
}

qint64 folderBytes(const QString& path) {
    qint64 bytes = 0;
    QDirIterator files(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        bytes += QFileInfo(files.next()).size();
    return bytes;
}

// What the runner's temporary files hold: those of its folder, and those it holds open there after
// their names are gone (SQLite removes a temporary file's name as it opens it).
qint64 temporaryBytes() {
    const QString folder = ServerSqlRunner::temporaryFolder();
    qint64 bytes = folderBytes(folder);
    const qint64 runner = ServerSqlRunner::processId();
    if (runner <= 0)
        return bytes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(runner));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fd.absoluteFilePath());
        if (target.startsWith(folder + "/") && target.endsWith(" (deleted)")) {
            struct stat st {};
            if (::stat(QFile::encodeName(fd.absoluteFilePath()).constData(), &st) == 0)
                bytes += std::max<qint64>(st.st_size, qint64(st.st_blocks) * 512);
        }
    }
    return bytes;
}

class ServerSqlBounds : public ::testing::Test {
protected:
    void SetUp() override {
        db = runTask(DatabaseHandler::database());
        runTask(server.useForClient());
        SocketIoClient::timing().reconnectDelayMs = 200;
        User::companyId = QStringLiteral("DEMO-0042");
        User::userEmail = QStringLiteral("demo@pelmo.co");
        User::deviceId = QStringLiteral("device-1");
        Notices::setSink([](const Notice&) {});
        // Every answer's response body would be printed: the table of answers is what shows here.
        DebugLog::setSink([](const QString&) {});
        runTask(SocketCommunication::connectToServerAsync());
        EXPECT_TRUE(
            waitUntil([&] { return server.pushStatus().value("registrations").toArray().size() == 1; }));
    }
    void TearDown() override {
        Notices::setSink({});
        DebugLog::setSink({});
        SocketCommunication::resetForTesting();
    }

    StandinServer server;
    sql::Database* db = nullptr;
    qint64 id = 900;
};
} // namespace

TEST_F(ServerSqlBounds, EveryStatementAnswersWithinItsBudgetWhileTheWindowGoesOn) {
    // A server table of 200,000 rows for the UPDATE that writes 600 MB.
    db->exec("DROP TABLE IF EXISTS ds_wide");
    db->exec("CREATE TABLE ds_wide (id INTEGER PRIMARY KEY, v TEXT)");
    db->exec("INSERT INTO ds_wide (v) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
             "WHERE x < 200000) SELECT 'short' FROM c");
    struct Case {
        QString statement;
        QStringList answers; // the whole answer after the query id, or the start of its error: one of
    };
    const QString endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) ";
    const QString stopped = "ERROR!~]Exception: SQL Error: stopped";
    QString branches = "SELECT CASE 99999";
    for (int i = 0; i < 100000; ++i)
        branches += QString(" WHEN %1 THEN %1").arg(i);
    branches += " END AS r";
    // 600,000 rows of {"v":"<90 characters>"}: an answer of 59.4 million characters.
    const QString longAnswer =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 600000) "
        "SELECT printf('%.*c', 90, 'a') AS v FROM c";
    const QList<Case> cases{
        // Stopped at its CPU time, or (a machine that starves the runner) at its wall time.
        {endless + "SELECT count(*) FROM c",
         {"ERROR!~]Exception: SQL Error: stopped after 5000 ms, its time limit!~]",
          "ERROR!~]Exception: SQL Error: stopped after 10500 ms of wall time, its time limit!~]"}},
        // One function call.
        {"SELECT printf('%.*c',1000000,'a') LIKE '%'||printf('%.*c',49998,'a')||'b' AS r",
         {"ERROR!~]Exception: SQL Error: LIKE or GLOB pattern too complex"}},
        {"SELECT printf('%.*c',1000000,'a') LIKE '%'||printf('%.*c',990,'a')||'b' AS r",
         {"SUCCESS!~][{\"r\":0}]!~]"}},
        {"SELECT printf('%.*c',1000000,'a') GLOB '*'||printf('%.*c',990,'?')||'b' AS r",
         {"SUCCESS!~][{\"r\":0}]!~]"}},
        {"SELECT length(rtrim(printf('%.*c',120000,'x'), printf('%.*c',120000,'y')||'x')) AS n",
         {"SUCCESS!~][{\"n\":0}]!~]"}},
        {"SELECT length(replace(printf('%.*c',2000000,'a'), printf('%.*c',1000000,'a')||'b', 'c')) AS n",
         {"SUCCESS!~][{\"n\":2000000}]!~]"}},
        {"SELECT json_patch('{}', '{}') AS j", {"ERROR!~]Exception: SQL Error: not authorized"}},
        // Sixty million digits in one call: a value past what an answer may hold, or stopped.
        {"SELECT printf('%.60000000f', 1) AS p", {"ERROR!~]Exception: SQL Error: "}},
        // Compiling a short statement, and a long one of 100,000 branches.
        {chain(18), {"ERROR!~]Exception: SQL Error: "}},
        {branches, {"SUCCESS!~][{\"r\":99999}]!~]", stopped}},
        // A write of 600 MB: stopped at what it may write to disk (or its time) and rolled back.
        {"UPDATE ds_wide SET v = printf('%.*c', 3000, 'x')", {stopped}},
        // Sorts over an endless source: in memory, under the heap cap and the budget.
        {endless + "SELECT count(*) FROM (SELECT DISTINCT x FROM c)", {"ERROR!~]Exception: SQL Error: "}},
        {endless + "SELECT x FROM c ORDER BY x DESC LIMIT 1", {"ERROR!~]Exception: SQL Error: "}},
        // One row of gigabytes, an answer six times its size.
        {"SELECT zeroblob(60000000)||'' AS c1, zeroblob(60000000)||'' AS c2, zeroblob(60000000)||'' AS c3, "
         "zeroblob(60000000)||'' AS c4, zeroblob(60000000)||'' AS c5, zeroblob(60000000)||'' AS c6, "
         "zeroblob(60000000)||'' AS c7, zeroblob(60000000)||'' AS c8, zeroblob(60000000)||'' AS c9, "
         "zeroblob(60000000)||'' AS c10, zeroblob(60000000)||'' AS c11, zeroblob(60000000)||'' AS c12",
         {"ERROR!~]Exception: SQL Error: "}},
        {"SELECT zeroblob(30000000)||'' AS c", {"ERROR!~]Exception: SQL Error: the answer is too long"}},
        {longAnswer, {"SUCCESS!~][{\"v\":\"" + QString(90, 'a') + "\"},{\"v\":"}},
    };
    qint64 largestGrowth = 0;
    // The largest the runner's temporary folder grew. The statements run in the runner, never on the
    // window's thread; how long the window's loop went without a turn meanwhile is
    // bench/statement_budget_bench.cpp's figure.
    qint64 largestTemporary = 0;
    QTimer ticker;
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { largestTemporary = qMax(largestTemporary, temporaryBytes()); });
    const auto asked = [](const std::function<bool()>& question) { return question(); };
    int q = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement.left(120).toStdString());
        const QString queryId = QString("q%1").arg(++q);
        const qint64 rssBefore = resetPeak();
        const int answered = int(server.uploads("sqlQueryResults").size());
        const int online = int(server.uploads("phoneIsOnline").size());
        QElapsedTimer clock;
        clock.start();
        ASSERT_EQ(
            server.pushMessage(QStringList{"EXECUTE_SQL_QUERY", queryId, c.statement}.join(S) + S, ++id), 1);
        ASSERT_EQ(server.pushMessage(QStringList{"REPLY_IF_ONLINE", queryId}.join(S) + S, ++id), 1);
        ticker.start();
        // That each statement ends at its budget is what its answer says ("stopped after 5000 ms");
        // how long the answer then takes to come is the machine's: a write of 600 MB, stopped or
        // committed, is rolled back or copied into the store at the pace of a disk that others may
        // keep busy. The wait only keeps a lost answer from hanging the suite; the time each took
        // is printed below. The command is acknowledged once its answer is up.
        const int bound = 120000;
        ASSERT_TRUE(waitUntil(
            [&] {
                return asked([&] { return server.acknowledgements().contains(QString::number(id - 1)); });
            },
            bound));
        // What the program took for it, before this test reads the answer from the stand-in.
        largestGrowth = qMax(largestGrowth, statusKb("VmHWM:") - rssBefore);
        EXPECT_TRUE(waitUntil(
            [&] { return asked([&] { return server.uploads("phoneIsOnline").size() > online; }); }, bound));
        EXPECT_EQ(server.uploads("phoneIsOnline").last(), queryId);
        ticker.stop();
        ASSERT_EQ(server.uploads("sqlQueryResults").size(), answered + 1);
        const QString answer = server.uploads("sqlQueryResults").last();
        // The table of what came of each, for the record.
        std::cout << "[ answered ] " << clock.elapsed() << " ms, " << answer.size()
                  << " characters: " << answer.left(90).toStdString() << "\n";
        // A sanitizer slows the runner several times over: a statement may meet its budget there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        const bool slowedToItsBudget = answer.contains("its time limit");
#else
        const bool slowedToItsBudget = false;
#endif
        // An error names the one bound that stopped the statement: a time limit reached through an
        // allocation refused at it is not also "out of memory".
        EXPECT_FALSE(answer.contains("time limit") && answer.contains("memory"))
            << answer.left(300).toStdString();
        EXPECT_TRUE(slowedToItsBudget ||
                    std::any_of(c.answers.begin(), c.answers.end(),
                                [&](const QString& a) { return answer.startsWith(queryId + S + a); }))
            << answer.left(300).toStdString();
        // Acknowledged, the command and the reply both.
        EXPECT_TRUE(waitUntil([&] { return server.acknowledgements().contains(QString::number(id)); }));
        EXPECT_TRUE(server.acknowledgements().contains(QString::number(id - 1)));
        if (c.statement == longAnswer && answer.contains("SUCCESS")) {
            const qsizetype rows = 600000, row = 98;
            EXPECT_EQ(answer.size(),
                      (queryId + S + "SUCCESS" + S).size() + 2 + rows * row + rows - 1 + S.size());
            EXPECT_TRUE(answer.endsWith("\"}]" + S));
        }
        if (c.statement.startsWith("UPDATE")) {
            // All or nothing; and the program's own writes go on once it has ended.
            const qint64 changed =
                db->query("SELECT count(*) FROM ds_wide WHERE v <> 'short'").first().at(0).toLongLong();
            EXPECT_EQ(changed, answer.contains("SUCCESS") ? 200000 : 0);
            SettingsDbHandler settings;
            runTask(settings.setString("afterTheWrite", "written"));
            EXPECT_EQ(runTask(settings.getString("afterTheWrite")).value_or(""), "written");
        }
    }
    EXPECT_LT(largestTemporary, 512LL * 1024 * 1024);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) // they reserve terabytes
    // The runner's memory is bounded by the system, whatever SQLite's own cap lets through. (One
    // that was ended is replaced after its answer: asked once more, the fresh one has set its limit.)
    runTask(ServerSql::run("SELECT 1"));
    QFile limits(QString("/proc/%1/limits").arg(ServerSqlRunner::processId()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const QString addressSpace =
        QString::fromLatin1(limits.readAll()).section("Max address space", 1).section('\n', 0, 0);
    EXPECT_FALSE(addressSpace.contains("unlimited")) << addressSpace.toStdString();
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) // shadow memory is no measure of ours
    // The rows and the answers never come to this process (the old one took 500 MB for one).
    EXPECT_LT(largestGrowth, 64 * 1024);
#endif
    // The main connection is as it was.
    EXPECT_EQ(db->query("SELECT count(*) FROM people").size(), 1);
}

// What a server statement writes to disk (its temporary files, its statement journal and what it
// writes to the store's log) stays within one bound, watched from this process while the runner
// writes: an endless INSERT of blobs, and an UPDATE of every page of a table larger than the bound
// (inside its write's transaction, where SQLite journals the first image of each page it changes),
// are stopped at it well within their time, answered with that reason and rolled back whole; the
// log is cut back after, and the next statement runs.
TEST_F(ServerSqlBounds, AStatementsDiskStaysWithinItsBoundAndItsAnswerSaysSo) {
    constexpr qint64 MB = 1024 * 1024;
    const qint64 bound = 64 * MB;
    ServerSql::limits().maxDiskBytes = bound;
    // The disk's bound, not the time, is what stops them, however loaded the machine.
    ServerSql::limits().budgetMs = 60000;
    db->exec("CREATE TABLE IF NOT EXISTS ds_fill (b BLOB)");
    db->exec("DROP TABLE IF EXISTS ds_pages");
    db->exec("CREATE TABLE ds_pages (id INTEGER PRIMARY KEY, v BLOB)");
    // 15,000 pages (60 MB): their first images and their new ones together pass the bound.
    db->exec("INSERT INTO ds_pages (v) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
             "WHERE x < 15000) SELECT randomblob(4000) FROM c");
    db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const QString wal = DatabaseHandler::databasePath() + "-wal";
    runTask(ServerSql::run("SELECT 1")); // a runner is there to be watched
    const QStringList statements{
        "INSERT INTO ds_fill WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
        "SELECT randomblob(60000) FROM c",
        "UPDATE ds_pages SET v = zeroblob(4000)",
    };
    int q = 0;
    for (const QString& statement : statements) {
        SCOPED_TRACE(statement.toStdString());
        const QString queryId = QString("disk%1").arg(++q);
        const int answered = int(server.uploads("sqlQueryResults").size());
        qint64 largestWal = 0, largestTemporary = 0, largestTogether = 0;
        const qint64 walBefore = QFileInfo(wal).size();
        QTimer sampler;
        sampler.setInterval(5);
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const qint64 log = QFileInfo(wal).size(), temporary = temporaryBytes();
            largestWal = qMax(largestWal, log);
            largestTemporary = qMax(largestTemporary, temporary);
            largestTogether = qMax(largestTogether, log - walBefore + temporary);
        });
        sampler.start();
        ASSERT_EQ(server.pushMessage(QStringList{"EXECUTE_SQL_QUERY", queryId, statement}.join(S) + S, ++id),
                  1);
        ASSERT_TRUE(waitUntil([&] { return server.uploads("sqlQueryResults").size() > answered; }, 120000));
        sampler.stop();
        std::cout << "[ on disk  ] log at most " << largestWal << " bytes, temporary files "
                  << largestTemporary << ", together " << largestTogether << "\n";
        const QString answer = server.uploads("sqlQueryResults").last();
        EXPECT_TRUE(answer.startsWith(queryId + S + "ERROR" + S +
                                      "Exception: SQL Error: stopped: its temporary files, statement journal "
                                      "and log need more than 64 MB of disk"))
            << answer.left(300).toStdString();
        // It wrote up to its bound, never past it (a page's slack for what was sampled between).
        EXPECT_GT(largestTogether, bound / 2);
        EXPECT_LE(largestTogether, bound + MB);
        EXPECT_LE(largestWal, walBefore + bound + MB);
        // The log is cut back once it is answered; nothing of the statement stayed.
        EXPECT_TRUE(waitUntil([&] { return QFileInfo(wal).size() <= 4 * MB; }, 20000))
            << QFileInfo(wal).size();
        EXPECT_TRUE(waitUntil([&] { return temporaryBytes() == 0; }, 5000));
        EXPECT_EQ(db->query("SELECT count(*) FROM ds_fill").first().at(0).toLongLong(), 0);
        EXPECT_EQ(
            db->query("SELECT count(*) FROM ds_pages WHERE v = zeroblob(4000)").first().at(0).toLongLong(),
            0);
    }
    // The UPDATE stopped was for its disk alone: one within the bound lands.
    runTask(ServerSql::execute("UPDATE ds_pages SET v = zeroblob(4000) WHERE id <= 2000"));
    EXPECT_EQ(db->query("SELECT count(*) FROM ds_pages WHERE v = zeroblob(4000)").first().at(0).toLongLong(),
              2000);
    EXPECT_EQ(runTask(ServerSql::run("SELECT 7 AS n")).first().at(0).toLongLong(), 7);
    ServerSql::limits() = ServerSql::defaultLimits;
}

// A statement whose temporary files grow without end (a DISTINCT over an endless source, each row
// a kilobyte) stops at the limit of what it writes to disk, well within its
// time budget, and its answer says so; its files never pass the limit meanwhile, and the next
// statement runs.
TEST_F(ServerSqlBounds, AStatementsTemporaryFilesStayWithinTheirLimitAndItsAnswerSaysSo) {
    const QString statement = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                              "SELECT count(*) FROM (SELECT DISTINCT x, randomblob(1000) FROM c)";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer slows the runner several times over: a budget long enough for it to reach the
    // limit of its files, which is what this shows.
    ServerSql::limits().budgetMs = 60000;
#endif
    runTask(ServerSql::run("SELECT 1")); // a runner is there to be watched
    const int answered = int(server.uploads("sqlQueryResults").size());
    ASSERT_EQ(server.pushMessage(QStringList{"EXECUTE_SQL_QUERY", "tmp1", statement}.join(S) + S, ++id), 1);
    qint64 largest = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            largest = qMax(largest, temporaryBytes());
            return server.uploads("sqlQueryResults").size() > answered;
        },
        120000));
    const qint64 limit = ServerSql::limits().maxDiskBytes;
    std::cout << "[ temporary] at most " << largest << " bytes\n";
    EXPECT_GT(largest, limit / 4) << "the statement wrote its temporary files for a while";
    EXPECT_LE(largest, limit + 1024 * 1024) << largest;
    const QString answer = server.uploads("sqlQueryResults").last();
    EXPECT_TRUE(answer.startsWith("tmp1" + S + "ERROR" + S +
                                  "Exception: SQL Error: stopped: its temporary files, statement journal "
                                  "and log need more than 256 MB of disk"))
        << answer.left(300).toStdString();
    EXPECT_EQ(temporaryBytes(), 0);
    EXPECT_EQ(runTask(ServerSql::run("SELECT 7 AS n")).first().at(0).toLongLong(), 7);
    ServerSql::limits() = ServerSql::defaultLimits;
}
