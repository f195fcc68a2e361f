/*
 * Fills the warehouse, money unit, bank and payment channel tables with a few rows and checks what
 * their handlers read back: the order of the lists, the counts and how channel flags become
 * booleans. Each test opens the database and empties the tables it uses before inserting, so rows
 * left there earlier cannot change a count or a list. The last test breaks an insert on purpose to
 * see that a batch is stored whole or not at all.
 */
#include <gtest/gtest.h>

#include "records/warehouse.h"
#include "support/masterdata_tables.h"

namespace {

template <typename R> QStringList names(const QList<R>& list) {
    QStringList out;
    for (const auto& r : list)
        out << r.name;
    return out;
}

TEST(PaymentCatalogues, ListsComeDefaultsFirstThenByName) {
    openMasterDataDatabase();
    WarehouseDatabaseHandler w;
    MoneyUnitDatabaseHandler m;
    BankDatabaseHandler b;
    runTask(w.deleteAll());
    runTask(m.deleteAll());
    runTask(b.deleteAll());
    // The last number is the default mark: Bodega principal and Sur (1) come before Centro and
    // Norte (0), by name within each group. Banks have no mark, and BBVA ahead of Bancolombia
    // shows that capitals sort before small letters.
    runTask(w.bulkInsert({{1, 11, "B1", "Norte", 0},
                          {2, 12, "B2", "Sur", 1},
                          {3, 13, "B3", "Centro", 0},
                          {4, 14, "B4", "Bodega principal", 1}}));
    runTask(m.bulkInsert({{1, 1, "USD", 0}, {2, 2, "COP", 1}, {3, 3, "EUR", 0}}));
    runTask(b.bulkInsert({{1, 1, "Davivienda"}, {2, 2, "Bancolombia"}, {3, 3, "BBVA"}}));

    struct Case {
        const char* what;
        QStringList actual;
        QStringList expected;
    } cases[] = {
        {"warehouses",
         names(runTask(WarehouseDatabaseHandler::getAll())),
         {"Bodega principal", "Sur", "Centro", "Norte"}},
        {"money units", names(runTask(MoneyUnitDatabaseHandler::getAll())), {"COP", "EUR", "USD"}},
        {"banks", names(runTask(BankDatabaseHandler::getAll())), {"BBVA", "Bancolombia", "Davivienda"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;
    EXPECT_EQ(runTask(WarehouseDatabaseHandler::getCount()), 4);
    EXPECT_EQ(runTask(BankDatabaseHandler::getCount()), 3);
}

TEST(PaymentCatalogues, ChannelFlagsAreTrueOnlyForOne) {
    auto* db = openMasterDataDatabase();
    PaymentChannelDatabaseHandler h;
    runTask(h.deleteAll());
    EXPECT_TRUE(runTask(PaymentChannelDatabaseHandler::getAll()).isEmpty());
    runTask(h.bulkInsert({{1, 5, "Cheque", true, true, true, true}}));
    // Plain SQL stores what the record's own booleans cannot express. 2, NULL, the text 'true' and
    // 0 must all read as false, while the row above reads as true.
    db->execute("INSERT INTO paymentChannels VALUES (2, 6, 'Efectivo', 2, NULL, 'true', 0)");
    const auto all = runTask(PaymentChannelDatabaseHandler::getAll());
    ASSERT_EQ(all.size(), 2);
    EXPECT_TRUE(all[0].requiresBankName && all[0].requiresAccountNumber && all[0].requiresDocumentDate &&
                all[0].requiresDocumentNumber);
    EXPECT_FALSE(all[1].requiresBankName || all[1].requiresAccountNumber || all[1].requiresDocumentDate ||
                 all[1].requiresDocumentNumber);
    EXPECT_EQ(runTask(PaymentChannelDatabaseHandler::getCount()), 2);
}

TEST(PaymentCatalogues, ABadRowStopsTheWholeBatch) {
    auto* db = openMasterDataDatabase();
    WarehouseDatabaseHandler w;
    runTask(w.deleteAll());
    // The row with code A passes the trigger and X is refused, so the count of 0 below proves that
    // A was rolled back too.
    db->exec("CREATE TRIGGER refuse_x BEFORE INSERT ON warehouses WHEN NEW.code = 'X' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(runTask(w.bulkInsert({{1, 1, "A", "a", 0}, {2, 2, "X", "x", 0}})), sql::SqlError);
    EXPECT_EQ(runTask(WarehouseDatabaseHandler::getCount()), 0);
    db->exec("DROP TRIGGER refuse_x");
}

} // namespace
