#include <gtest/gtest.h>

#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/schema.h"
#include "support/store_fixtures.h"
#include "support/test_util.h"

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
    const auto settingsBefore = db()->query("SELECT * FROM app_settings ORDER BY key");

    runTask(DatabaseHandler::deleteDatabaseFromDevice());

    for (const QString& t : Schema::fixedTables()) {
        EXPECT_TRUE(tableNames(*db()).contains(t)) << t.toStdString();
        EXPECT_EQ(count(t), 0) << t.toStdString();
    }
    const QStringList tables = tableNames(*db());
    EXPECT_FALSE(tables.contains("clientes_ds"));
    EXPECT_FALSE(tables.contains(kHostileName));
    EXPECT_TRUE(tables.contains("serverMade")); // not the wipe's to drop
    EXPECT_FALSE(tables.contains("pelmo_download_12_3"));
    EXPECT_EQ(tables.size(), 30 + 2);

    const auto settingsAfter = db()->query("SELECT * FROM app_settings ORDER BY key");
    ASSERT_EQ(settingsAfter.size(), settingsBefore.size());
    for (int i = 0; i < settingsAfter.size(); ++i)
        EXPECT_EQ(settingsAfter[i].values(), settingsBefore[i].values());
    auto* p = runTask(DatabasePreferences::getInstance());
    EXPECT_EQ(p->getString("serverUrl"), "http://127.0.0.1:1/ws");
    EXPECT_EQ(p->getInt("locationFrequency"), 15);

    EXPECT_EQ(db()->userVersion(), 5);
    EXPECT_TRUE(
        db()->query("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'formInstances'")
            .isEmpty());
    EXPECT_TRUE(indexNames(*db()).contains("banks_index"));
}

TEST(Wipe, FailingPartWayReportsTheErrorAndLeavesTheStoreAsItWas) {
    fillStore();
    // Server SQL moved an index name that a creation step uses onto a table of its own.
    db()->exec("DROP INDEX people_index; CREATE INDEX people_index ON serverMade (x)");
    LogCapture log;
    try {
        runTask(DatabaseHandler::deleteDatabaseFromDevice());
        FAIL() << "the wipe should report its failure";
    } catch (const PelmoError& e) {
        EXPECT_TRUE(e.message().contains("people_index")) << e.message().toStdString();
        EXPECT_TRUE(log.contains(e.message()));
    }
    EXPECT_FALSE(db()->inTransaction());
    for (const QString& t : Schema::fixedTables())
        EXPECT_EQ(count(t), t == "dataSources" ? 5 : 1) << t.toStdString();
    EXPECT_EQ(count("clientes_ds"), 1);
    EXPECT_EQ(count(kHostileName), 1);

    // Once the cause is gone, the wipe completes.
    db()->exec("DROP INDEX people_index");
    runTask(DatabaseHandler::deleteDatabaseFromDevice());
    EXPECT_EQ(count("people"), 0);
}
