#include <gtest/gtest.h>

#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/schema.h"
#include "store/server_objects.h"
#include "support/store_fixtures.h"
#include "support/test_util.h"

#include <functional>
#include <sqlite3.h>

using namespace store_fixtures;

namespace {
sql::Database* db() {
    return runTask(DatabaseHandler::database());
}

qint64 count(const QString& table) {
    return db()
        ->query("SELECT COUNT(*) FROM " + sql::Database::quoteIdentifier(table))
        .first()
        .at(0)
        .toLongLong();
}

const QString kHostileName = QStringLiteral("x\"; DROP TABLE people; --");

// A store in use: rows in every fixed table, settings, and data sources of every kind.
void fillStore() {
    auto* p = runTask(DatabasePreferences::getInstance());
    ASSERT_TRUE(runTask(p->setString("serverUrl", "http://127.0.0.1:1/ws")));
    ASSERT_TRUE(runTask(p->setInt("locationFrequency", 15)));
    for (const QString& t : Schema::fixedTables())
        db()->exec("INSERT INTO " + t + " DEFAULT VALUES");
    db()->exec("DELETE FROM dataSources");
    const QList<std::pair<QString, int>> sources = {
        {"clientes_ds", 0}, {kHostileName, 0}, {"visits", 1}, {"app_settings", 0}, {"products", 1}};
    int id = 1;
    for (const auto& [name, references] : sources) {
        db()->execute(
            "INSERT INTO dataSources (serverId, dataSourceName, tableName, referencesPelmoTable, columnNames)"
            " VALUES (?, ?, ?, ?, 'a,b')",
            {id++, "Fuente " + name, name, references});
        if (references == 0 && name != "app_settings")
            db()->exec("CREATE TABLE " + sql::Database::quoteIdentifier(name) +
                       " (a TEXT, b TEXT);"
                       "INSERT INTO " +
                       sql::Database::quoteIdentifier(name) + " VALUES ('1', '2')");
    }
    db()->exec("CREATE TABLE serverMade (x TEXT); INSERT INTO serverMade VALUES ('kept')");
    // What a killed data-source download leaves: its scratch table with the company's rows.
    db()->exec(
        "CREATE TABLE pelmo_download_12_3 (a TEXT); INSERT INTO pelmo_download_12_3 VALUES ('old company')");
}
} // namespace

TEST(Wipe, EmptiesEveryFixedTableDropsDataSourcesAndKeepsSettings) {
    fillStore();
    db()->exec("DROP TABLE banks"); // gone earlier through server SQL
    const auto settingsBefore =
        db()->query("SELECT * FROM app_settings UNION ALL SELECT * FROM pelmo_own_settings ORDER BY key");

    runTask(DatabaseHandler::deleteDatabaseFromDevice());

    for (const QString& t : Schema::fixedTables()) {
        EXPECT_TRUE(tableNames(*db()).contains(t)) << t.toStdString();
        EXPECT_EQ(count(t), 0) << t.toStdString();
    }
    const QStringList tables = tableNames(*db());
    EXPECT_FALSE(tables.contains("clientes_ds"));
    EXPECT_FALSE(tables.contains(kHostileName));
    EXPECT_FALSE(tables.contains("serverMade"));
    EXPECT_FALSE(tables.contains("pelmo_download_12_3"));
    EXPECT_EQ(tables.size(),
              31 + 3); // and the settings' two tables, and the empty list of the server's objects
    EXPECT_EQ(count(ServerObjects::table), 0);

    const auto settingsAfter =
        db()->query("SELECT * FROM app_settings UNION ALL SELECT * FROM pelmo_own_settings ORDER BY key");
    ASSERT_EQ(settingsAfter.size(), settingsBefore.size());
    for (int i = 0; i < settingsAfter.size(); ++i)
        EXPECT_EQ(settingsAfter[i].values(), settingsBefore[i].values());
    auto* p = runTask(DatabasePreferences::getInstance());
    EXPECT_EQ(p->getString("serverUrl"), "http://127.0.0.1:1/ws");
    EXPECT_EQ(p->getInt("locationFrequency"), 15);

    EXPECT_EQ(db()->userVersion(), DatabaseHandler::schemaVersion);
    EXPECT_TRUE(
        db()->query("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'formInstances'")
            .isEmpty());
    EXPECT_TRUE(indexNames(*db()).contains("banks_index"));
}

