#include "records/product.h"

#include "records/column_map.h"
#include "records/table_batch.h"
#include "core/errors.h"
#include "store/database_handler.h"

namespace {
template <typename Map> Product productFrom(const Map& m) {
    const ColumnMap c(m);
    Product p;
    p._id = c.integer(QStringLiteral("_id"));
    p.serverId = c.optInteger(QStringLiteral("serverId"));
    p.Code = c.text(QStringLiteral("Code"));
    p.Name = c.text(QStringLiteral("Name"));
    p.ProductCategoryName = c.text(QStringLiteral("ProductCategoryName"));
    p.ProductTypeName = c.text(QStringLiteral("ProductTypeName"));
    p.ProductGroupName = c.text(QStringLiteral("ProductGroupName"));
    p.ProductUnitName = c.text(QStringLiteral("ProductUnitName"));
    p.ProductLineName = c.text(QStringLiteral("ProductLineName"));
    p.tax = c.real(QStringLiteral("tax"));
    p.MustBeCheckedInExhibition = c.integer(QStringLiteral("MustBeCheckedInExhibition"));
    p.IsProductOfTheCompetition = c.integer(QStringLiteral("IsProductOfTheCompetition"));
    p.CompetitionCompanyId = c.optInteger(QStringLiteral("CompetitionCompanyId"));
    p.SimilId = c.optInteger(QStringLiteral("SimilId"));
    p.productCategoryId = c.optInteger(QStringLiteral("productCategoryId"));
    p.tax1 = c.real(QStringLiteral("tax1"));
    p.tax2 = c.real(QStringLiteral("tax2"));
    p.tax3 = c.real(QStringLiteral("tax3"));
    p.tax4 = c.real(QStringLiteral("tax4"));
    return p;
}
} // namespace

sql::ColumnValues Product::toMap() const {
    return {{QStringLiteral("_id"), qlonglong(_id)},
            {QStringLiteral("serverId"), orNull(serverId)},
            {QStringLiteral("Code"), Code},
            {QStringLiteral("Name"), Name},
            {QStringLiteral("ProductCategoryName"), ProductCategoryName},
            {QStringLiteral("ProductTypeName"), ProductTypeName},
            {QStringLiteral("ProductGroupName"), ProductGroupName},
            {QStringLiteral("ProductUnitName"), ProductUnitName},
            {QStringLiteral("ProductLineName"), ProductLineName},
            {QStringLiteral("tax"), tax},
            {QStringLiteral("MustBeCheckedInExhibition"), qlonglong(MustBeCheckedInExhibition)},
            {QStringLiteral("IsProductOfTheCompetition"), qlonglong(IsProductOfTheCompetition)},
            {QStringLiteral("CompetitionCompanyId"), orNull(CompetitionCompanyId)},
            {QStringLiteral("SimilId"), orNull(SimilId)},
            {QStringLiteral("productCategoryId"), orNull(productCategoryId)},
            {QStringLiteral("tax1"), tax1},
            {QStringLiteral("tax2"), tax2},
            {QStringLiteral("tax3"), tax3},
            {QStringLiteral("tax4"), tax4}};
}
Product Product::fromMap(const sql::Row& row) { return productFrom(row); }
Product Product::fromMap(const sql::ColumnValues& map) { return productFrom(map); }

sql::ColumnValues Price::toMap() const {
    return {{QStringLiteral("localId"), qlonglong(localId)},
            {QStringLiteral("priceListHeaderId"), qlonglong(priceListHeaderId)},
            {QStringLiteral("name"), name},
            {QStringLiteral("startDate"), startDate},
            {QStringLiteral("endDate"), endDate},
            {QStringLiteral("priceListDetailId"), qlonglong(priceListDetailId)},
            {QStringLiteral("moneyUnitId"), qlonglong(moneyUnitId)},
            {QStringLiteral("productId"), qlonglong(productId)},
            {QStringLiteral("price"), price},
            {QStringLiteral("productName"), productName},
            {QStringLiteral("minPrice"), minPrice},
            {QStringLiteral("maxPrice"), maxPrice},
            {QStringLiteral("discountMax"), discountMax},
            {QStringLiteral("priceListCode"), priceListCode}};
}

Price Price::fromMap(const sql::Row& row) {
    const ColumnMap c(row);
    Price p;
    p.localId = c.integer(QStringLiteral("localId"));
    p.priceListHeaderId = c.integer(QStringLiteral("priceListHeaderId"));
    p.name = c.text(QStringLiteral("name"));
    p.startDate = c.text(QStringLiteral("startDate"));
    p.endDate = c.text(QStringLiteral("endDate"));
    p.priceListDetailId = c.integer(QStringLiteral("priceListDetailId"));
    p.moneyUnitId = c.integer(QStringLiteral("moneyUnitId"));
    p.productId = c.integer(QStringLiteral("productId"));
    // The TEXT column gives back the text form of the number.
    const QVariant price = c.value(QStringLiteral("price"));
    bool ok = ColumnMap::isReal(price) || ColumnMap::isInteger(price);
    p.price = ok ? price.toDouble() : price.toString().toDouble(&ok);
    if (!ok)
        throw PelmoError(QStringLiteral("Type error: column price holds \"%1\", expected a number").arg(price.toString()));
    p.productName = c.text(QStringLiteral("productName"));
    p.minPrice = c.real(QStringLiteral("minPrice"));
    p.maxPrice = c.real(QStringLiteral("maxPrice"));
    p.discountMax = c.real(QStringLiteral("discountMax"));
    p.priceListCode = c.text(QStringLiteral("priceListCode"));
    return p;
}

