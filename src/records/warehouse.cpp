#include "records/warehouse.h"

#include "records/column_map.h"
#include "records/catalogue_download.h"
#include "net/webservice_helper.h"
#include "records/table_batch.h"
#include "store/database_handler.h"

namespace {
using Columns = sql::ColumnValues;

template <typename R> QCoro::Task<QList<R>> readAll(QString sqlText) {
    auto* db = co_await DatabaseHandler::database();
    const auto rows = db->query(sqlText);
    QList<R> list;
    list.reserve(rows.size());
    for (const auto& r : rows)
        list << R::fromMap(r);
    co_return list;
}

QCoro::Task<int> countOf(QString table) {
    auto* db = co_await DatabaseHandler::database();
    co_return int(TableBatch::firstInteger(*db, QStringLiteral("SELECT COUNT(*) FROM ") + table));
}

template <typename R> QCoro::Task<> replaceBatch(DatabaseQueue& queue, QString table, const QList<R>& list) {
    auto task = [table, rows = TableBatch::mapsOf(list)]() -> QCoro::Task<> {
        auto* db = co_await DatabaseHandler::database();
        TableBatch::insert(*db, table, rows, catalogue::BadRow::Stops);
    };
    return queue.enqueue(task);
}

QCoro::Task<> deleteRows(DatabaseQueue& queue, QString table) {
    auto task = [table]() -> QCoro::Task<> {
        auto* db = co_await DatabaseHandler::database();
        db->execute(QStringLiteral("DELETE FROM ") + table);
    };
    return queue.enqueue(task);
}

bool flag(const ColumnMap& c, const QString& column) {
    const QVariant v = c.value(column);
    return ColumnMap::isInteger(v) && v.toLongLong() == 1;
}
} // namespace

Columns Warehouse::toMap() const {
    return {{QStringLiteral("localId"), qlonglong(localId)},
            {QStringLiteral("serverId"), qlonglong(serverId)},
            {QStringLiteral("code"), code},
            {QStringLiteral("name"), name},
            {QStringLiteral("isDefault"), qlonglong(isDefault)}};
}

Warehouse Warehouse::fromMap(const sql::Row& row) {
    const ColumnMap c(row);
    return {c.integer(QStringLiteral("localId")), c.integer(QStringLiteral("serverId")),
            c.text(QStringLiteral("code")), c.text(QStringLiteral("name")),
            c.integer(QStringLiteral("isDefault"))};
}

Columns MoneyUnit::toMap() const {
    return {{QStringLiteral("localId"), qlonglong(localId)},
            {QStringLiteral("serverId"), qlonglong(serverId)},
            {QStringLiteral("name"), name},
            {QStringLiteral("isDefault"), qlonglong(isDefault)}};
}

MoneyUnit MoneyUnit::fromMap(const sql::Row& row) {
    const ColumnMap c(row);
    return {c.integer(QStringLiteral("localId")), c.integer(QStringLiteral("serverId")),
            c.text(QStringLiteral("name")), c.integer(QStringLiteral("isDefault"))};
}

Columns Bank::toMap() const {
    return {{QStringLiteral("localId"), qlonglong(localId)},
            {QStringLiteral("serverId"), qlonglong(serverId)},
            {QStringLiteral("name"), name}};
}

Bank Bank::fromMap(const sql::Row& row) {
    const ColumnMap c(row);
    return {c.integer(QStringLiteral("localId")), c.integer(QStringLiteral("serverId")),
            c.text(QStringLiteral("name"))};
}

Columns PaymentChannel::toMap() const {
    return {{QStringLiteral("localId"), qlonglong(localId)},
            {QStringLiteral("serverId"), qlonglong(serverId)},
            {QStringLiteral("name"), name},
            {QStringLiteral("requiresBankName"), qlonglong(requiresBankName ? 1 : 0)},
            {QStringLiteral("requiresAccountNumber"), qlonglong(requiresAccountNumber ? 1 : 0)},
            {QStringLiteral("requiresDocumentDate"), qlonglong(requiresDocumentDate ? 1 : 0)},
            {QStringLiteral("requiresDocumentNumber"), qlonglong(requiresDocumentNumber ? 1 : 0)}};
}

PaymentChannel PaymentChannel::fromMap(const sql::Row& row) {
    const ColumnMap c(row);
    PaymentChannel p;
    p.localId = c.integer(QStringLiteral("localId"));
    p.serverId = c.integer(QStringLiteral("serverId"));
    p.name = c.text(QStringLiteral("name"));
    p.requiresBankName = flag(c, QStringLiteral("requiresBankName"));
    p.requiresAccountNumber = flag(c, QStringLiteral("requiresAccountNumber"));
    p.requiresDocumentDate = flag(c, QStringLiteral("requiresDocumentDate"));
    p.requiresDocumentNumber = flag(c, QStringLiteral("requiresDocumentNumber"));
    return p;
}

QCoro::Task<> WarehouseDatabaseHandler::bulkInsert(QList<Warehouse> list) {
    return replaceBatch(queue, table, list);
}
QCoro::Task<> WarehouseDatabaseHandler::deleteAll() {
    return deleteRows(queue, table);
}
QCoro::Task<QList<Warehouse>> WarehouseDatabaseHandler::getAll() {
    return readAll<Warehouse>(QStringLiteral("SELECT * FROM ") + table +
                              QStringLiteral(" ORDER BY isDefault DESC, name"));
}
QCoro::Task<int> WarehouseDatabaseHandler::getCount() {
    return countOf(table);
}

