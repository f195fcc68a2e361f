#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTimer>

#include "core/notices.h"
#include "store/database_handler.h"
#include "store/server_sql.h"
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
        runTask(SocketCommunication::connectToServerAsync());
        EXPECT_TRUE(
            waitUntil([&] { return server.pushStatus().value("registrations").toArray().size() == 1; }));
    }
    void TearDown() override {
        Notices::setSink({});
        SocketCommunication::resetForTesting();
    }

    StandinServer server;
    sql::Database* db = nullptr;
    qint64 id = 900;
};
} // namespace

TEST_F(ServerSqlBounds, EveryStatementAnswersWithinItsBudgetWhileTheWindowGoesOn) {
    struct Case {
        QString statement;
        QString answer; // the whole answer after the query id, or the start of its error
    };
    const QString endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                            "SELECT count(*) FROM c";
    const QList<Case> cases{
        {endless, "ERROR!~]Exception: SQL Error: stopped after 5000 ms"},
        // One function call.
        {"SELECT printf('%.*c',1000000,'a') LIKE '%'||printf('%.*c',49998,'a')||'b' AS r",
         "ERROR!~]Exception: SQL Error: LIKE or GLOB pattern too complex"},
        {"SELECT printf('%.*c',1000000,'a') LIKE '%'||printf('%.*c',990,'a')||'b' AS r",
         "SUCCESS!~][{\"r\":0}]!~]"},
        {"SELECT printf('%.*c',1000000,'a') GLOB '*'||printf('%.*c',990,'?')||'b' AS r",
         "SUCCESS!~][{\"r\":0}]!~]"},
        {"SELECT length(rtrim(printf('%.*c',120000,'x'), printf('%.*c',120000,'y')||'x')) AS n",
         "SUCCESS!~][{\"n\":0}]!~]"},
        {"SELECT length(replace(printf('%.*c',2000000,'a'), printf('%.*c',1000000,'a')||'b', 'c')) AS n",
         "SUCCESS!~][{\"n\":2000000}]!~]"},
        {"SELECT json_patch('{}', '{}') AS j", "ERROR!~]Exception: SQL Error: not authorized"},
        // Compiling a short statement.
        {chain(18), "ERROR!~]Exception: SQL Error: "},
        // One row of gigabytes, an answer six times its size.
        {"SELECT zeroblob(60000000)||'' AS c1, zeroblob(60000000)||'' AS c2, zeroblob(60000000)||'' AS c3, "
         "zeroblob(60000000)||'' AS c4, zeroblob(60000000)||'' AS c5, zeroblob(60000000)||'' AS c6, "
         "zeroblob(60000000)||'' AS c7, zeroblob(60000000)||'' AS c8, zeroblob(60000000)||'' AS c9, "
         "zeroblob(60000000)||'' AS c10, zeroblob(60000000)||'' AS c11, zeroblob(60000000)||'' AS c12",
         "ERROR!~]Exception: SQL Error: "},
        {"SELECT zeroblob(30000000)||'' AS c", "ERROR!~]Exception: SQL Error: the answer is too long"},
    };
    [[maybe_unused]] const qint64 rssBefore = statusKb("VmRSS:");
    // The window's event loop: the longest it went without a turn while a statement ran.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout, [&] { longestGap = qMax(longestGap, sinceTick.restart()); });
    int q = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement.left(120).toStdString());
        const QString queryId = QString("q%1").arg(++q);
        const int answered = int(server.uploads("sqlQueryResults").size());
        const int online = int(server.uploads("phoneIsOnline").size());
        QElapsedTimer clock;
        clock.start();
        ASSERT_EQ(
            server.pushMessage(QStringList{"EXECUTE_SQL_QUERY", queryId, c.statement}.join(S) + S, ++id), 1);
        ASSERT_EQ(server.pushMessage(QStringList{"REPLY_IF_ONLINE", queryId}.join(S) + S, ++id), 1);
        sinceTick.start();
        longestGap = 0;
        ticker.start();
        // Generous: the budget, and a margin for a loaded machine.
        const int bound = ServerSql::defaultLimits.budgetMs + 8000;
        ASSERT_TRUE(waitUntil([&] { return server.uploads("sqlQueryResults").size() > answered; }, bound));
        EXPECT_LT(clock.elapsed(), bound);
        EXPECT_TRUE(waitUntil([&] { return server.uploads("phoneIsOnline").size() > online; }, bound));
        EXPECT_EQ(server.uploads("phoneIsOnline").last(), queryId);
        ticker.stop();
        EXPECT_LT(longestGap, 2500);
        const QString answer = server.uploads("sqlQueryResults").last();
        EXPECT_TRUE(answer.startsWith(queryId + S + c.answer)) << answer.left(300).toStdString();
        // Acknowledged, the command and the reply both.
        EXPECT_TRUE(waitUntil([&] { return server.acknowledgements().contains(QString::number(id)); }));
        EXPECT_TRUE(server.acknowledgements().contains(QString::number(id - 1)));
    }
