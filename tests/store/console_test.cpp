/*
 * Exercises the services of the query console on the shared database: exporting a table as JSON,
 * running typed SQL, listing tables, the history and loading state of QueryNotifier, and finding
 * the highest id. The tests insert their own rows, do not remove them and count on the tables
 * being empty at the start, so each needs a fresh store.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "store/database_handler.h"
#include "store/query_notifier.h"
#include "store/user.h"
#include "support/test_util.h"

namespace {
sql::Database* db() {
    return runTask(DatabaseHandler::database());
}
} // namespace

TEST(ConsoleServices, ExportKeepsTheTableColumnOrderAndValueKinds) {
    // The backslash and the n reach SQL as two characters, not as a line break, so the JSON below
    // has to double the backslash. The second row checks that an SQL NULL becomes null.
    db()->exec(
        "INSERT INTO banks (localId, serverId, name) VALUES (2, 77, 'Banco \"Andino\" ñ\\n');"
        "INSERT INTO banks (localId, serverId, name) VALUES (3, NULL, NULL);"
        "INSERT INTO invoiceDetails (localId, invoiceHeaderId, price, discount) VALUES (1, 9, 4.0, 0.15)");
    User::ownerNameAndCompany = QStringLiteral("Ana - ACME");
    EXPECT_EQ(runTask(DatabaseHandler::exportTable("banks")),
              "{\"personName\":\"Ana - ACME\",\"tableName\":\"banks\",\"data\":["
              "{\"localId\":2,\"serverId\":77,\"name\":\"Banco \\\"Andino\\\" ñ\\\\n\"},"
              "{\"localId\":3,\"serverId\":null,\"name\":null}]}");

    // Column order of the table, not name order.
    const QString details = runTask(DatabaseHandler::exportTable("invoiceDetails"));
    // The price must stay 4.0: written as 4 it would read back as an integer and lose its kind.
    EXPECT_TRUE(
        details.contains("{\"localId\":1,\"invoiceHeaderId\":9,\"invoiceDetailId\":null,\"productId\":null,"
                         "\"productCode\":null,\"productDescription\":null,\"quantity\":null,\"price\":4.0,"
                         "\"subtotalDetail\":null,\"discount\":0.15,\"endPrice\":null,\"lineNumber\":null}"))
        << details.toStdString();

    User::ownerNameAndCompany.reset();
    // With no owner set personName is null, and an empty table still gives a data array.
    EXPECT_EQ(runTask(DatabaseHandler::exportTable("warehouses")),
              "{\"personName\":null,\"tableName\":\"warehouses\",\"data\":[]}");
    EXPECT_THROW(runTask(DatabaseHandler::exportTable("noSuchTable")), PelmoError);
}

TEST(ConsoleServices, ExecuteQueryRunsTheTextAndRaisesSqlErrors) {
    DatabaseHandler handler;
    // An UPDATE gives no rows, so the result is empty whether or not a visit matched.
    EXPECT_TRUE(runTask(handler.executeQuery("UPDATE visits SET description = 'x'")).isEmpty());
    db()->exec("INSERT INTO visits (serverId, description, orden) VALUES (5, 'Visita', 2)");
    const auto rows = runTask(handler.executeQuery("SELECT orden, description, serverId FROM visits"));
    ASSERT_EQ(rows.size(), 1);
    // The columns follow the SELECT list, not the order in the table.
    EXPECT_EQ(rows[0].columns(), QStringList({"orden", "description", "serverId"}));
    EXPECT_EQ(rows[0].values(), QVariantList({2LL, "Visita", 5LL}));
    try {
        runTask(handler.executeQuery("SELEC nada"));
        FAIL();
    } catch (const PelmoError& e) {
        EXPECT_TRUE(e.message().startsWith("SQL Error: ")) << e.message().toStdString();
    }
}

TEST(ConsoleServices, TableListEndsWithTheDataSourceTables) {
    db()->exec("INSERT INTO dataSources (serverId, tableName, referencesPelmoTable) VALUES (1, 'ds_b', 0), "
               "(2, NULL, 0),"
               " (3, 'visits', 1), (4, 'ds_b', 0)");
    const QStringList tables = runTask(DatabaseHandler::getDatabaseTables());
    // 29 fixed names plus one for each dataSources row: the NULL name becomes an empty string and
    // the repeated ds_b is kept.
    ASSERT_EQ(tables.size(), 29 + 4);
    EXPECT_EQ(tables.first(), "accountsReceivable");
    EXPECT_EQ(tables.at(28), "warehouses");
    EXPECT_FALSE(tables.contains("mobileActions"));
    EXPECT_FALSE(tables.contains("app_settings"));
    EXPECT_EQ(tables.mid(29), QStringList({"ds_b", "", "visits", "ds_b"}));
}

TEST(QueryNotifier, RunsStatementsKeepsHistoryAndShowsErrors) {
    QueryNotifier notifier;
    QSignalSpy spy(&notifier, &QueryNotifier::changed);
    runTask(notifier.executeQuery("SELECT 1 AS uno, 'dos' AS dos"));
    // One signal when loading starts and one when it ends.
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(notifier.columns(), QStringList({"uno", "dos"}));
    EXPECT_TRUE(notifier.error().isEmpty());
    EXPECT_FALSE(notifier.isLoading());

    runTask(notifier.executeQuery("SELECT 1 AS uno, 'dos' AS dos"));
    runTask(notifier.executeQuery("DELETE FROM visits"));
    EXPECT_TRUE(notifier.columns().isEmpty());
    runTask(notifier.executeQuery("SELECT 1 AS uno, 'dos' AS dos", true));
    // Four runs leave two entries: neither the immediate repeat nor the last run, made with true,
    // adds the SELECT again.
    EXPECT_EQ(notifier.queryHistory(), QStringList({"SELECT 1 AS uno, 'dos' AS dos", "DELETE FROM visits"}));

    runTask(notifier.executeQuery("SELEC mal"));
    // A failed statement clears the rows of the one before it, yet still enters the history.
    EXPECT_TRUE(notifier.results().isEmpty());
    EXPECT_FALSE(notifier.error().isEmpty());
    EXPECT_FALSE(notifier.isLoading());
    EXPECT_EQ(notifier.queryHistory().last(), "SELEC mal");

    // Removes the failed statement, taking the history from three entries to two. The second call
    // finds no current query, so it signals once and removes nothing.
    notifier.deleteQuery();
    EXPECT_FALSE(notifier.currentQuery());
    EXPECT_EQ(notifier.queryHistory().size(), 2);
    spy.clear();
    notifier.deleteQuery();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(notifier.queryHistory().size(), 2);
}

TEST(QueryNotifier, StatementsRunOneAfterAnother) {
    QueryNotifier notifier;
    QStringList seen;
    QObject::connect(&notifier, &QueryNotifier::changed, [&] {
        // Skips the signal sent when loading starts, so a statement is noted once, when it is
        // done.
        if (!notifier.isLoading())
            seen << notifier.currentQuery().value_or("");
    });
    // A QCoro task starts running when it is created, so all three are begun before the first is
    // waited for, and the notifier itself has to keep them in order.
    auto a = notifier.executeQuery("SELECT 1");
    auto b = notifier.executeQuery("SELECT 2");
    auto c = notifier.executeQuery("SELECT 3");
    runTask(std::move(a));
    runTask(std::move(b));
    runTask(std::move(c));
    EXPECT_EQ(seen, QStringList({"SELECT 1", "SELECT 2", "SELECT 3"}));
}

TEST(DatabaseHandler, MaxIdOfAColumn) {
    struct Case {
        const char* setup;
        const char* column;
        int expected;
    };
    // Rows pile up from case to case. In the last one the column holds 3, 9 and 'texto'; SQLite
    // orders text above numbers, so the maximum is 'texto', which is no id, and -1 is expected.
    const std::vector<Case> cases = {
        {"", "localId", -1},
        {"INSERT INTO visits (serverId, localId) VALUES (1, 3), (2, 9)", "localId", 9},
        {"", "noSuchColumn", -1},
        {"INSERT INTO visits (serverId, localId) VALUES (3, 'texto')", "localId", -1},
    };
    for (const auto& c : cases) {
        if (*c.setup)
            db()->exec(c.setup);
        EXPECT_EQ(runTask(DatabaseHandler::getMaxId("visits", c.column)), c.expected) << c.setup;
    }
}
