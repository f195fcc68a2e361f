#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "store/database_handler.h"
#include "store/schema.h"
#include "store/server_objects.h"
#include "store/server_sql.h"
#include "store/sqlite_db.h"
#include "support/qstring_printer.h"
#include "support/store_fixtures.h"
#include "support/test_util.h"

// The server's own tables and indexes in the store: it makes, changes and drops those it made,
// every other name is the client's, and its schema stays small enough to open at once.
namespace {
bool runs(sql::Database& db, const QString& statement, QString* error = nullptr) {
    try {
        ServerSql::runOne(db, statement);
        return true;
    } catch (const sql::SqlError& e) {
        if (error)
            *error = e.message();
        return false;
    }
}

QStringList listed(sql::Database& db) {
    QStringList names;
    for (const auto& r : db.query("SELECT name FROM " + ServerObjects::table + " ORDER BY name"))
        names << r.at(0).toString();
    return names;
}

qint64 count(sql::Database& db, const QString& statement, const QVariantList& args = {}) {
    return db.query(statement, args).first().at(0).toLongLong();
}

// Puts the limits back whatever way a test ends.
struct LimitsBack {
    ServerObjects::Limits before = ServerObjects::limits();
    ~LimitsBack() { ServerObjects::limits() = before; }
};
} // namespace

TEST(ServerSchema, TheServerChangesOnlyTheObjectsItMade) {
    sql::Database& db = *runTask(DatabaseHandler::database());
    // A table the program made without listing it: the client's, as every unlisted name.
    db.exec("CREATE TABLE ds_plain (a TEXT)");
    db.exec("CREATE TABLE pelmo_incoming_prices AS SELECT * FROM prices"); // a download's staging table
    const QString schemaBefore =
        db.query("SELECT group_concat(sql, ';') FROM sqlite_master WHERE tbl_name IN ('prices', "
                 "'pelmo_incoming_prices', 'ds_plain', 'formInstances')")
            .first()
            .at(0)
            .toString();
    struct Case {
        QString statement;
        bool allowed;
    };
    const QList<Case> cases{
        {"CREATE TABLE srv (a TEXT, b TEXT)", true},
        {"CREATE INDEX srv_a ON srv (a)", true},
        // Names of the client's: staging tables, fixed tables and indexes, the upgrade steps' indexes,
        // the list itself, in any spelling.
        {"CREATE TABLE pelmo_incoming_products (x)", false},
        {"CREATE TABLE PELMO_later (x)", false},
        {"CREATE TABLE formInstances_visit_index (x)", false},
        {"CREATE TABLE BANKS_INDEX (x)", false},
        {"CREATE TABLE app_settings_key_index (x)", false},
        {"CREATE TABLE prices (x)", false},
        {"CREATE INDEX formInstances_pending_index ON srv (a)", false},
        {"CREATE INDEX pelmo_i ON srv (a)", false},
        {"ALTER TABLE srv RENAME TO pelmo_incoming_people", false},
        {"ALTER TABLE srv RENAME TO formInstances_form_index", false},
        // A download's staging table, which the swap renames onto the client's table.
        {"CREATE INDEX evil_expr ON pelmo_incoming_prices (length(hex(zeroblob(1000))))", false},
        {"CREATE UNIQUE INDEX evil_unique ON pelmo_incoming_prices (productId)", false},
        {"ALTER TABLE pelmo_incoming_prices ADD COLUMN extra TEXT", false},
        {"ALTER TABLE pelmo_incoming_prices RENAME COLUMN price TO precio", false},
        {"DROP TABLE pelmo_incoming_prices", false},
        // What is not listed as the server's.
        {"CREATE INDEX ds_plain_a ON ds_plain (a)", false},
        {"ALTER TABLE ds_plain ADD COLUMN b TEXT", false},
        {"DROP TABLE ds_plain", false},
        // The list is the program's.
        {"INSERT INTO pelmo_server_objects (name, type) VALUES ('prices', 'table')", false},
        {"UPDATE pelmo_server_objects SET name = 'prices'", false},
        {"DELETE FROM pelmo_server_objects", false},
        {"DROP TABLE pelmo_server_objects", false},
        // Its own tables, followed through a rename.
        {"ALTER TABLE srv RENAME TO srv_renamed", true},
        {"ALTER TABLE srv_renamed ADD COLUMN c TEXT", true},
        {"CREATE UNIQUE INDEX srv_c ON srv_renamed (c)", true},
        {"CREATE TABLE \"Copia de precios\" AS SELECT * FROM prices", true},
        {"DROP INDEX srv_a", true},
        {"DROP TABLE srv_renamed", true},
        {"SELECT count(*) FROM pelmo_server_objects", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement.toStdString());
        QString error;
        EXPECT_EQ(runs(db, c.statement, &error), c.allowed) << error.toStdString();
        if (!c.allowed)
            EXPECT_TRUE(error.contains("not authorized")) << error.toStdString();
    }
    // The list holds what the server made and still has, nothing else; the client's tables are as
    // they were, and nothing is left in a transaction.
    EXPECT_EQ(listed(db), QStringList{"Copia de precios"});
    EXPECT_EQ(db.query("SELECT group_concat(sql, ';') FROM sqlite_master WHERE tbl_name IN ('prices', "
                       "'pelmo_incoming_prices', 'ds_plain', 'formInstances')")
                  .first()
                  .at(0)
                  .toString(),
              schemaBefore);
    EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'srv%'"), 0);
    EXPECT_FALSE(db.inTransaction());

    // Inside the caller's transaction, a refused change leaves the caller's own writes.
    db.exec("BEGIN");
    db.exec("INSERT INTO banks (localId, serverId, name) VALUES (1, 7, 'Banco')");
    EXPECT_FALSE(runs(db, "CREATE TABLE pelmo_x (a)"));
    EXPECT_TRUE(runs(db, "CREATE TABLE srv_in_transaction (a)"));
    db.exec("COMMIT");
    EXPECT_EQ(count(db, "SELECT count(*) FROM banks"), 1);
    EXPECT_EQ(listed(db), QStringList({"Copia de precios", "srv_in_transaction"}));
}