// What SQL planted that makes the wipe fail table by table (a name a creation step needs, a virtual
// table whose tokenizer no fresh connection has) does not keep the company's data on the device:
// the store is made anew, empty, with its settings, and the log says so.
TEST(Wipe, AWipeThatCannotDropATableMakesTheStoreAnewWithItsSettings) {
    const QList<std::pair<QString, std::function<void()>>> causes{
        {"people_index",
         [] { db()->exec("DROP INDEX people_index; CREATE INDEX people_index ON app_settings (value)"); }},
        {"unknown tokenizer",
         [] {
             // Planted from a connection of its own, as a program with the tokenizer interface on.
             sqlite3* raw = nullptr;
             ASSERT_EQ(sqlite3_open(DatabaseHandler::databasePath().toUtf8().constData(), &raw), SQLITE_OK);
             sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 1, nullptr);
             char* error = nullptr;
             const int rc =
                 sqlite3_exec(raw,
                              "SELECT fts3_tokenizer('mine', fts3_tokenizer('simple'));"
                              "CREATE VIRTUAL TABLE catalogo_extra USING fts3(a, tokenize=mine);"
                              "INSERT INTO catalogo_extra VALUES ('de la empresa');"
                              "INSERT INTO dataSources (serverId, tableName, referencesPelmoTable) "
                              "VALUES (40, 'catalogo_extra', 0)",
                              nullptr, nullptr, &error);
             EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
             sqlite3_free(error);
             sqlite3_close(raw);
         }},
    };
    for (const auto& [cause, plant] : causes) {
        SCOPED_TRACE(cause.toStdString());
        db()->exec("DROP TABLE IF EXISTS serverMade"); // kept by a wipe before
        fillStore();
        plant();
        const auto settingsBefore =
            db()->query("SELECT * FROM app_settings UNION ALL SELECT * FROM pelmo_own_settings ORDER BY key");
        LogCapture log;
        runTask(DatabaseHandler::deleteDatabaseFromDevice());
        EXPECT_TRUE(log.contains(cause)) << log.all().toStdString();
        EXPECT_TRUE(log.contains("it was made anew, its settings kept")) << log.all().toStdString();
        EXPECT_FALSE(db()->inTransaction());
        for (const QString& t : Schema::fixedTables())
            EXPECT_EQ(count(t), 0) << t.toStdString();
        // and the settings' two tables, and the list of the server's objects
        EXPECT_EQ(tableNames(*db()).size(), Schema::fixedTables().size() + 3);
        const auto settingsAfter =
            db()->query("SELECT * FROM app_settings UNION ALL SELECT * FROM pelmo_own_settings ORDER BY key");
        ASSERT_EQ(settingsAfter.size(), settingsBefore.size());
        for (int i = 0; i < settingsAfter.size(); ++i)
            EXPECT_EQ(settingsAfter[i].values(), settingsBefore[i].values());
        EXPECT_EQ(db()->userVersion(), DatabaseHandler::schemaVersion);

        // The store opens again as it was left, and the next wipe goes table by table.
        DatabaseHandler::closeForTesting();
        EXPECT_EQ(tableNames(*db()).size(), Schema::fixedTables().size() + 3);
        EXPECT_EQ(runTask(DatabasePreferences::getInstance())->getString("serverUrl"),
                  "http://127.0.0.1:1/ws");
        LogCapture second;
        runTask(DatabaseHandler::deleteDatabaseFromDevice());
        EXPECT_FALSE(second.contains("made anew")) << second.all().toStdString();
    }
}