// A sanitizer's shadow memory (and ASan's quarantine) is no measure of ours.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(statusKb("VmHWM:") - rssBefore, 512 * 1024);
#endif
    // The main connection is as it was.
    EXPECT_EQ(db->query("SELECT count(*) FROM people").size(), 1);
}

// A statement that was running when the program died comes again from the server: it is answered
// with an error at once and acknowledged, not run again.
TEST_F(ServerSqlBounds, AStatementThatOutlivedTheProgramIsAnsweredAndNotRunAgain) {
    db->exec("CREATE TABLE IF NOT EXISTS ds_marcas (name TEXT)");
    db->exec("DELETE FROM ds_marcas");
    // What the program left behind when it was killed while message 950 ran.
    SettingsDbHandler settings;
    runTask(settings.setString("serverSqlRunning", "950"));
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(
        server.pushMessage(
            QStringList{"EXECUTE_SQL_QUERY", "poison", "SELECT count(*) AS n FROM ds_marcas"}.join(S) + S,
            950),
        1);
    ASSERT_TRUE(waitUntil([&] { return server.acknowledgements().contains("950"); }));
    EXPECT_LT(clock.elapsed(), 3000);
    ASSERT_EQ(server.uploads("sqlQueryResults").size(), 1);
    EXPECT_TRUE(
        server.uploads("sqlQueryResults")
            .first()
            .startsWith(
                "poison!~]ERROR!~]Exception: SQL Error: the statement did not end when it ran before"))
        << server.uploads("sqlQueryResults").first().toStdString();
    const auto unmarked = [&] {
        return runTask(settings.getString("serverSqlRunning")).value_or("?").isEmpty();
    };
    EXPECT_TRUE(waitUntil(unmarked));

    runTask(settings.setString("serverSqlRunning", "951"));
    ASSERT_EQ(server.pushMessage(
                  QStringList{"DATABASE_SQL", "INSERT INTO ds_marcas VALUES ('Acme')"}.join(S) + S, 951),
              1);
    ASSERT_TRUE(waitUntil([&] { return server.acknowledgements().contains("951"); }));
    EXPECT_EQ(db->query("SELECT count(*) FROM ds_marcas").first().at(0).toLongLong(), 0);

    // The same statement under a new id runs, and leaves no mark behind.
    ASSERT_EQ(server.pushMessage(
                  QStringList{"DATABASE_SQL", "INSERT INTO ds_marcas VALUES ('Acme')"}.join(S) + S, 952),
              1);
    ASSERT_TRUE(waitUntil([&] { return server.acknowledgements().contains("952"); }));
    EXPECT_EQ(db->query("SELECT count(*) FROM ds_marcas").first().at(0).toLongLong(), 1);
    EXPECT_TRUE(waitUntil(unmarked));
}
