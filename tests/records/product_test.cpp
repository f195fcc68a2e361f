/*
 * Checks the handlers of products, prices and product units through real writes and reads of the
 * master data database. Each test opens the database itself and goes through a handler where it
 * can. Plain SQL serves to plant a value of the wrong type or to see how SQLite holds one. Single
 * products are found, updated and deleted by server id, while their _id orders the pages.
 */
#include <gtest/gtest.h>

#include "records/product.h"
#include "support/masterdata_tables.h"

namespace {

// The server id may be absent, which makes a product that is stored and counted but cannot be
// looked up.
Product product(qint64 id, std::optional<qint64> serverId, const QString& name) {
    Product p;
    p._id = id;
    p.serverId = serverId;
    p.Code = QStringLiteral("C-%1").arg(id);
    p.Name = name;
    p.tax = 19.0;
    return p;
}

TEST(Products, PushOperationsByServerIdKeepTheLocalKey) {
    openMasterDataDatabase();
    ProductDatabaseHandler h;
    runTask(h.deleteAll());
    EXPECT_EQ(runTask(h.add(product(77, 500, "Arroz"))), 1); // empty table: key 1
    runTask(h.bulkInsert({product(5, 501, "Frijol"), product(6, std::nullopt, "Sin id")}));
    // The highest key is now 6, from the product without server id, so the new one gets 7 and the
    // 0 passed in is not used.
    EXPECT_EQ(runTask(h.add(product(0, 502, "Lenteja"))), 7);

    auto changed = product(5, 501, "Frijol rojo");
    changed.CompetitionCompanyId = 3;
    EXPECT_EQ(runTask(h.update(changed)), 1);
    const auto back = runTask(ProductDatabaseHandler::getById(501));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->_id, 5);
    EXPECT_EQ(back->Name, "Frijol rojo");
    EXPECT_EQ(back->CompetitionCompanyId, 3);
    EXPECT_FALSE(back->SimilId.has_value());

    // A product without server id can be neither found nor updated.
    EXPECT_EQ(runTask(h.update(product(6, std::nullopt, "x"))), 0);
    // Keys 1, 5, 6 and 7: the update that matched nothing added no row either.
    EXPECT_EQ(runTask(ProductDatabaseHandler::getAll()).size(), 4);
    EXPECT_EQ(runTask(h.delete_(501)), 1);
    EXPECT_FALSE(runTask(ProductDatabaseHandler::getById(501)));
    EXPECT_EQ(runTask(ProductDatabaseHandler::getCount()), 3);
}

TEST(Products, PagesWalkTheTableInKeyOrderWithoutGapsOrRepeats) {
    openMasterDataDatabase();
    ProductDatabaseHandler h;
    QList<Product> all;
    // Keys 2, 4 up to 50 leave gaps, so a key taken for a row offset would show. Nothing is
    // deleted first: the comparison at the end needs products to be empty once the database is
    // open.
    for (int i = 1; i <= 25; ++i)
        all << product(i * 2, 1000 + i, QStringLiteral("P%1").arg(i));
    runTask(h.bulkInsert(all));
    QList<qint64> seen;
    qint64 after = 0;
    for (;;) {
        const QList<Product> page = runTask(ProductDatabaseHandler::getPage(after, 10));
        if (page.isEmpty())
            break;
        EXPECT_LE(page.size(), 10);
        for (const Product& p : page)
            seen << p._id;
        // Moves the start to the last key seen, without which the same page would come back
        // forever. The pages end at 20, 40 and 50, and the one after 50 is empty and ends the
        // loop.
        after = page.last()._id;
    }
    QList<qint64> expected;
    for (int i = 1; i <= 25; ++i)
        expected << i * 2;
    EXPECT_EQ(seen, expected);
}

TEST(Products, TaxMustBeReadAsAReal) {
    auto* db = openMasterDataDatabase();
    db->execute("DELETE FROM products");
    db->execute(
        "INSERT INTO products (_id, serverId, Code, Name, ProductCategoryName, ProductTypeName, "
        "ProductGroupName, ProductUnitName, ProductLineName, tax, MustBeCheckedInExhibition, "
        "IsProductOfTheCompetition, tax1, tax2, tax3, tax4) VALUES (1, 1, 'c', 'n', '', '', '', '', '', "
        "'diez', 0, 0, 0.0, 0.0, 0.0, 0.0)");
    // The text is not turned into a number or a zero: reading the row fails as a whole.
    EXPECT_THROW(runTask(ProductDatabaseHandler::getById(1)), PelmoError);
}

TEST(Prices, PriceIsKeptAsTheTextOfTheNumber) {
    auto* db = openMasterDataDatabase();
    PriceDatabaseHandler h;
    runTask(h.deleteAll());
    Price p{1,   10,     "Lista", "01/01/2024", "12/31/2024", 100, 1,
            500, 1500.0, "Arroz", 1000.0,       2000.0,       5.5, "L1"};
    runTask(h.bulkInsert({p}));
    // typeof() shows the storage class of each value: price is held as text, with its ".0", while
    // minPrice stays a real. Price::fromMap below turns that text back into the number 1500.0.
    const auto row = db->query("SELECT price, typeof(price), typeof(minPrice) FROM prices").first();
    EXPECT_EQ(row.at(0), QVariant(QStringLiteral("1500.0")));
    EXPECT_EQ(row.at(1), QVariant(QStringLiteral("text")));
    EXPECT_EQ(row.at(2), QVariant(QStringLiteral("real")));
    EXPECT_EQ(Price::fromMap(db->query("SELECT * FROM prices").first()).price, 1500.0);
    EXPECT_EQ(runTask(PriceDatabaseHandler::getCount()), 1);
}

TEST(ProductUnits, StoredAndCounted) {
    openMasterDataDatabase();
    ProductUnitDatabaseHandler h;
    runTask(h.deleteAll());
    EXPECT_EQ(runTask(ProductUnitDatabaseHandler::getCount()), 0);
    runTask(h.bulkInsert({{1, 1, 500, 7, 12, 0.5, "Caja"}, {2, 0, 500, 8, 1, 1.0, "Unidad"}}));
    EXPECT_EQ(runTask(ProductUnitDatabaseHandler::getCount()), 2);
}

} // namespace
