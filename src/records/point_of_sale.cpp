/*
 * Keeps the points of sale: conversion to and from table rows, queued single writes, a batch
 * insert and the download of the whole list. Each single write is packed into a task that fetches
 * the database itself and is handed to the handler's queue, which sets the order of the writes.
 * Vertical bars are taken out of Address on the three ways in, namely add(), bulkInsert() and the
 * catalogue, whereas updatePointOfSale() stores the address as given. The download is repeated on
 * failure, up to a fixed number of attempts.
 */
#include "records/point_of_sale.h"

#include "net/webservice_helper.h"
#include "records/catalogue_download.h"
#include "records/column_map.h"
#include "store/database_handler.h"

namespace {
// One body for both fromMap() overloads, since ColumnMap can wrap a database row as well as a list
// of column values. A new column has to be added here, in toMap() and in catalogue(); the names
// are plain texts, so the compiler does not notice one that is left out or misspelt.
template <typename Map> PointOfSale pointFrom(const Map& m) {
    const ColumnMap c(m);
    PointOfSale p;
    p._id = c.integer(QStringLiteral("_id"));
    p.serverId = c.integer(QStringLiteral("serverId"));
    p.PointOfSalesCode = c.text(QStringLiteral("PointOfSalesCode"));
    p.PointOfSalesName = c.text(QStringLiteral("PointOfSalesName"));
    p.Neighborhood = c.text(QStringLiteral("Neighborhood"));
    p.Address = c.text(QStringLiteral("Address"));
    p.City = c.text(QStringLiteral("City"));
    p.Phone1 = c.text(QStringLiteral("Phone1"));
    p.Phone2 = c.text(QStringLiteral("Phone2"));
    p.Phone3 = c.text(QStringLiteral("Phone3"));
    p.Latitude = c.text(QStringLiteral("Latitude"));
    p.Longitude = c.text(QStringLiteral("Longitude"));
    p.PointOfSaleTypeName = c.text(QStringLiteral("PointOfSaleTypeName"));
    p.customerId = c.integer(QStringLiteral("customerId"));
    p.CustomerCode = c.text(QStringLiteral("CustomerCode"));
    p.CustomerName = c.text(QStringLiteral("CustomerName"));
    p.CustomerDescription = c.text(QStringLiteral("CustomerDescription"));
    p.DocumentType = c.text(QStringLiteral("DocumentType"));
    p.DocID = c.text(QStringLiteral("DocID"));
    p.PriceListHeaderId = c.integer(QStringLiteral("PriceListHeaderId"));
    p.DefaultPaymentTermId = c.integer(QStringLiteral("DefaultPaymentTermId"));
    p.website = c.text(QStringLiteral("website"));
    p.customerStatusName = c.text(QStringLiteral("customerStatusName"));
    p.DefaultPaymentTermName = c.text(QStringLiteral("DefaultPaymentTermName"));
    p.PriceListName = c.text(QStringLiteral("PriceListName"));
    p.bonifica = c.integer(QStringLiteral("bonifica"));
    p.discountsPerCategory = c.integer(QStringLiteral("discountsPerCategory"));
    p.taxFree = c.integer(QStringLiteral("taxFree"));
    return p;
}

// Works on its own copy, so the caller's text keeps its bars. Only the bar goes and the spaces
// around it stay: "Street 5 | Floor 2" becomes "Street 5  Floor 2", with two spaces.
QString withoutBars(QString address) {
    return address.remove(QLatin1Char('|'));
}
} // namespace

