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
    push({"DATABASE_SQL", "CREATE TABLE srv_cache (k TEXT PRIMARY KEY, v TEXT) WITHOUT ROWID"});
    push({"DATABASE_SQL", "INSERT INTO srv_cache VALUES ('zona', 'Norte')"});
    ASSERT_EQ(count("SELECT count(*) FROM srv_copy"), 2);
    ASSERT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name = 'srv_copy_name'"), 1);
    ASSERT_EQ(count("SELECT count(*) FROM srv_cache"), 1);

    runTask(DatabaseHandler::deleteDatabaseFromDevice());

    QStringList expected = Schema::fixedTables();
    expected << "app_settings" << SettingsDbHandler::ownTableName << ServerObjects::table;
    QStringList tables = store_fixtures::tableNames(*db);
    expected.sort();
    tables.sort();
    EXPECT_EQ(tables, expected);
    EXPECT_EQ(
        count("SELECT count(*) FROM sqlite_master WHERE name = 'srv_copy_name' OR tbl_name = 'srv_cache'"),
        0);
    for (const QString& table : Schema::fixedTables())
        EXPECT_EQ(count("SELECT count(*) FROM " + table), 0) << table.toStdString();
    EXPECT_EQ(count("SELECT count(*) FROM app_settings WHERE key = 'ultimaZona'"), 1);
    EXPECT_EQ(prefs->getString("ultimaZona"), "Norte");
}

// Every form of a plain table SQLite takes: the indexes SQLite makes for its keys are the table's,
// its AUTOINCREMENT counter the server's; the client's counters and tables stay the client's, and a
// refused statement says why, in the log and in the answer of a query.
TEST_F(ServerTablesTest, KeyedTablesAreTheServersWithTheirAutomaticIndexes) {
    struct Case {
        const char* table;
        const char* create;
        const char* rows;
        const char* duplicate; // refused by the key
        int automaticIndexes;
    };
    const Case cases[] = {
        {"srv_codes", "CREATE TABLE srv_codes (code TEXT PRIMARY KEY, name TEXT)",
         "INSERT INTO srv_codes VALUES ('A1', 'Arroz'), ('B2', 'Frijol')",
         "INSERT INTO srv_codes VALUES ('A1', 'Otro')", 1},
        {"srv_unique", "CREATE TABLE srv_unique (id INTEGER, email TEXT UNIQUE)",
         "INSERT INTO srv_unique VALUES (1, 'a@x.co'), (2, 'b@x.co')",
         "INSERT INTO srv_unique VALUES (3, 'a@x.co')", 1},
        {"srv_pairs", "CREATE TABLE srv_pairs (a INTEGER, b INTEGER, v TEXT, PRIMARY KEY (a, b))",
         "INSERT INTO srv_pairs VALUES (1, 1, 'x'), (1, 2, 'y')", "INSERT INTO srv_pairs VALUES (1, 2, 'z')",
         1},
        {"srv_norowid", "CREATE TABLE srv_norowid (k TEXT PRIMARY KEY, v TEXT UNIQUE) WITHOUT ROWID",
         "INSERT INTO srv_norowid VALUES ('k1', 'v1'), ('k2', 'v2')",
         "INSERT INTO srv_norowid VALUES ('k1', 'v3')", 1}, // the key is the table itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        push({"DATABASE_SQL", c.create});
        ASSERT_EQ(count(QString("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '%1'")
                            .arg(c.table)),
                  1)
            << log.all().toStdString();
        EXPECT_EQ(count(QString("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = '%1' "
                                "AND name LIKE 'sqlite_autoindex_%'")
                            .arg(c.table)),
                  c.automaticIndexes);
        push({"DATABASE_SQL", c.rows});
        EXPECT_EQ(count(QString("SELECT count(*) FROM %1").arg(c.table)), 2);
        EXPECT_FALSE(query(c.duplicate));
        EXPECT_TRUE(server.uploads("sqlQueryResults").last().contains("UNIQUE constraint failed"))
            << server.uploads("sqlQueryResults").last().toStdString();
        EXPECT_EQ(count(QString("SELECT count(*) FROM %1").arg(c.table)), 2);
    }
    // Its own tables change and go with their automatic indexes.
    EXPECT_TRUE(query("ALTER TABLE srv_codes RENAME TO srv_codigos"));
    EXPECT_TRUE(query("DROP TABLE srv_unique"));
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE tbl_name IN ('srv_unique', 'srv_codes')"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_autoindex_srv_codigos_1'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM srv_codigos"), 2);

    // AUTOINCREMENT: the server's counter is its own to read, reset, rename and drop; the client's
    // counters are not, whatever the statement.
    db->exec("INSERT INTO formInstances (originalFormId) VALUES (7)");
    const auto counters = [&] {
        QStringList out;
        for (const auto& r :
             db->query("SELECT name, seq FROM sqlite_sequence WHERE name NOT LIKE 'srv_auto%' "
                       "ORDER BY name"))
            out << r.at(0).toString() + "=" + r.at(1).toString();
        return out;
    };
    const auto clientCounters = counters();
    ASSERT_FALSE(clientCounters.isEmpty());
    push({"DATABASE_SQL", "CREATE TABLE srv_auto (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)"});
    push({"DATABASE_SQL", "INSERT INTO srv_auto (v) VALUES ('a'), ('b'), ('c')"});
    EXPECT_EQ(count("SELECT seq FROM sqlite_sequence WHERE name = 'srv_auto'"), 3);
    EXPECT_TRUE(query("UPDATE sqlite_sequence SET seq = 100 WHERE name = 'srv_auto'"));
    push({"DATABASE_SQL", "INSERT INTO srv_auto (v) VALUES ('d')"});
    EXPECT_EQ(count("SELECT max(id) FROM srv_auto"), 101);
    const QStringList refusedCounters{
        "UPDATE sqlite_sequence SET seq = 0 WHERE name = 'formInstances'",
        "UPDATE sqlite_sequence SET seq = 0",
        "DELETE FROM sqlite_sequence",
        "INSERT INTO sqlite_sequence (name, seq) VALUES ('importEntityQueue', 5)",
        "INSERT INTO sqlite_sequence (name, seq) VALUES ('someday', 5)",
    };
    for (const QString& statement : refusedCounters) {
        EXPECT_FALSE(query(statement)) << statement.toStdString();
        EXPECT_TRUE(server.uploads("sqlQueryResults").last().contains("not authorized"))
            << server.uploads("sqlQueryResults").last().toStdString();
        push({"DATABASE_SQL", statement});
    }
    EXPECT_EQ(counters(), clientCounters);
    EXPECT_EQ(count("SELECT seq FROM sqlite_sequence WHERE name = 'srv_auto'"), 101);
    EXPECT_TRUE(query("ALTER TABLE srv_auto RENAME TO srv_auto2"));
    EXPECT_TRUE(query("DROP TABLE srv_auto2"));
    EXPECT_EQ(counters(), clientCounters);

    // The client's names stay refused, keyed or not; the refusal is in the log with its reason.
    log.lines.clear();
    push({"DATABASE_SQL", "CREATE TABLE IF NOT EXISTS people (k TEXT PRIMARY KEY)"});
    push({"DATABASE_SQL", "CREATE TABLE formInstances_visit_index (k TEXT PRIMARY KEY) WITHOUT ROWID"});
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name LIKE 'sqlite_autoindex_people%' OR "
                    "tbl_name = 'formInstances_visit_index'"),
              0);
    EXPECT_TRUE(
        log.contains(QString("DATABASE_SQL of push message %1 failed: ").arg(id - 1) + "not authorized"))
        << log.all().toStdString();
    EXPECT_TRUE(log.contains(QString("DATABASE_SQL of push message %1 failed: ").arg(id) + "not authorized"))
        << log.all().toStdString();
    EXPECT_FALSE(query("CREATE TABLE IF NOT EXISTS app_settings (k TEXT UNIQUE)"));
    EXPECT_TRUE(server.uploads("sqlQueryResults").last().contains("ERROR" + S + "Exception: SQL Error: "));
    EXPECT_TRUE(server.uploads("sqlQueryResults").last().contains("not authorized"));
    EXPECT_TRUE(log.contains(QString("EXECUTE_SQL_QUERY of push message %1 failed: ").arg(id)));
}

