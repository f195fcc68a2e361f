// What the server is told of its statements, over the real push link and the real statement
// runner, when the runner ends at awkward moments: each answer says what is in the store.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTimer>
#include <csignal>
#include <functional>
#include <sqlite3.h>

#include "core/debug_log.h"
#include "core/notices.h"
#include "store/database_handler.h"
#include "store/server_sql.h"
#include "store/server_sql_runner.h"
#include "store/settings_db_handler.h"
#include "store/sqlite_db.h"
#include "store/store_writer.h"
#include "store/user.h"
#include "store/write_turn.h"
#include "support/server_queries.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "sync/push_message_ids.h"
#include "sync/socket_communication.h"
#include "sync/socket_io_client.h"

namespace {
const QString S = QStringLiteral("!~]");

// Whether the process has ended (a zombie not yet reaped counts as ended).
bool ended(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

class ServerSqlAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        db = runTask(DatabaseHandler::database());
        runTask(server.useForClient());
        SocketIoClient::timing().reconnectDelayMs = 200;
        User::companyId = QStringLiteral("DEMO-0042");
        User::userEmail = QStringLiteral("demo@pelmo.co");
        User::deviceId = QStringLiteral("device-1");
        Notices::setSink([](const Notice&) {});
        runTask(SocketCommunication::connectToServerAsync());
        EXPECT_TRUE(
            waitUntil([&] { return server.pushStatus().value("registrations").toArray().size() == 1; }));
        db->exec("CREATE TABLE ds_answers (n INTEGER)");
    }
    void TearDown() override {
        ServerSqlRunner::setReplyHoldForTesting(0);
        ServerSql::limits() = ServerSql::defaultLimits;
        Notices::setSink({});
        SocketCommunication::resetForTesting();
    }
    // Once every message is answered: no statement's mark is left, nor any message's token.
    bool marksAndTokensGo() {
        SettingsDbHandler settings;
        return waitUntil(
                   [&] { return runTask(settings.getString("serverSqlRunning")).value_or("?").isEmpty(); }) &&
               waitUntil([&] {
                   return db->query(QStringLiteral("SELECT count(*) FROM %1 WHERE token < 0")
                                        .arg(ServerSqlRunner::commitTable))
                              .first()
                              .at(0)
                              .toLongLong() == 0;
               });
    }
    qlonglong rows(int n) {
        return db->query("SELECT count(*) FROM ds_answers WHERE n = ?", {n}).first().at(0).toLongLong();
    }
    // Pushes the query and waits for its acknowledgement; its answer after the query id.
    QString ask(const QString& statement) { return askOverPush(server, ++id, statement); }

    StandinServer server;
    sql::Database* db = nullptr;
    qint64 id = 700;
};
} // namespace

