// A push query killed with the program while it ran, and another statement pushed after the
// restart before the killed one comes back: the mark of the killed one holds until it is answered,
// whatever ran in between, so it runs again only once (and is answered).
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QJsonArray>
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
// One text from the program's store, read by another process.
QString readStore(const QString& dataDir, const char* query) {
    QDirIterator files(dataDir, {QStringLiteral("Pelmo.db")}, QDir::Files, QDirIterator::Subdirectories);
    if (!files.hasNext())
        return {};
    const QByteArray path = files.next().toLocal8Bit();
    sqlite3* db = nullptr;
    QString value;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}
// The marked ids, without the digests of their statements.
QString runningMark(const QString& dataDir) {
    return readStore(dataDir, "SELECT value FROM pelmo_own_settings WHERE key = 'serverSqlRunning'")
        .remove(QRegularExpression(QStringLiteral(":[0-9a-f]{16}")));
}
} // namespace

TEST(PushRestart, AKilledQueryStaysMarkedWhileAnotherStatementRunsAndRunsAgainOnceItComesBack) {
    if (qEnvironmentVariableIsSet("PELMO_RESTART_CHILD")) {
        // The program, on the parent's data directory and stand-in, until it is killed.
        qputenv("XDG_DATA_HOME", qgetenv("PELMO_RESTART_DATA"));
        // The first run only ends by the kill; in the second a statement run again would end
        // soon with its budget spent.
        ServerSql::limits().budgetMs = qEnvironmentVariableIntValue("PELMO_RESTART_BUDGET");
        runTask(DatabaseHandler::database());
        DatabasePreferences* prefs = runTask(DatabasePreferences::getInstance());
        runTask(prefs->setString(QStringLiteral("serverUrl"), qEnvironmentVariable("PELMO_RESTART_SERVER")));
        runTask(prefs->setString(QStringLiteral("pushUrl"), qEnvironmentVariable("PELMO_RESTART_PUSH")));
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
    const QString S = QStringLiteral("!~]");
    const QString endless = QStringLiteral(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
    server.control(QStringLiteral("push/queue"),
                   {{"data", QJsonObject{{"entity", QStringLiteral("EXECUTE_SQL_QUERY") + S + "poison" + S +
                                                        endless + S},
                                         {"id", 960}}}});
    const auto start = [&](int budgetMs) {
        auto child = std::make_unique<QProcess>();
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PELMO_RESTART_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("PELMO_RESTART_DATA"), data.path());
        env.insert(QStringLiteral("PELMO_RESTART_BUDGET"), QString::number(budgetMs));
        env.insert(QStringLiteral("PELMO_RESTART_SERVER"), server.baseUrl());
        env.insert(QStringLiteral("PELMO_RESTART_PUSH"), server.pushUrl());
        child->setProcessEnvironment(env);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->setStandardOutputFile(QProcess::nullDevice());
        child->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=PushRestart.*")});
        return child;
    };

    auto first = start(600000);
    ASSERT_TRUE(waitUntil([&] { return runningMark(data.path()) == QStringLiteral("960"); }, 60000));
    first->kill();
    ASSERT_TRUE(first->waitForFinished(30000));

    // After the restart another statement comes first, and runs.
    server.control(QStringLiteral("push/hold"), {{"id", 960}, {"on", true}});
    auto second = start(3000);
    ASSERT_TRUE(waitUntil(
        [&] { return server.uploads(QStringLiteral("requestPendingMessagesToProcess")).size() == 2; },
        60000));
    server.control(QStringLiteral("push/queue"),
                   {{"data", QJsonObject{{"entity", QStringLiteral("DATABASE_SQL") + S +
                                                        "CREATE TABLE restart_rows (n INTEGER)" + S},
                                         {"id", 961}}}});
    ASSERT_TRUE(waitUntil([&] { return server.acknowledgements().contains(QStringLiteral("961")); }, 60000));
    EXPECT_EQ(readStore(data.path(), "SELECT count(*) FROM sqlite_master WHERE name = 'restart_rows'"),
              QStringLiteral("1"));
    EXPECT_TRUE(waitUntil([&] { return runningMark(data.path()) == QStringLiteral("960"); }));

    // Then the killed one comes back: it wrote nothing, so it runs again, once, and is answered
    // (stopped at its CPU budget, or on a loaded machine at the wall clock's) and acknowledged.
    server.control(QStringLiteral("push/hold"), {{"id", 960}, {"on", false}});
    ASSERT_TRUE(waitUntil([&] { return server.acknowledgements().contains(QStringLiteral("960")); }, 60000));
    const QStringList answers = server.uploads(QStringLiteral("sqlQueryResults"));
    ASSERT_EQ(answers.size(), 1);
    EXPECT_TRUE(
        answers.first().startsWith(QStringLiteral("poison!~]ERROR!~]Exception: SQL Error: stopped after ")))
        << answers.first().toStdString();
    EXPECT_TRUE(waitUntil([&] { return runningMark(data.path()).isEmpty(); }));
    second->kill();
    second->waitForFinished(30000);
}