// A message past the link's limit (17 MB) is refused once and answered as refused; the link stays
// up and the query behind it is answered.
TEST_F(ServerTablesTest, AMessageTooLargeIsAnsweredAsRefusedAndTheLinkGoesOn) {
    const qint64 big = 17 * 1024 * 1024;
    ASSERT_GT(big, SocketIoClient::timing().maxMessageBytes);
    // Kept pending, as the server keeps it until it is acknowledged.
    server.control(
        "push/queue",
        {{"data",
          QJsonObject{{"entity", "EXECUTE_SQL_QUERY" + S + "q-big" + S + "SELECT 1 AS n" + S}, {"id", 5000}}},
         {"largeBytes", double(big)}});
    ASSERT_EQ(server.pushMessage("EXECUTE_SQL_QUERY" + S + "q-after" + S + "SELECT 1 AS n" + S, 5001), 1);
    const auto answerOf = [&](const QString& queryId) {
        for (const QString& a : server.uploads("sqlQueryResults"))
            if (a.startsWith(queryId + S))
                return a;
        return QString();
    };
    ASSERT_TRUE(waitUntil([&] { return !answerOf("q-after").isEmpty(); }, 30000)) << log.all().toStdString();
    EXPECT_EQ(answerOf("q-after"), "q-after" + S + "SUCCESS" + S + "[{\"n\":1}]" + S);
    ASSERT_TRUE(waitUntil([&] { return server.acknowledgements().size() == 2; }));
    EXPECT_EQ(answerOf("q-big"),
              "q-big" + S + "ERROR" + S +
                  "Exception: a message from the server was larger than 16777216 bytes and "
                  "was refused" +
                  S);
    ASSERT_TRUE(waitUntil([&] { return server.pushStatus().value("pending").toArray().isEmpty(); }));
    waitUntil([] { return false; }, 500);
    QStringList acks = server.acknowledgements();
    acks.sort();
    EXPECT_EQ(acks, QStringList({"5000", "5001"}));
    EXPECT_EQ(server.uploads("sqlQueryResults").size(), 2);
    const QJsonObject status = server.pushStatus();
    EXPECT_EQ(status.value("connects").toInt(), 1);
    EXPECT_EQ(status.value("disconnects").toInt(), 0);
    EXPECT_TRUE(SocketCommunication::isConnected());
    EXPECT_TRUE(log.contains("Push message 5000 (EXECUTE_SQL_QUERY) refused: a message from the server was "
                             "larger than 16777216 bytes"));
    // And the link takes the next one as before.
    push({"EXECUTE_SQL_QUERY", "q-next", "SELECT 2 AS n"});
    EXPECT_EQ(answerOf("q-next"), "q-next" + S + "SUCCESS" + S + "[{\"n\":2}]" + S);
}