TEST_F(ServerSqlAnswers, EachAnswerSaysWhatIsInTheStore) {
    ServerSql::limits().budgetMs = 1000;
    // The runner's wall time past which it is ended.
    const qint64 wallMs = ServerSqlRunner::wallBudgets * 1000 + ServerSqlRunner::killMarginMs;
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(DatabaseHandler::databasePath().toUtf8().constData(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 10000);

    struct Case {
        const char* name;
        int n;             // the row the statement writes
        QString statement; // empty: the row's INSERT
        std::function<void()> before;
        bool otherWriter; // another connection takes the lock once the write committed
        QString answer;   // what the server is told (its start)
        qlonglong landed; // rows of n in the store
    };
    bool otherHolds = false;
    const auto committedRow = [&](int n) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(other, "SELECT count(*) FROM ds_answers WHERE n = ?", -1, &st, nullptr);
        sqlite3_bind_int(st, 1, n);
        const bool seen = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == 1;
        sqlite3_finalize(st);
        return seen;
    };
    const QList<Case> cases{
        // The write commits, its runner is held before it replies and is ended at the deadline,
        // while another writer takes the lock: the token is read, not written, so it is found.
        {"a commit, then the runner ended while another writer holds the lock",
         1,
         {},
         [] { ServerSqlRunner::setReplyHoldForTesting(5000); },
         true,
         "SUCCESS!~][]!~]",
         1},
        // The reply comes just past the deadline: the reply the runner left is the answer.
        {"a commit whose reply comes at the deadline",
         2,
         {},
         [&] { ServerSqlRunner::setReplyHoldForTesting(int(wallMs) + 50); },
         false,
         "SUCCESS!~][]!~]",
         1},
        // The runner died while it waited: the statement runs on a fresh one.
        {"an idle runner killed before the next message",
         3,
         {},
         [] {
             const qint64 pid = ServerSqlRunner::processId();
             ASSERT_GT(pid, 0);
             ::kill(pid_t(pid), SIGKILL);
             ASSERT_TRUE(waitUntil([&] { return ended(pid); }));
         },
         false,
         "SUCCESS!~][]!~]",
         1},
        // Stopped at its budget: answered once it is stopped, before the store is tidied.
        {"a write stopped at its budget",
         4,
         "INSERT INTO ds_answers (n) SELECT 4 FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
         "FROM c) SELECT x FROM c)",
         {},
         false,
         // Its CPU budget, or on a loaded machine the wall clock's: either way stopped, named once.
         "ERROR!~]Exception: SQL Error: stopped after ",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerSqlRunner::setReplyHoldForTesting(0);
        ask("SELECT 1 AS warm"); // a runner is there
        if (c.before)
            c.before();
        const QString statement = c.statement.isEmpty()
                                      ? QStringLiteral("INSERT INTO ds_answers (n) VALUES (%1)").arg(c.n)
                                      : c.statement;
        const QString queryId = QStringLiteral("q%1").arg(++id);
        const int before = int(server.uploads("sqlQueryResults").size());
        QElapsedTimer clock;
        clock.start();
        ASSERT_EQ(server.pushMessage(QStringList{"EXECUTE_SQL_QUERY", queryId, statement}.join(S) + S, id),
                  1);
        // The other writer holds the lock from the commit until well past the deadline, when the
        // runner has been ended and its write looked for (then the program's own writes go on).
        ASSERT_TRUE(waitUntil(
            [&] {
                if (c.otherWriter && !otherHolds && clock.elapsed() < wallMs && committedRow(c.n))
                    otherHolds =
                        sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
                if (otherHolds && clock.elapsed() > wallMs + 700) {
                    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
                    otherHolds = false;
                }
                return server.uploads("sqlQueryResults").size() > before;
            },
            60000));
        const qint64 answeredMs = clock.elapsed();
        if (otherHolds) {
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            otherHolds = false;
        }
        ASSERT_TRUE(
            waitUntil([&] { return server.acknowledgements().contains(QString::number(id)); }, 30000));
        const QString answer = server.uploads("sqlQueryResults").last().mid(queryId.size() + S.size());
        EXPECT_TRUE(answer.startsWith(c.answer)) << answer.toStdString();
        EXPECT_EQ(server.uploads("sqlQueryResults").size(), before + 1);
        EXPECT_EQ(rows(c.n), c.landed);
        // The answer of a stopped statement does not wait for the tidying of the store. (The write
        // may first give way once to the window's write of the push marks and run again.)
        if (c.n == 4) {
            EXPECT_LT(answeredMs, 2 * wallMs + 1000);
        }
    }
    sqlite3_close(other);
}

// A statement marked as running when the program last ended comes again: judged by its commit
// token. Found: done, not run again, and answered as done. Not found: run again, once. Marked at
// two ends in a row: refused, with why. A token left by a message that was not running speaks for
// no later message of that id: it goes at the start, and the later message runs. Each message's
// mark and token go with its answer.
TEST_F(ServerSqlAnswers, AStatementThatOutlivedTheProgramIsJudgedByItsToken) {
    // What programs that were killed left behind.
    sql::Database raw(DatabaseHandler::databasePath());
    raw.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (token INTEGER PRIMARY KEY)")
                 .arg(ServerSqlRunner::commitTable));
    for (qint64 done : {952, 954, 955, 956})
        raw.execute(QStringLiteral("INSERT INTO %1 (token) VALUES (?)").arg(ServerSqlRunner::commitTable),
                    {ServerSqlRunner::messageToken(done, {})});
    raw.exec("INSERT INTO ds_answers (n) VALUES (952), (954), (955), (956)");
    SettingsDbHandler settings;
    runTask(settings.setString("serverSqlRunning", "950,951+,952,953,954"));
    PushMessageIds::resetForTesting();
    // The program starts again: only the tokens of marked messages stay.
    runTask(PushMessageIds::load());
    EXPECT_EQ(db->query(QStringLiteral("SELECT group_concat(token) FROM (SELECT token FROM %1 ORDER BY token "
                                       "DESC)")
                            .arg(ServerSqlRunner::commitTable))
                  .first()
                  .at(0)
                  .toString(),
              QStringLiteral("%1,%2")
                  .arg(ServerSqlRunner::messageToken(952, {}))
                  .arg(ServerSqlRunner::messageToken(954, {})));

    struct Case {
        qint64 id;
        QStringList message;
        QString answer; // empty: a command without one
        qlonglong rows; // of n = id afterwards
    };
    const auto insert = [](qint64 n) {
        return QStringLiteral("INSERT INTO ds_answers (n) VALUES (%1)").arg(n);
    };
    const QList<Case> cases{
        // Marked once, its write not in the store: run again.
        {950, {"EXECUTE_SQL_QUERY", "q950", insert(950)}, "q950!~]SUCCESS!~][]!~]", 1},
        // Marked at two ends in a row: refused, with why.
        {951,
         {"EXECUTE_SQL_QUERY", "q951", insert(951)},
         "q951!~]ERROR!~]Exception: SQL Error: the statement did not end when it ran before: the program "
         "ended "
         "while it ran, twice",
         0},
        // Its write is in the store: done, not run again, and a query answered as done.
        {952, {"DATABASE_SQL", insert(952)}, {}, 1},
        {953, {"DATABASE_SQL", insert(953)}, {}, 1},
        {954, {"EXECUTE_SQL_QUERY", "q954", insert(954)}, "q954!~]SUCCESS!~][]!~]", 1},
        // Tokens left by messages that were not running (a kill after their answers): a later
        // message with that id (a server that numbers its messages anew) runs.
        {955, {"EXECUTE_SQL_QUERY", "q955", insert(955)}, "q955!~]SUCCESS!~][]!~]", 2},
        {956, {"DATABASE_SQL", insert(956)}, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const int before = int(server.uploads("sqlQueryResults").size());
        ASSERT_EQ(server.pushMessage(c.message.join(S) + S, c.id), 1);
        ASSERT_TRUE(
            waitUntil([&] { return server.acknowledgements().contains(QString::number(c.id)); }, 30000));
        if (!c.answer.isEmpty()) {
            ASSERT_EQ(server.uploads("sqlQueryResults").size(), before + 1);
            EXPECT_TRUE(server.uploads("sqlQueryResults").last().startsWith(c.answer))
                << server.uploads("sqlQueryResults").last().toStdString();
        }
        EXPECT_EQ(rows(int(c.id)), c.rows);
    }
    // No mark outlives its answer, and the tokens of answered messages go.
    EXPECT_TRUE(marksAndTokensGo());
}

// The mark and the token name the statement, not only its message's id: under a marked id whose
// write is in the store, the same statement is answered as done, and another one (a server that
// numbers its messages anew, the same query id) runs and is answered by its own run.
TEST_F(ServerSqlAnswers, AnotherStatementUnderAMarkedIdRunsAndItsAnswerSaysWhatItDid) {
    const auto insert = [](qint64 n) {
        return QStringLiteral("INSERT INTO ds_answers (n) VALUES (%1)").arg(n);
    };
    // What a message carries after its type, as the program reads it.
    const auto digestOf = [](const QString& queryId, const QString& statement) {
        return ServerSqlRunner::statementDigest(QStringList{queryId, statement}.join(S) + S);
    };
    // Left by a program killed after the writes of 970 and 971 committed.
    sql::Database raw(DatabaseHandler::databasePath());
    raw.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (token INTEGER PRIMARY KEY)")
                 .arg(ServerSqlRunner::commitTable));
    QStringList marks;
    for (qint64 done : {970, 971}) {
        const QByteArray digest = digestOf(QStringLiteral("q%1").arg(done), insert(done));
        raw.execute(QStringLiteral("INSERT INTO %1 (token) VALUES (?)").arg(ServerSqlRunner::commitTable),
                    {ServerSqlRunner::messageToken(done, digest)});
        raw.execute("INSERT INTO ds_answers (n) VALUES (?)", {done});
        marks << QString::number(done) + ":" + QString::fromLatin1(digest);
    }
    SettingsDbHandler settings;
    runTask(settings.setString("serverSqlRunning", marks.join(',')));
    PushMessageIds::resetForTesting();
    runTask(PushMessageIds::load());

    struct Case {
        qint64 id;
        QString statement;
        QString answer;
        int row;
        qlonglong rows;
    };
    const Case cases[] = {
        {970, insert(970), "q970!~]SUCCESS!~][]!~]", 970, 1},
        {971, "INSERT INTO ds_answers (n) VALUES (9710) RETURNING n", "q971!~]SUCCESS!~][{\"n\":9710}]!~]",
         9710, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const QString queryId = QStringLiteral("q%1").arg(c.id);
        ASSERT_EQ(
            server.pushMessage(QStringList{"EXECUTE_SQL_QUERY", queryId, c.statement}.join(S) + S, c.id), 1);
        ASSERT_TRUE(
            waitUntil([&] { return server.acknowledgements().contains(QString::number(c.id)); }, 30000));
        ASSERT_FALSE(server.uploads("sqlQueryResults").isEmpty());
        EXPECT_EQ(server.uploads("sqlQueryResults").last(), c.answer);
        EXPECT_EQ(rows(c.row), c.rows);
    }
    EXPECT_EQ(rows(971), 1); // the earlier write stays as it was
    // Both marks and all three tokens go with the answers.
    EXPECT_TRUE(marksAndTokensGo());
}

// A statement's write beside a save of the seller's runs to its end: the save waits behind it and
// lands after its commit, the runner is never ended for it, and the message is done once and
// answered once, as done (also when its reply is held back after the commit).
TEST_F(ServerSqlAnswers, AWriteBesideASaveIsDoneOnceAndAnsweredOnce) {
    ServerSql::limits().budgetMs = 30000; // a loaded machine does not stop it at its budget
    const auto slowInsert = [](int n) {
        return QStringLiteral("INSERT INTO ds_answers (n) SELECT %1 FROM (WITH RECURSIVE c(x) AS (SELECT 1 "
                              "UNION ALL SELECT x + 1 FROM c WHERE x < 5000000) SELECT max(x) FROM c)")
            .arg(n);
    };
    struct Case {
        const char* name;
        const char* type; // the push message's
        int n;
        QString statement;
        int holdReplyMs;
    };
    const QList<Case> cases{
        {"a query's long write", "EXECUTE_SQL_QUERY", 31, slowInsert(31), 0},
        {"a pushed long write", "DATABASE_SQL", 32, slowInsert(32), 0},
        {"a write committed, its reply held back", "EXECUTE_SQL_QUERY", 33,
         "INSERT INTO ds_answers (n) VALUES (33)", 4000},
    };
    SettingsDbHandler settings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ask("SELECT 1 AS warm"); // a runner is there
        ServerSqlRunner::setReplyHoldForTesting(c.holdReplyMs);
        const QString queryId = QStringLiteral("q%1").arg(++id);
        const QStringList message = QString::fromLatin1(c.type) == QLatin1String("DATABASE_SQL")
                                        ? QStringList{c.type, c.statement}
                                        : QStringList{c.type, queryId, c.statement};
        const int before = int(server.uploads("sqlQueryResults").size());
        ASSERT_EQ(server.pushMessage(message.join(S) + S, id), 1);
        // Its write is let run (held back after its commit when asked to be).
        ASSERT_TRUE(waitUntil(
            [&] { return WriteTurn::backgroundHolds() > 0 && (c.holdReplyMs == 0 || rows(c.n) == 1); },
            30000));
        const qint64 runner = ServerSqlRunner::processId();
        runTask(settings.setString("savedMeanwhile", c.name));
        EXPECT_EQ(rows(c.n), 1) << "the save landed before the write's commit";
        ASSERT_TRUE(
            waitUntil([&] { return server.acknowledgements().contains(QString::number(id)); }, 120000));
        EXPECT_EQ(runTask(settings.getString("savedMeanwhile")).value_or(""), c.name);
        EXPECT_EQ(ServerSqlRunner::processId(), runner) << "the write was stopped for the save";
        EXPECT_EQ(rows(c.n), 1);
        EXPECT_EQ(server.acknowledgements().count(QString::number(id)), 1);
        if (QString::fromLatin1(c.type) == QLatin1String("EXECUTE_SQL_QUERY")) {
            ASSERT_EQ(server.uploads("sqlQueryResults").size(), before + 1);
            EXPECT_EQ(server.uploads("sqlQueryResults").last(), queryId + S + "SUCCESS!~][]!~]");
        }
    }
}

