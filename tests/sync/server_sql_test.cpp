#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include "core/directory_path.h"
#include "core/notices.h"
#include "store/database_handler.h"
#include "store/sqlite_db.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"
#include "sync/socket_io_client.h"

// The server's SQL commands over the real push link: they read and change "Pelmo.db", which is
// their job, and reach no other file.
namespace {
const QString S = QStringLiteral("!~]");

class ServerSqlTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = runTask(DatabaseHandler::database());
        runTask(server.useForClient());
        SocketIoClient::timing().reconnectDelayMs = 200;
        User::companyId = QStringLiteral("DEMO-0042");
        User::userEmail = QStringLiteral("demo@pelmo.co");
        User::deviceId = QStringLiteral("device-1");
        Notices::setSink([](const Notice&) {});
        db->exec("CREATE TABLE IF NOT EXISTS ds_gente (name TEXT)");
        db->exec("DELETE FROM ds_gente");
        db->exec("INSERT INTO ds_gente VALUES ('Ana Ruiz')");
        // Another application's database, outside the data directory.
        other = elsewhere.filePath("other.db");
        sql::Database foreign(other);
        foreign.exec("CREATE TABLE secrets (v TEXT); INSERT INTO secrets VALUES ('other-app-secret')");
        runTask(SocketCommunication::connectToServerAsync());
        EXPECT_TRUE(
            waitUntil([&] { return server.pushStatus().value("registrations").toArray().size() == 1; }));
    }
    void TearDown() override {
        Notices::setSink({});
        SocketCommunication::resetForTesting();
    }

    // Pushes one message and waits for its acknowledgement.
    void push(const QStringList& fields) {
        const int before = int(server.acknowledgements().size());
        ASSERT_EQ(server.pushMessage(fields.join(S) + S, ++id), 1);
        ASSERT_TRUE(waitUntil([&] { return server.acknowledgements().size() > before; }, 5000))
            << fields.join(S).toStdString();
    }
    qint64 count(const QString& sqlText) { return db->query(sqlText).first().at(0).toLongLong(); }

    StandinServer server;
    sql::Database* db = nullptr;
    QTemporaryDir elsewhere;
    QString other;
    qint64 id = 700;
};
} // namespace

TEST_F(ServerSqlTest, ServerSqlReachesNoFileOutsideTheStore) {
    const QString copy = elsewhere.filePath("copy.db");
    const QString written = elsewhere.filePath("written.db");
    const QStringList hostile{
        QString("ATTACH DATABASE '%1' AS o").arg(other),
        "SELECT v FROM o.secrets",
        QString("ATTACH DATABASE '%1' AS w").arg(written),
        "CREATE TABLE w.people AS SELECT * FROM ds_gente",
        QString("VACUUM INTO '%1'").arg(copy),
        QString("SELECT 1 AS one; ATTACH DATABASE '%1' AS x").arg(written),
        "BEGIN",
        "PRAGMA query_only = 1",
    };
    int q = 0;
    for (const QString& statement : hostile) {
        push({"EXECUTE_SQL_QUERY", QString("q%1").arg(++q), statement});
        push({"DATABASE_SQL", statement});
    }
    // Every query came back as an error; none carried the other database's rows.
    const QStringList results = server.uploads("sqlQueryResults");
    ASSERT_EQ(results.size(), hostile.size());
    for (const QString& r : results) {
        EXPECT_TRUE(r.contains("!~]ERROR!~]")) << r.toStdString();
        EXPECT_FALSE(r.contains("other-app-secret")) << r.toStdString();
    }
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_FALSE(QFile::exists(written));
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files), QStringList{"other.db"});
    EXPECT_EQ(db->query("PRAGMA database_list").size(), 1);

    // The connection still writes, in its own transactions.
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(count("PRAGMA query_only"), 0);

    // Reading and changing the store is the commands' job; each runs one statement.
    push({"DATABASE_SQL", "INSERT INTO ds_gente VALUES ('Luis Mora')"});
    push({"DATABASE_SQL", "INSERT INTO ds_gente VALUES ('uno'); INSERT INTO ds_gente VALUES ('dos')"});
    push({"DATABASE_SQL", "VACUUM"});
    push({"EXECUTE_SQL_QUERY", "q-ok", "SELECT name FROM ds_gente ORDER BY name -- all of them"});
    EXPECT_EQ(server.uploads("sqlQueryResults").last(),
              "q-ok!~]SUCCESS!~][{\"name\":\"Ana Ruiz\"},{\"name\":\"Luis Mora\"}]!~]");
    DatabaseHandler::closeForTesting();
    db = runTask(DatabaseHandler::database());
    EXPECT_EQ(count("SELECT count(*) FROM ds_gente"), 2);
}
