// A catalogue download fills a staging table of the program's and renames it onto the client's
// table: nothing the server's SQL tries on it reaches the client's table.
#include <gtest/gtest.h>

#include "store/schema.h"

#include "records/catalogue_download.h"
#include "records/product.h"
#include "store/database_handler.h"
#include "store/server_sql.h"
#include "support/qstring_printer.h"
#include "support/standin_server.h"
#include "support/test_util.h"

TEST(StagingTable, ServerSqlOnTheStagingTableDuringADownloadLeavesTheClientTableAsItWas) {
    StandinServer server;
    runTask(server.useForClient());
    sql::Database* db = runTask(DatabaseHandler::database());
    // Its columns, and its indexes with their definitions.
    const auto shapeOf = [&](const QString& table) {
        QStringList shape;
        for (const auto& r : db->query("SELECT name || ' ' || type FROM pragma_table_info(?)", {table}))
            shape << r.at(0).toString();
        // The fixed index takes one of its two names in turn, one download after the other.
        for (const auto& r : db->query(
                 "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? ORDER BY name",
                 {table})) {
            QString name = r.at(0).toString();
            QString sql = r.at(1).toString();
            const QString other = Schema::otherIndexName(name);
            if (name.startsWith("pelmo_swap_")) {
                sql.replace(name, other);
                name = other;
            }
            shape << name + ": " + sql.remove('"');
        }
        return shape;
    };
    const QStringList before = shapeOf("prices");
    // An index that an older release let through onto the client's table is not made again either.
    db->exec("CREATE INDEX old_evil ON prices (length(name))");

    QStringList answers;
    QString stagingName;
    catalogue::setStagingHookForTesting([&](sql::Database&, const QString& staging) {
        stagingName = staging;
        sql::Database other(DatabaseHandler::databasePath());
        for (const QString& statement :
             {"CREATE INDEX evil_expr ON %1 (length(hex(zeroblob(1000))))",
              "CREATE UNIQUE INDEX evil_unique ON %1 (productId)", "ALTER TABLE %1 ADD COLUMN extra TEXT",
              "ALTER TABLE %1 RENAME COLUMN price TO precio", "DROP TABLE %1", "CREATE TABLE %1_x (a)"}) {
            try {
                ServerSql::runOne(other, QString(statement).arg(staging));
                answers << "ran: " + statement;
            } catch (const sql::SqlError& e) {
                answers << e.message();
            }
        }
    });
    runTask(Price::getFromServer());
    catalogue::setStagingHookForTesting({});

    EXPECT_EQ(stagingName, "pelmo_incoming_prices");
    ASSERT_EQ(answers.size(), 6);
    for (const QString& answer : answers)
        EXPECT_TRUE(answer.startsWith("not authorized")) << answer.toStdString();
    EXPECT_EQ(shapeOf("prices").join('\n').toStdString(), before.join('\n').toStdString());
    EXPECT_EQ(db->query("SELECT count(*) FROM prices").first().at(0).toLongLong(), 600);
}