// A query's write beside a seller who keeps typing runs to its end: answered to the server once, as
// done, with its row in the store; every keystroke lands, the last one typed is the one stored.
TEST_F(ServerSqlAnswers, AWriteBesideASellerWhoKeepsTypingIsAnsweredAsDone) {
    ServerSql::limits().budgetMs = 30000; // a loaded machine does not stop it at its budget
    const QString queryId = QStringLiteral("q%1").arg(++id);
    const QString statement = QStringLiteral(
        "INSERT INTO ds_answers (n) SELECT 41 FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
        "SELECT x + 1 FROM c WHERE x < 5000000) SELECT max(x) FROM c)");
    ASSERT_EQ(server.pushMessage(QStringList{"EXECUTE_SQL_QUERY", queryId, statement}.join(S) + S, id), 1);
    // A keystroke's field state every 50 ms until the message is acknowledged.
    int typed = 0, saved = 0;
    std::vector<QCoro::Task<>> keystrokes;
    QTimer typing;
    QObject::connect(&typing, &QTimer::timeout, [&] {
        keystrokes.push_back([](int n, int* saved) -> QCoro::Task<> {
            co_await StoreWriter::run([n](sql::Database& db) {
                db.execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('typed', ?)", {n});
            });
            ++*saved;
        }(++typed, &saved));
    });
    typing.start(50);
    ASSERT_TRUE(waitUntil([&] { return server.acknowledgements().contains(QString::number(id)); }, 120000));
    typing.stop();
    ASSERT_TRUE(waitUntil([&] { return saved == typed; }, 30000));
    EXPECT_EQ(server.acknowledgements().count(QString::number(id)), 1);
    const QStringList answers = server.uploads("sqlQueryResults");
    ASSERT_FALSE(answers.isEmpty());
    EXPECT_EQ(answers.last(), queryId + S + "SUCCESS!~][]!~]");
    EXPECT_EQ(rows(41), 1);
    EXPECT_EQ(db->query("SELECT value FROM app_settings WHERE key = 'typed'").first().at(0).toInt(), typed);
}

