#include <gtest/gtest.h>

#include <QJsonArray>

#include "core/notices.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/schema.h"
#include "store/server_objects.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/store_fixtures.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"
#include "sync/socket_io_client.h"

// The tables the server makes for itself over the push link: it shapes them as it likes, the
// client's tables keep their shape, and a sign-out takes them all away.
namespace {
const QString S = QStringLiteral("!~]");

class ServerTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = runTask(DatabaseHandler::database());
        runTask(server.useForClient());
        SocketIoClient::timing().reconnectDelayMs = 200;
        User::companyId = QStringLiteral("DEMO-0042");
        User::userEmail = QStringLiteral("demo@pelmo.co");
        User::deviceId = QStringLiteral("device-1");
        Notices::setSink([](const Notice&) {});
        db->exec("INSERT INTO people (_id, serverId, name) VALUES (1, 101, 'Laura Gómez'), (2, 102, "
                 "'Andrés Rojas')");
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
        ASSERT_TRUE(waitUntil([&] { return server.acknowledgements().size() > before; }))
            << fields.join(S).toStdString();
    }
    // Runs a query command and tells whether it succeeded.
    bool query(const QString& statement) {
        const QString queryId = QString("q%1").arg(++queries);
        push({"EXECUTE_SQL_QUERY", queryId, statement});
        const QString answer = server.uploads("sqlQueryResults").value(queries - 1);
        EXPECT_TRUE(answer.startsWith(queryId + S)) << answer.toStdString();
        return answer.startsWith(queryId + S + "SUCCESS" + S);
    }
    qint64 count(const QString& sqlText) { return db->query(sqlText).first().at(0).toLongLong(); }
    QString schemaOf(const QString& name) {
        return db->query("SELECT group_concat(sql, ';') FROM sqlite_master WHERE tbl_name = ?", {name})
            .first()
            .at(0)
            .toString();
    }

    LogCapture log; // every answer of the server is logged
    StandinServer server;
    sql::Database* db = nullptr;
    qint64 id = 900;
    int queries = 0;
};
} // namespace