// _id has to remain the first pair, because add() removes the first entry to leave the key out of
// its insert. The order of the other pairs matters to none of the methods here.
sql::ColumnValues PointOfSale::toMap() const {
    return {{QStringLiteral("_id"), qlonglong(_id)},
            {QStringLiteral("serverId"), qlonglong(serverId)},
            {QStringLiteral("PointOfSalesCode"), PointOfSalesCode},
            {QStringLiteral("PointOfSalesName"), PointOfSalesName},
            {QStringLiteral("Neighborhood"), Neighborhood},
            {QStringLiteral("Address"), Address},
            {QStringLiteral("City"), City},
            {QStringLiteral("Phone1"), Phone1},
            {QStringLiteral("Phone2"), Phone2},
            {QStringLiteral("Phone3"), Phone3},
            {QStringLiteral("Latitude"), Latitude},
            {QStringLiteral("Longitude"), Longitude},
            {QStringLiteral("PointOfSaleTypeName"), PointOfSaleTypeName},
            {QStringLiteral("customerId"), qlonglong(customerId)},
            {QStringLiteral("CustomerCode"), CustomerCode},
            {QStringLiteral("CustomerName"), CustomerName},
            {QStringLiteral("CustomerDescription"), CustomerDescription},
            {QStringLiteral("DocumentType"), DocumentType},
            {QStringLiteral("DocID"), DocID},
            {QStringLiteral("PriceListHeaderId"), qlonglong(PriceListHeaderId)},
            {QStringLiteral("DefaultPaymentTermId"), qlonglong(DefaultPaymentTermId)},
            {QStringLiteral("website"), website},
            {QStringLiteral("customerStatusName"), customerStatusName},
            {QStringLiteral("DefaultPaymentTermName"), DefaultPaymentTermName},
            {QStringLiteral("PriceListName"), PriceListName},
            {QStringLiteral("bonifica"), qlonglong(bonifica)},
            {QStringLiteral("discountsPerCategory"), qlonglong(discountsPerCategory)},
            {QStringLiteral("taxFree"), qlonglong(taxFree)}};
}
PointOfSale PointOfSale::fromMap(const sql::Row& row) {
    return pointFrom(row);
}
PointOfSale PointOfSale::fromMap(const sql::ColumnValues& map) {
    return pointFrom(map);
}

// The point itself is not changed; add() uses the copy to store a cleaned address while its
// captured point stays as it was.
PointOfSale PointOfSale::copyWith(const QString& address) const {
    PointOfSale p = *this;
    p.Address = address;
    return p;
}

QCoro::Task<qint64> PointOfSaleDatabaseHandler::add(PointOfSale point) {
    // The point is captured by value because the task may run after add() has returned. The
    // coroutine reads it through the lambda object, so that object has to live until the task has
    // finished, not just until its first suspension.
    auto task = [point]() -> QCoro::Task<qint64> {
        auto* db = co_await DatabaseHandler::database();
        auto values = point.copyWith(withoutBars(point.Address)).toMap();
        // Depends on the order in toMap(): with another pair in front, that column would be lost
        // and the record's own _id, often the default 0, would be written as the key.
        values.removeFirst(); // _id: SQLite chooses the key
        co_return db->insert(table, values);
    };
    return queue.enqueue(task);
}

// Not a coroutine itself: the addresses are cleaned during the call, on the handler's own copy of
// the list, before the base class gets it.
QCoro::Task<> PointOfSaleDatabaseHandler::bulkInsert(QList<PointOfSale> points) {
    for (auto& p : points)
        p.Address = withoutBars(p.Address);
    // The qualified name is needed. This method hides the inherited one, so a plain bulkInsert
    // would call itself without end.
    return TableHandler::bulkInsert(std::move(points));
}

// _id is among the columns written, so pass a point that was read from the table. One built by
// hand, with _id still 0, would also set the key of the stored row to 0.
QCoro::Task<int> PointOfSaleDatabaseHandler::updatePointOfSale(PointOfSale point) {
    auto task = [point]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->update(table, point.toMap(), QStringLiteral("serverId = ?"),
                             {qlonglong(point.serverId)});
    };
    return queue.enqueue(task);
}

// Goes by the server's id, not by the local key, and removes all rows that carry it. The table
// name is written out in the statement, so a change of the table constant has to be repeated here.
QCoro::Task<int> PointOfSaleDatabaseHandler::deletePointOfSale(qint64 serverId) {
    auto task = [serverId]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->execute(QStringLiteral("DELETE FROM pointsOfSales WHERE serverId = ?"),
                              {qlonglong(serverId)});
    };
    return queue.enqueue(task);
}