// A pushed statement that did not end by itself (its runner ended from outside) is not
// acknowledged: the server's next copy is judged by its token and runs it again, once done
// acknowledged. One that ends by its own budget is acknowledged, as an SQL error is, with a line.
TEST_F(ServerSqlAnswers, APushedStatementThatDidNotEndIsNotAcknowledgedAsDone) {
    LogCapture log;
    ServerSql::limits().budgetMs = 30000;
    const QString slow = QStringLiteral(
        "INSERT INTO ds_answers (n) SELECT 51 FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
        "SELECT x + 1 FROM c WHERE x < 5000000) SELECT max(x) FROM c)");
    const QString message = QStringList{"DATABASE_SQL", slow}.join(S) + S;
    const qint64 killedId = ++id;
    ask("SELECT 1 AS warm"); // a runner is there
    const qint64 runner = ServerSqlRunner::processId();
    ASSERT_EQ(server.pushMessage(message, killedId), 1);
    ASSERT_TRUE(waitUntil([&] { return WriteTurn::backgroundHolds() > 0; }, 30000));
    ::kill(pid_t(runner), SIGKILL); // as the system would end it
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("not acknowledged")); }, 30000))
        << log.all().toStdString();
    waitUntil([] { return false; }, 500);
    EXPECT_FALSE(server.acknowledgements().contains(QString::number(killedId)));
    EXPECT_EQ(rows(51), 0);
    // The server sends it again: it runs again and is acknowledged once done.
    ASSERT_EQ(server.pushMessage(message, killedId), 1);
    ASSERT_TRUE(
        waitUntil([&] { return server.acknowledgements().contains(QString::number(killedId)); }, 120000));
    EXPECT_EQ(rows(51), 1);

    // Its own budget: lost, acknowledged (the push command has no other answer), and said why.
    ServerSql::limits().budgetMs = 200;
    const qint64 overBudget = ++id;
    ASSERT_EQ(server.pushMessage(QStringList{"DATABASE_SQL", slow}.join(S) + S, overBudget), 1);
    ASSERT_TRUE(
        waitUntil([&] { return server.acknowledgements().contains(QString::number(overBudget)); }, 60000));
    EXPECT_EQ(rows(51), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("DATABASE_SQL of push message %1 failed: ").arg(overBudget)))
        << log.all().toStdString();
}