TEST(ServerSchema, AStatementPastTheSchemasLimitIsRefusedAndSaysWhy) {
    LimitsBack back;
    sql::Database& db = *runTask(DatabaseHandler::database());
    // A statement longer than the whole limit does not run at all.
    const QString huge = "CREATE TABLE huge (a TEXT DEFAULT '" + QString(9'900'000, 'x') + "')";
    QString error;
    EXPECT_FALSE(runs(db, huge, &error));
    EXPECT_TRUE(error.contains("past its limit of 500 and 65536 bytes")) << error.left(300).toStdString();
    EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_master WHERE name = 'huge'"), 0);

    ServerObjects::limits() = {4, 1000};
    const QString wide = "CREATE TABLE %1 (a TEXT, b TEXT, c TEXT)";
    for (const char* name : {"t1", "t2", "t3"})
        ASSERT_TRUE(runs(db, QString(wide).arg(name)));
    EXPECT_TRUE(runs(db, "CREATE INDEX t1_a ON t1 (a)"));
    struct Case {
        QString statement;
        QString why;
    };
    const QList<Case> refused{
        {QString(wide).arg("t4"), "would hold 5 tables and indexes"},
        {"CREATE INDEX t2_a ON t2 (a)", "would hold 5 tables and indexes"},
        {"ALTER TABLE t3 ADD COLUMN d TEXT DEFAULT '" + QString(900, 'd') + "'",
         "past its limit of 4 and 1000"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.statement.left(80).toStdString());
        EXPECT_FALSE(runs(db, c.statement, &error));
        EXPECT_TRUE(error.contains(c.why)) << error.toStdString();
        EXPECT_TRUE(error.contains("every connection to the store reads all of it")) << error.toStdString();
    }
    EXPECT_EQ(listed(db), QStringList({"t1", "t1_a", "t2", "t3"}));
    EXPECT_EQ(count(db, "SELECT count(*) FROM pragma_table_info('t3')"), 3);
    // A schema past a lowered limit may still shrink, and grows again once within it.
    ServerObjects::limits() = {2, 1000};
    EXPECT_TRUE(runs(db, "DROP INDEX t1_a"));
    EXPECT_FALSE(runs(db, QString(wide).arg("t5")));
    EXPECT_TRUE(runs(db, "DROP TABLE t1"));
    EXPECT_TRUE(runs(db, "DROP TABLE t2"));
    EXPECT_TRUE(runs(db, QString(wide).arg("t5")));
    EXPECT_EQ(listed(db), QStringList({"t3", "t5"}));
}

