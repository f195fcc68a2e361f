/*
 * Stores invoice headers, detail lines and receivables through their handlers and checks keys,
 * optional values and failures. Tests that count rows or expect certain keys clear their tables
 * first, so rows already present cannot change the result. Bulk inserts keep the local keys they
 * are given, while a single add assigns one.
 */
#include <gtest/gtest.h>

#include "records/invoice.h"
#include "support/masterdata_tables.h"

namespace {

InvoiceHeader header(qint64 localId, qint64 serverKey, std::optional<QString> cancelled = std::nullopt) {
    InvoiceHeader h;
    h.localId = localId;
    h.invoiceHeaderId = serverKey;
    h.number = QStringLiteral("F-%1").arg(serverKey);
    h.subTotal = 100.5;
    h.total = 119.6;
    h.cancelled = cancelled;
    return h;
}

TEST(Invoices, PushedHeaderKeepsTheStoredLocalKeyOrGetsAFreshOne) {
    openMasterDataDatabase();
    InvoiceHeaderDatabaseHandler h;
    runTask(h.deleteAll());
    runTask(h.bulkInsert({header(1, 900), header(2, 901)}));

    // New server key: a fresh local key, never the -1 the push builds with.
    EXPECT_FALSE(runTask(InvoiceHeaderDatabaseHandler::getById(902)));
    // Local keys 1 and 2 are taken, so the row gets 3 and add returns it.
    EXPECT_EQ(runTask(h.add(header(-1, 902))), 3);

    // Known server key: the pushed record takes the stored row's local key.
    const auto found = runTask(InvoiceHeaderDatabaseHandler::getById(901));
    ASSERT_TRUE(found);
    auto map = header(-1, 901, "1").toMap();
    // Entry 0 of the map is the local key, so this replaces -1 with the stored 2 before the record
    // is rebuilt. It relies on toMap putting that entry first.
    map[0].second = qlonglong(found->localId);
    EXPECT_EQ(runTask(h.update(InvoiceHeader::fromMap(map))), 1);
    const auto back = runTask(InvoiceHeaderDatabaseHandler::getById(901));
    EXPECT_EQ(back->localId, 2);
    EXPECT_EQ(back->cancelled, "1"); // the INTEGER column gives a number; read back as its text
    // Still 3: the update changed the row of 901 instead of adding another.
    EXPECT_EQ(runTask(InvoiceHeaderDatabaseHandler::getCount()), 3);
}

// An absent value reads back as absent, not as empty text. A word survives the INTEGER column
// because SQLite keeps text it cannot convert to a number.
TEST(Invoices, CancelledMayBeAbsentOrText) {
    openMasterDataDatabase();
    InvoiceHeaderDatabaseHandler h;
    runTask(h.deleteAll());
    runTask(h.bulkInsert({header(1, 1), header(2, 2, "Anulada")}));
    EXPECT_FALSE(runTask(InvoiceHeaderDatabaseHandler::getById(1))->cancelled.has_value());
    EXPECT_EQ(runTask(InvoiceHeaderDatabaseHandler::getById(2))->cancelled, "Anulada");
}

TEST(Invoices, AFailingAddIsPrintedAndGivesMinusOne) {
    auto* db = openMasterDataDatabase();
    // Without the table the insert fails inside the database itself.
    db->exec("DROP TABLE invoiceDetails");
    LogCapture log;
    InvoiceDetailDatabaseHandler h;
    InvoiceDetail d{1, 1, 2, 3, "P", "Prod", 4, 1.0, 4.0, 0.0, 4.0, 1};
    // The error does not reach the caller as an exception, so -1 and the log are the signs of
    // failure.
    EXPECT_EQ(runTask(h.add(d)), -1);
    EXPECT_TRUE(log.contains("no such table: invoiceDetails"));
}

TEST(Invoices, LinesAndReceivablesStoreAndCount) {
    openMasterDataDatabase();
    InvoiceDetailDatabaseHandler d;
    AccountsReceivableDatabaseHandler a;
    runTask(d.deleteAll());
    runTask(a.deleteAll());
    runTask(d.bulkInsert({{1, 900, 5000, 3, "P", "Prod", 4, 1.25, 5.0, 0.0, 5.0, 1}}));
    // The -1 is replaced by the next free local key, 2, after the bulk-inserted line with key 1.
    EXPECT_EQ(runTask(d.add({-1, 900, 5001, 3, "P", "Prod", 1, 1.25, 1.25, 0.0, 1.25, 2})), 2);
    const auto line = runTask(InvoiceDetailDatabaseHandler::getById(5000));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->quantity, 4);
    // 1.25 has an exact binary form, so comparing doubles for equality holds here.
    EXPECT_EQ(line->price, 1.25);
    runTask(a.bulkInsert({{1, 1, 9, 100.0, "d", "F1", "c", "desc", 1, "No", "d", 900, 119.0},
                          {2, 2, 9, 50.0, "d", "F2", "c", "desc", 1, "Si", "d", 901, 50.0}}));
    EXPECT_EQ(runTask(AccountsReceivableDatabaseHandler::getCount()), 2);
    EXPECT_EQ(runTask(a.deleteAll()), 2);
}

} // namespace