QCoro::Task<> MoneyUnitDatabaseHandler::bulkInsert(QList<MoneyUnit> list) {
    return replaceBatch(queue, table, list);
}
QCoro::Task<> MoneyUnitDatabaseHandler::deleteAll() {
    return deleteRows(queue, table);
}
QCoro::Task<QList<MoneyUnit>> MoneyUnitDatabaseHandler::getAll() {
    return readAll<MoneyUnit>(QStringLiteral("SELECT * FROM ") + table +
                              QStringLiteral(" ORDER BY isDefault DESC, name"));
}
QCoro::Task<int> MoneyUnitDatabaseHandler::getCount() {
    return countOf(table);
}

QCoro::Task<> BankDatabaseHandler::bulkInsert(QList<Bank> list) {
    return replaceBatch(queue, table, list);
}
QCoro::Task<> BankDatabaseHandler::deleteAll() {
    return deleteRows(queue, table);
}
QCoro::Task<QList<Bank>> BankDatabaseHandler::getAll() {
    return readAll<Bank>(QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" ORDER BY name"));
}
QCoro::Task<int> BankDatabaseHandler::getCount() {
    return countOf(table);
}

QCoro::Task<> PaymentChannelDatabaseHandler::bulkInsert(QList<PaymentChannel> list) {
    return replaceBatch(queue, table, list);
}
QCoro::Task<> PaymentChannelDatabaseHandler::deleteAll() {
    return deleteRows(queue, table);
}
QCoro::Task<QList<PaymentChannel>> PaymentChannelDatabaseHandler::getAll() {
    return readAll<PaymentChannel>(QStringLiteral("SELECT * FROM paymentChannels"));
}
QCoro::Task<int> PaymentChannelDatabaseHandler::getCount() {
    return countOf(table);
}

// --- downloads ---

using catalogue::Column;
using catalogue::FieldKind;

const catalogue::Catalogue& Warehouse::catalogue() {
    static const catalogue::Catalogue c{QStringLiteral("ListWarehouses"),
                                        2,
                                        4,
                                        QStringLiteral("warehouses"),
                                        {Column::localKey(QStringLiteral("localId")),
                                         Column::wire(QStringLiteral("serverId"), 0, FieldKind::Int),
                                         Column::wire(QStringLiteral("code"), 1, FieldKind::Text),
                                         Column::wire(QStringLiteral("name"), 2, FieldKind::Text),
                                         Column::wire(QStringLiteral("isDefault"), 3, FieldKind::FlagTrue)},
                                        false,
                                        catalogue::EmptyObjects::Fails,
                                        catalogue::BadRow::Stops,
                                        {},
                                        {}};
    return c;
}

QCoro::Task<> Warehouse::getFromServer() {
    co_await catalogue::download(catalogue(), WebServiceHelper::deviceId());
}

const catalogue::Catalogue& MoneyUnit::catalogue() {
    static const catalogue::Catalogue c{QStringLiteral("ListMoneyUnits"),
                                        1,
                                        3,
                                        QStringLiteral("moneyunits"),
                                        {Column::localKey(QStringLiteral("localId")),
                                         Column::wire(QStringLiteral("serverId"), 0, FieldKind::Int),
                                         Column::wire(QStringLiteral("name"), 1, FieldKind::Text),
                                         Column::wire(QStringLiteral("isDefault"), 2, FieldKind::FlagTrue)},
                                        false,
                                        catalogue::EmptyObjects::Fails,
                                        catalogue::BadRow::Stops,
                                        {},
                                        {}};
    return c;
}

QCoro::Task<> MoneyUnit::getFromServer() {
    co_await catalogue::download(catalogue(), WebServiceHelper::deviceId());
}

const catalogue::Catalogue& Bank::catalogue() {
    static const catalogue::Catalogue c{QStringLiteral("ListBanks"),
                                        1,
                                        2,
                                        QStringLiteral("banks"),
                                        {Column::localKey(QStringLiteral("localId")),
                                         Column::wire(QStringLiteral("serverId"), 0, FieldKind::Int),
                                         Column::wire(QStringLiteral("name"), 1, FieldKind::Text)},
                                        false,
                                        catalogue::EmptyObjects::Fails,
                                        catalogue::BadRow::Stops,
                                        {},
                                        {}};
    return c;
}

QCoro::Task<> Bank::getFromServer() {
    co_await catalogue::download(catalogue(), WebServiceHelper::deviceId());
}

const catalogue::Catalogue& PaymentChannel::catalogue() {
    static const catalogue::Catalogue c{
        QStringLiteral("ListPaymentChannels"),
        1,
        6,
        QStringLiteral("paymentChannels"),
        {Column::localKey(QStringLiteral("localId")),
         Column::wire(QStringLiteral("serverId"), 0, FieldKind::Int),
         Column::wire(QStringLiteral("name"), 1, FieldKind::Text),
         Column::wire(QStringLiteral("requiresBankName"), 2, FieldKind::FlagTrueAnyCase),
         Column::wire(QStringLiteral("requiresAccountNumber"), 3, FieldKind::FlagTrueAnyCase),
         Column::wire(QStringLiteral("requiresDocumentDate"), 4, FieldKind::FlagTrueAnyCase),
         Column::wire(QStringLiteral("requiresDocumentNumber"), 5, FieldKind::FlagTrueAnyCase)},
        false,
        catalogue::EmptyObjects::EmptyTable,
        catalogue::BadRow::Stops,
        {},
        {}};
    return c;
}

QCoro::Task<> PaymentChannel::getFromServer() {
    co_await catalogue::download(catalogue(), WebServiceHelper::deviceId());
}