sql::ColumnValues ProductUnit::toMap() const {
    return {{QStringLiteral("_id"), qlonglong(_id)},
            {QStringLiteral("defaultUnit"), qlonglong(defaultUnit)},
            {QStringLiteral("productId"), qlonglong(productId)},
            {QStringLiteral("productUnitId"), qlonglong(productUnitId)},
            {QStringLiteral("unitConversion"), qlonglong(unitConversion)},
            {QStringLiteral("priceConversion"), priceConversion},
            {QStringLiteral("unitName"), unitName}};
}

ProductUnit ProductUnit::fromMap(const sql::Row& row) {
    const ColumnMap c(row);
    ProductUnit u;
    u._id = c.integer(QStringLiteral("_id"));
    u.defaultUnit = c.integer(QStringLiteral("defaultUnit"));
    u.productId = c.integer(QStringLiteral("productId"));
    u.productUnitId = c.integer(QStringLiteral("productUnitId"));
    u.unitConversion = c.integer(QStringLiteral("unitConversion"));
    u.priceConversion = c.real(QStringLiteral("priceConversion"));
    u.unitName = c.text(QStringLiteral("unitName"));
    return u;
}

// --- products ---

QCoro::Task<qint64> ProductDatabaseHandler::add(Product product) {
    return queue.enqueue([product]() mutable -> QCoro::Task<qint64> {
        auto* db = co_await DatabaseHandler::database();
        product._id = TableBatch::firstInteger(*db, QStringLiteral("SELECT MAX(_id) as max_id FROM products")) + 1;
        co_return db->insert(table, product.toMap());
    });
}

QCoro::Task<> ProductDatabaseHandler::bulkInsert(QList<Product> products) {
    return queue.enqueue([rows = TableBatch::mapsOf(products)]() -> QCoro::Task<> {
        auto* db = co_await DatabaseHandler::database();
        TableBatch::insert(*db, table, rows, BadRow::Skips);
    });
}

QCoro::Task<int> ProductDatabaseHandler::deleteAll() {
    return queue.enqueue([]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->execute(QStringLiteral("DELETE FROM products"));
    });
}

QCoro::Task<std::optional<Product>> ProductDatabaseHandler::getById(qint64 serverId) {
    auto* db = co_await DatabaseHandler::database();
    const auto rows = db->query(QStringLiteral("SELECT * FROM products WHERE serverId = ? LIMIT 1"), {qlonglong(serverId)});
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return Product::fromMap(rows.first());
}

QCoro::Task<QList<Product>> ProductDatabaseHandler::getAll() {
    auto* db = co_await DatabaseHandler::database();
    const auto rows = db->query(QStringLiteral("SELECT * FROM products"));
    QList<Product> list;
    list.reserve(rows.size());
    for (const auto& r : rows)
        list << Product::fromMap(r);
    co_return list;
}

QCoro::Task<int> ProductDatabaseHandler::update(Product product) {
    return queue.enqueue([product]() -> QCoro::Task<int> {
        if (!product.serverId)
            co_return 0; // "serverId = NULL" matches no row
        auto* db = co_await DatabaseHandler::database();
        co_return db->update(table, product.toMap(), QStringLiteral("serverId = ?"), {qlonglong(*product.serverId)});
    });
}

QCoro::Task<int> ProductDatabaseHandler::delete_(qint64 serverId) {
    return queue.enqueue([serverId]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->execute(QStringLiteral("DELETE FROM products WHERE serverId = ?"), {qlonglong(serverId)});
    });
}

QCoro::Task<int> ProductDatabaseHandler::getCount() {
    auto* db = co_await DatabaseHandler::database();
    const auto rows = db->query(QStringLiteral("SELECT COUNT(*) as count FROM products"));
    co_return rows.isEmpty() ? 0 : int(rows.first().value(QStringLiteral("count")).toLongLong());
}

// --- prices ---

QCoro::Task<> PriceDatabaseHandler::bulkInsert(QList<Price> prices) {
    return queue.enqueue([rows = TableBatch::mapsOf(prices)]() -> QCoro::Task<> {
        auto* db = co_await DatabaseHandler::database();
        TableBatch::insert(*db, table, rows, BadRow::Stops);
    });
}

QCoro::Task<> PriceDatabaseHandler::deleteAll() {
    return queue.enqueue([]() -> QCoro::Task<> {
        auto* db = co_await DatabaseHandler::database();
        db->execute(QStringLiteral("DELETE FROM ") + table);
    });
}

QCoro::Task<int> PriceDatabaseHandler::getCount() {
    auto* db = co_await DatabaseHandler::database();
    co_return int(TableBatch::firstInteger(*db, QStringLiteral("SELECT COUNT(*) FROM ") + table));
}

// --- product units ---

QCoro::Task<> ProductUnitDatabaseHandler::bulkInsert(QList<ProductUnit> units) {
    return queue.enqueue([rows = TableBatch::mapsOf(units)]() -> QCoro::Task<> {
        auto* db = co_await DatabaseHandler::database();
        TableBatch::insert(*db, table, rows, BadRow::Skips);
    });
}

QCoro::Task<> ProductUnitDatabaseHandler::deleteAll() {
    return queue.enqueue([]() -> QCoro::Task<> {
        auto* db = co_await DatabaseHandler::database();
        db->execute(QStringLiteral("DELETE FROM productUnits"));
    });
}

QCoro::Task<int> ProductUnitDatabaseHandler::getCount() {
    auto* db = co_await DatabaseHandler::database();
    co_return int(TableBatch::firstInteger(*db, QStringLiteral("SELECT COUNT(*) FROM productUnits")));
}
