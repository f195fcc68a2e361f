/*
 * Runs the handler of the points of sale against the master data database and checks what comes
 * back after each write. The fixture empties the table before each test, which then fills it
 * through its own handler and reads it mostly through the class's static queries. Lookups and
 * deletions go by server id, while paging goes by _id, so test rows carry different values in the
 * two.
 */
#include <gtest/gtest.h>

#include "records/point_of_sale.h"
#include "support/masterdata_tables.h"

#include <QCoroTimer>
#include <QTimer>
#include <chrono>

namespace {

// The code and the name are made from the server id, not from the key: server id 21 gives "Tienda
// 21", by which a test can tell which row is left.
PointOfSale point(qint64 id, qint64 serverId, const QString& address) {
    PointOfSale p;
    p._id = id;
    p.serverId = serverId;
    p.PointOfSalesCode = QStringLiteral("PV-%1").arg(serverId);
    p.PointOfSalesName = QStringLiteral("Tienda %1").arg(serverId);
    p.Address = address;
    p.customerId = 9;
    p.PriceListHeaderId = 3;
    return p;
}

class PointsOfSale : public ::testing::Test {
protected:
    void SetUp() override {
        openMasterDataDatabase();
        runTask(h.deleteAll());
    }
    PointOfSaleDatabaseHandler h;
};

TEST_F(PointsOfSale, BarsLeaveAddressesOnInsertButNotOnUpdate) {
    // Only the bar itself goes, so the spaces on both sides of it stay and "Calle 5  Local 2" has
    // two in a row.
    runTask(h.bulkInsert({point(1, 10, "Calle 5 | Local 2"), point(2, 11, "Cra 7")}));
    EXPECT_EQ(runTask(PointOfSaleDatabaseHandler::getById(10))->Address, "Calle 5  Local 2");

    auto changed = point(1, 10, "Calle 5 | Local 3");
    EXPECT_EQ(runTask(h.updatePointOfSale(changed)), 1);
    EXPECT_EQ(runTask(PointOfSaleDatabaseHandler::getById(10))->Address, "Calle 5 | Local 3");

    // A pushed point that is not stored gets a new key one above the highest.
    EXPECT_FALSE(runTask(PointOfSaleDatabaseHandler::getById(12)));
    // The -1 given as _id is not used: keys 1 and 2 are stored, so add answers 3.
    EXPECT_EQ(runTask(h.add(point(-1, 12, "a|b"))), 3);
    EXPECT_EQ(runTask(PointOfSaleDatabaseHandler::getById(12))->Address, "ab");
}

TEST_F(PointsOfSale, SharedServerIdsFirstRowFoundAllDeleted) {
    EXPECT_EQ(runTask(PointOfSaleDatabaseHandler::getCount()), 0);
    auto first = point(1, 20, "uno");
    auto second = point(2, 20, "dos");
    runTask(h.bulkInsert({first, second, point(3, 21, "tres")}));
    EXPECT_EQ(runTask(PointOfSaleDatabaseHandler::getById(20))->Address, "uno");
    // The answer counts rows: keys 1 and 2 share server id 20 and both go.
    EXPECT_EQ(runTask(h.deletePointOfSale(20)), 2);
    const auto all = runTask(PointOfSaleDatabaseHandler::getAll());
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first().PointOfSalesName, "Tienda 21");
}

TEST_F(PointsOfSale, PagesFollowTheKeyFromWhereTheLastOneEnded) {
    runTask(h.bulkInsert({point(3, 30, "a"), point(7, 31, "b"), point(9, 32, "c")}));
    // The first argument is a key to start after, not a number of rows to pass over: after 0 come
    // keys 3 and 7, after 7 only 9.
    const auto first = runTask(PointOfSaleDatabaseHandler::getPage(0, 2));
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first.last()._id, 7);
    const auto second = runTask(PointOfSaleDatabaseHandler::getPage(first.last()._id, 2));
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second.first().serverId, 32);
    EXPECT_TRUE(runTask(PointOfSaleDatabaseHandler::getPage(9, 2)).isEmpty());
}

TEST_F(PointsOfSale, RecordRoundTripsEveryColumnInSchemaOrder) {
    auto p = point(4, 30, "x");
    p.bonifica = 1;
    p.taxFree = 2;
    p.Latitude = "4.6";
    runTask(h.bulkInsert({p}));
    const auto back = runTask(PointOfSaleDatabaseHandler::getById(30));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toMap(), p.toMap());
    EXPECT_EQ(p.toMap().size(), 28);
    EXPECT_EQ(p.toMap().first().first, "_id");
    EXPECT_EQ(p.toMap().last().first, "taxFree");
}

} // namespace

// deleteAll waits its turn on the handler's queue: it removes what was handed over before it and
// nothing handed over after.
TEST_F(PointsOfSale, DeleteAllKeepsItsPlaceInTheQueue) {
    runTask(h.bulkInsert({point(1, 10, "Cra 7")}));
    // Holds the queue for 100 ms, so that the three operations below are all handed over while it
    // is occupied and have to wait in order.
    auto busy = h.queue.enqueue([]() -> QCoro::Task<> {
        QTimer timer;
        timer.start(std::chrono::milliseconds(100));
        co_await timer;
    });
    auto before = h.add(point(0, 11, "Calle 1"));
    auto cleared = h.deleteAll();
    auto after = h.add(point(0, 12, "Calle 2"));
    runTask(std::move(busy));
    runTask(std::move(before));
    // Two rows: server id 10, stored at the start, and 11, whose add was queued ahead.
    EXPECT_EQ(runTask(std::move(cleared)), 2);
    runTask(std::move(after));
    const auto left = runTask(h.getAll());
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().serverId, 12);
}