TEST_F(ServerTablesTest, TheServerShapesItsOwnTablesButNeverTheClients) {
    push({"DATABASE_SQL", "CREATE TABLE srv_copy AS SELECT * FROM people"});
    ASSERT_EQ(count("SELECT count(*) FROM srv_copy"), 2);

    // Its own table: indexes (plain, unique, partial, on an expression) and new columns.
    const QStringList allowed{
        "CREATE INDEX srv_copy_name ON srv_copy (name)",
        "CREATE UNIQUE INDEX IF NOT EXISTS main.srv_copy_server ON srv_copy (serverId) WHERE serverId > 0",
        "CREATE INDEX srv_copy_lower ON srv_copy (lower(name))",
        "ALTER TABLE srv_copy ADD COLUMN zona TEXT DEFAULT 'Norte'",
        "ALTER TABLE main.srv_copy RENAME COLUMN zona TO region",
        "DROP INDEX srv_copy_lower",
    };
    for (const QString& statement : allowed)
        EXPECT_TRUE(query(statement)) << server.uploads("sqlQueryResults").last().toStdString();
    push({"DATABASE_SQL", "ALTER TABLE srv_copy ADD COLUMN ruta INTEGER"});
    push({"DATABASE_SQL", "CREATE INDEX srv_copy_ruta ON srv_copy (ruta)"});
    EXPECT_EQ(db->query("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'srv_copy' "
                        "ORDER BY name")
                  .size(),
              3);
    EXPECT_TRUE(schemaOf("srv_copy").contains("region TEXT DEFAULT 'Norte'"))
        << schemaOf("srv_copy").toStdString();
    EXPECT_TRUE(schemaOf("srv_copy").contains("ruta INTEGER")) << schemaOf("srv_copy").toStdString();
    EXPECT_EQ(count("SELECT count(*) FROM srv_copy WHERE region = 'Norte'"), 2);

    // The client's tables, whatever the spelling, and a rebuild of its own.
    const QString peopleBefore = schemaOf("people");
    const QString settingsBefore = schemaOf("app_settings");
    const QStringList refused{
        "CREATE INDEX people_name ON people (name)",
        "CREATE INDEX main.people_name ON PEOPLE (name)",
        "CREATE UNIQUE INDEX one_state ON formFields (key)",
        "CREATE INDEX settings_value ON app_settings (value)",
        "ALTER TABLE people ADD COLUMN zona TEXT",
        "ALTER TABLE main.Visits ADD COLUMN zona TEXT",
        "ALTER TABLE app_settings ADD COLUMN zona TEXT",
        "ALTER TABLE people RENAME COLUMN name TO nombre",
        "ALTER TABLE formInstances DROP COLUMN delay",
        "REINDEX srv_copy_name",
        "REINDEX people_index",
        // Names of the client's: a download's staging table, the indexes an upgrade makes.
        "CREATE TABLE pelmo_incoming_prices (x)",
        "CREATE TABLE formInstances_visit_index (x)",
        "CREATE INDEX formInstances_form_index ON srv_copy (name)",
        "ALTER TABLE srv_copy RENAME TO pelmo_incoming_people",
    };
    for (const QString& statement : refused) {
        EXPECT_FALSE(query(statement)) << statement.toStdString();
        EXPECT_FALSE(server.uploads("sqlQueryResults").last().contains("syntax error"))
            << statement.toStdString();
        push({"DATABASE_SQL", statement});
    }
    EXPECT_EQ(schemaOf("people"), peopleBefore);
    EXPECT_EQ(schemaOf("app_settings"), settingsBefore);
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN ('people_name', "
                    "'one_state', 'settings_value')"),
              0);
    EXPECT_EQ(count("SELECT count(*) FROM pragma_table_info('visits') WHERE name = 'zona'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name LIKE 'pelmo\\_incoming%' ESCAPE '\\' OR "
                    "name LIKE 'formInstances\\_%' ESCAPE '\\'"),
              0);
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name = 'srv_copy'"), 1);
}

// A sign-out leaves nothing of the user: the copies the server made of their rows go with
// everything else, only the settings and the client's empty tables stay.
TEST_F(ServerTablesTest, SignOutLeavesOnlyTheSettingsAndTheFixedTables) {
    auto* prefs = runTask(DatabasePreferences::getInstance());
    ASSERT_TRUE(runTask(prefs->setString("ultimaZona", "Norte")));
    push({"DATABASE_SQL", "CREATE TABLE srv_copy AS SELECT * FROM people"});
    push({"DATABASE_SQL", "CREATE INDEX srv_copy_name ON srv_copy (name)"});
    push({"DATABASE_SQL", "CREATE TABLE \"Copia de formularios\" AS SELECT * FROM formInstances"});
    push({"DATABASE_SQL", "CREATE TABLE pelmo_cache (k TEXT PRIMARY KEY, v TEXT) WITHOUT ROWID"});
    ASSERT_EQ(count("SELECT count(*) FROM srv_copy"), 2);
    ASSERT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name = 'srv_copy_name'"), 1);

    runTask(DatabaseHandler::deleteDatabaseFromDevice());

    QStringList expected = Schema::fixedTables();
    expected << "app_settings" << ServerObjects::table;
    QStringList tables = store_fixtures::tableNames(*db);
    expected.sort();
    tables.sort();
    EXPECT_EQ(tables, expected);
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name = 'srv_copy_name'"), 0);
    for (const QString& table : Schema::fixedTables())
        EXPECT_EQ(count("SELECT count(*) FROM " + table), 0) << table.toStdString();
    EXPECT_EQ(count("SELECT count(*) FROM app_settings WHERE key = 'ultimaZona'"), 1);
    EXPECT_EQ(prefs->getString("ultimaZona"), "Norte");
}