// The server's schema at its limits, the costliest kind to read (as many columns as it holds):
// a connection still opens at once.
TEST(ServerSchema, AConnectionOpensAtOnceOnAStoreAtTheLimit) {
    sql::Database& db = *runTask(DatabaseHandler::database());
    const ServerObjects::Limits limits = ServerObjects::defaultLimits;
    QStringList columns;
    for (int c = 0; c < 100; ++c)
        columns << QString("c%1 TEXT").arg(c);
    // Tables of a hundred columns, and indexes, until neither fits.
    for (int t = 0;; ++t) {
        const bool table = runs(db, QString("CREATE TABLE srv_%1 (%2)").arg(t).arg(columns.join(", ")));
        const bool index = runs(db, QString("CREATE INDEX srv_i%1 ON srv_0 (c%2)").arg(t).arg(t % 100));
        if (!table && !index)
            break;
    }
    const ServerObjects::Size size = ServerObjects::size(db);
    EXPECT_TRUE(size.objects == limits.maxObjects || size.sqlBytes > limits.maxSqlBytes * 95 / 100)
        << size.objects << " objects, " << size.sqlBytes << " bytes";
    EXPECT_GT(size.sqlBytes, limits.maxSqlBytes * 85 / 100);

    // A connection opens and reads the schema; how long that takes is bench/server_schema_bench.cpp's.
    sql::Database other(DatabaseHandler::databasePath());
    EXPECT_EQ(count(other, "SELECT count(*) FROM people"), 0);
}

// A store of version 3 on which the server took names the upgrade needs, and its staging attack
// left an index on a client table: it opens, upgrades, and the server's objects are listed.
TEST(ServerSchema, AnUpgradeMakesRoomForItsNamesAndListsWhatTheServerMade) {
    const QString path = DatabaseHandler::databasePath();
    QDir().mkpath(QFileInfo(path).path());
    store_fixtures::writeOldSchema(path, 3);
    {
        sql::Database old(path);
        old.exec(
            "CREATE TABLE formInstances_visit_index (x TEXT);"
            "INSERT INTO formInstances_visit_index VALUES ('del servidor');"
            "CREATE TABLE srv_copy (name TEXT); CREATE INDEX formInstances_pending_index ON srv_copy (name);"
            "CREATE INDEX srv_copy_name ON srv_copy (name);"
            "CREATE TABLE app_settings_key_index (x);"
            "CREATE INDEX evil_expr ON prices (length(name));"
            "CREATE TABLE pelmo_server_objects (name TEXT, type TEXT);"
            "INSERT INTO pelmo_server_objects VALUES ('prices', 'table');"
            "INSERT INTO formInstances (localId, visitId) VALUES (4, 501)");
    }
    LogCapture log;
    sql::Database& db = *runTask(DatabaseHandler::database());
    EXPECT_EQ(db.userVersion(), DatabaseHandler::schemaVersion);
    const auto objectOf = [&](const QString& name) {
        const auto rows =
            db.query("SELECT type || ' on ' || tbl_name FROM sqlite_master WHERE name = ?", {name});
        return rows.isEmpty() ? QString() : rows.first().at(0).toString();
    };
    EXPECT_EQ(objectOf("formInstances_visit_index"), "index on formInstances");
    EXPECT_EQ(objectOf("formInstances_pending_index"), "index on formInstances");
    EXPECT_EQ(objectOf("app_settings_key_index"), "index on app_settings");
    EXPECT_EQ(objectOf("evil_expr"), "");
    EXPECT_EQ(listed(db), QStringList({"srv_copy", "srv_copy_name"}));
    EXPECT_TRUE(log.contains("holds a name the store needs: dropped")) << log.all().toStdString();
    EXPECT_EQ(count(db, "SELECT visitId FROM formInstances WHERE localId = 4"), 501);

    // The list decides from now on.
    EXPECT_FALSE(runs(db, "DROP TABLE prices"));
    EXPECT_TRUE(runs(db, "DROP TABLE srv_copy"));
    EXPECT_EQ(listed(db), QStringList());
}