// --- downloads ---

using catalogue::Column;
using catalogue::FieldKind;

// The index is dropped for the load and built once afterwards.
const catalogue::Catalogue& PointOfSale::catalogue() {
    // The 27 fields of a record sit at positions 0 to 26 and fill 28 columns together with _id.
    // The positions are the contract with the server: a field added in the middle shifts all later
    // numbers and raises the count. Address has its own kind so that downloaded rows follow the
    // same rule as those from add(). Mind the last three: bonifica and discountsPerCategory are
    // read as flags, taxFree as a number, although all three end up in integer fields.
    static const catalogue::Catalogue c{
        QStringLiteral("GetPointOfSales"),
        1,
        27,
        QStringLiteral("pointsOfSales"),
        {Column::localKey(QStringLiteral("_id")),
         Column::wire(QStringLiteral("serverId"), 0, FieldKind::Int),
         Column::wire(QStringLiteral("PointOfSalesCode"), 1, FieldKind::Text),
         Column::wire(QStringLiteral("PointOfSalesName"), 2, FieldKind::Text),
         Column::wire(QStringLiteral("Neighborhood"), 3, FieldKind::Text),
         Column::wire(QStringLiteral("Address"), 4, FieldKind::TextWithoutBars),
         Column::wire(QStringLiteral("City"), 5, FieldKind::Text),
         Column::wire(QStringLiteral("Phone1"), 6, FieldKind::Text),
         Column::wire(QStringLiteral("Phone2"), 7, FieldKind::Text),
         Column::wire(QStringLiteral("Phone3"), 8, FieldKind::Text),
         Column::wire(QStringLiteral("Latitude"), 9, FieldKind::Text),
         Column::wire(QStringLiteral("Longitude"), 10, FieldKind::Text),
         Column::wire(QStringLiteral("PointOfSaleTypeName"), 11, FieldKind::Text),
         Column::wire(QStringLiteral("customerId"), 12, FieldKind::Int),
         Column::wire(QStringLiteral("CustomerCode"), 13, FieldKind::Text),
         Column::wire(QStringLiteral("CustomerName"), 14, FieldKind::Text),
         Column::wire(QStringLiteral("CustomerDescription"), 15, FieldKind::Text),
         Column::wire(QStringLiteral("DocumentType"), 16, FieldKind::Text),
         Column::wire(QStringLiteral("DocID"), 17, FieldKind::Text),
         Column::wire(QStringLiteral("PriceListHeaderId"), 18, FieldKind::Int),
         Column::wire(QStringLiteral("DefaultPaymentTermId"), 19, FieldKind::Int),
         Column::wire(QStringLiteral("website"), 20, FieldKind::Text),
         Column::wire(QStringLiteral("customerStatusName"), 21, FieldKind::Text),
         Column::wire(QStringLiteral("DefaultPaymentTermName"), 22, FieldKind::Text),
         Column::wire(QStringLiteral("PriceListName"), 23, FieldKind::Text),
         Column::wire(QStringLiteral("bonifica"), 24, FieldKind::FlagTrueAnyCase),
         Column::wire(QStringLiteral("discountsPerCategory"), 25, FieldKind::FlagTrueAnyCase),
         Column::wire(QStringLiteral("taxFree"), 26, FieldKind::Int)},
        true,
        catalogue::EmptyObjects::Fails,
        catalogue::BadRow::Skips};
    return c;
}

QCoro::Task<> PointOfSale::getFromServer() {
    // The loop has no condition of its own; it ends with co_return after a success or with the
    // rethrown error. There is no pause between attempts.
    for (int attempt = 1;; ++attempt) {
        try {
            co_await catalogue::download(catalogue(), WebServiceHelper::deviceId());
            co_return;
        } catch (...) {
            // With downloadAttempts at 5, the errors of attempts 1 to 4 are dropped and the fifth
            // is passed on. The bare throw keeps the type of the original exception, and whatever
            // was thrown counts as a failed attempt.
            if (attempt >= downloadAttempts)
                throw;
        }
    }
}
