// A push SQL message whose statement was running when the program was killed comes back on the
// next connect, as the company server keeps it until it is acknowledged: the restarted program runs
// it again once (its write, if any, was not committed); killed while it ran a second time, the next
// program answers it with an error at once and acknowledges it, instead of running it (and
// freezing) again.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <memory>
#include <sqlite3.h>

#include "core/notices.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/server_sql.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"

namespace {

// The statement mark the program keeps in its settings, read from its file by another process.
QString runningMark(const QString& dataDir) {
    QDirIterator files(dataDir, {QStringLiteral("Pelmo.db")}, QDir::Files, QDirIterator::Subdirectories);
    if (!files.hasNext())
        return {};
    const QByteArray path = files.next().toLocal8Bit();
    sqlite3* db = nullptr;
    QString mark;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT value FROM pelmo_own_settings WHERE key = 'serverSqlRunning'", -1,
                               &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            mark = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    // The ids, without the digests of their statements.
    return mark.remove(QRegularExpression(QStringLiteral(":[0-9a-f]{16}")));
}

} // namespace

TEST(ServerSqlPoison, AStatementKilledTwiceWhileItRanIsAnsweredWithAnErrorAfterTheRestart) {
    if (qEnvironmentVariableIsSet("PELMO_POISON_CHILD")) {
        // The program, on the parent's data directory and stand-in, until it is killed.
        qputenv("XDG_DATA_HOME", qgetenv("PELMO_POISON_DATA"));
        ServerSql::limits().budgetMs = 600000; // only the kill ends the statement
        runTask(DatabaseHandler::database());
        DatabasePreferences* prefs = runTask(DatabasePreferences::getInstance());
        runTask(prefs->setString(QStringLiteral("serverUrl"), qEnvironmentVariable("PELMO_POISON_SERVER")));
        runTask(prefs->setString(QStringLiteral("pushUrl"), qEnvironmentVariable("PELMO_POISON_PUSH")));
        User::companyId = QStringLiteral("DEMO-0042");
        User::userEmail = QStringLiteral("demo@pelmo.co");
        User::deviceId = QStringLiteral("device-1");
        Notices::setSink([](const Notice&) {});
        runTask(SocketCommunication::connectToServerAsync());
        QCoreApplication::exec();
        return;
    }

    QTemporaryDir data;
    StandinServer server;
    const QString statement = QStringLiteral(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
    server.control(QStringLiteral("push/queue"),
                   {{"data", QJsonObject{{"entity", QStringLiteral("EXECUTE_SQL_QUERY!~]poison!~]") +
                                                        statement + QStringLiteral("!~]")},
                                         {"id", 960}}}});
    const auto start = [&] {
        auto child = std::make_unique<QProcess>();
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PELMO_POISON_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("PELMO_POISON_DATA"), data.path());
        env.insert(QStringLiteral("PELMO_POISON_SERVER"), server.baseUrl());
        env.insert(QStringLiteral("PELMO_POISON_PUSH"), server.pushUrl());
        child->setProcessEnvironment(env);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->setStandardOutputFile(QProcess::nullDevice());
        child->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=ServerSqlPoison.*")});
        return child;
    };

    // The first run takes the message and is killed while its statement runs.
    auto first = start();
    ASSERT_TRUE(waitUntil([&] { return runningMark(data.path()) == QStringLiteral("960"); }, 60000));
    first->kill();
    ASSERT_TRUE(first->waitForFinished(30000));
    EXPECT_TRUE(server.acknowledgements().isEmpty());
    EXPECT_TRUE(server.uploads(QStringLiteral("sqlQueryResults")).isEmpty());

    // The restarted program runs it again, and is killed again.
    auto second = start();
    ASSERT_TRUE(waitUntil([&] { return runningMark(data.path()) == QStringLiteral("960+"); }, 60000));
    second->kill();
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_TRUE(server.acknowledgements().isEmpty());

    // The next one gets it again: answered with an error, acknowledged, not run.
    auto third = start();
    ASSERT_TRUE(waitUntil([&] { return server.acknowledgements().contains(QStringLiteral("960")); }, 60000));
    const QStringList answers = server.uploads(QStringLiteral("sqlQueryResults"));
    ASSERT_EQ(answers.size(), 1);
    EXPECT_TRUE(answers.first().startsWith(QStringLiteral(
        "poison!~]ERROR!~]Exception: SQL Error: the statement did not end when it ran before: the program "
        "ended while it ran, twice")))
        << answers.first().toStdString();
    EXPECT_TRUE(waitUntil([&] { return runningMark(data.path()).isEmpty(); }));
    third->kill();
    third->waitForFinished(30000);
}
