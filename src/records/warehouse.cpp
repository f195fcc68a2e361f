/*
 * Turns four small lookup records into column values and back, and fills their tables from a web
 * service. A catalogue() pairs table columns with positions in the downloaded row, and that one
 * declaration serves two sides: getFromServer() hands it to the shared download, and the
 * description() methods here build their table description from it. Column names have to agree
 * between the catalogue, toMap() and fromMap(), since they are plain strings that the compiler
 * does not compare. The static catalogues and descriptions are built on first use and shared by
 * later calls.
 */
#include "records/warehouse.h"

#include "net/webservice_helper.h"
#include "records/catalogue_download.h"
#include "records/column_map.h"
#include "store/database_handler.h"

namespace {
using Columns = sql::ColumnValues;

// Reads a yes/no column strictly: true needs a value that isInteger accepts and that equals 1. A
// stored 1 gives true, while 0, 2 and whatever isInteger rejects give false.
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
    // These values fill the struct by position, so they must follow the order in which the header
    // declares the fields. Swapping code and name would still compile, since both are QString, and
    // would mix up the two.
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
    // Positional as well: localId, serverId and isDefault are all qint64, so a field moved in the
    // header needs the same move here.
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
    // The bools are stored as integers because flag() looks for an integer 1 on the way back: true
    // is written as 1 and read as true, false is written as 0 and read as false.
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
    // Filled by name, so the order of these lines is free; a bool that no line sets would keep its
    // default of false.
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

const TableDescription& WarehouseDatabaseHandler::description() {
    // isDefault DESC puts 1 before 0 and the name settles ties: rows A/0, C/1, B/0 come out as C,
    // A, B.
    static const auto d =
        TableDescription::of(Warehouse::catalogue()).orderedBy(QStringLiteral("isDefault DESC, name"));
    return d;
}
const TableDescription& MoneyUnitDatabaseHandler::description() {
    static const auto d =
        TableDescription::of(MoneyUnit::catalogue()).orderedBy(QStringLiteral("isDefault DESC, name"));
    return d;
}
const TableDescription& BankDatabaseHandler::description() {
    // Bank has no isDefault column to sort by, so the name is the whole sort key.
    static const auto d = TableDescription::of(Bank::catalogue()).orderedBy(QStringLiteral("name"));
    return d;
}

// --- downloads ---

using catalogue::Column;
using catalogue::FieldKind;

const catalogue::Catalogue& Warehouse::catalogue() {
    // A wire column carries its position in the downloaded row: serverId is taken from 0, code
    // from 1, name from 2 and isDefault from 3. localId is declared as a local key and has no such
    // position.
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
    // Before "::" the compiler looks only for namespaces and types, so catalogue:: is the
    // namespace while catalogue() is this struct's own method. The object it returns is static, so
    // a reference to it stays valid while the download is suspended.
    co_await catalogue::download(catalogue(), WebServiceHelper::deviceId());
}

const catalogue::Catalogue& MoneyUnit::catalogue() {
    // There is no code column here, so name sits at position 1 and isDefault at 2, one lower than
    // in Warehouse.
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
    // Differs from the other three catalogues in two settings: it passes EmptyObjects::EmptyTable
    // instead of Fails, and reads its flags as FlagTrueAnyCase instead of FlagTrue. Copying a
    // block from one of them would change both.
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
