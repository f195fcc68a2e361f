/*
 * Holds the product list with its prices and units: three record types, each with its row
 * conversion, its catalogue and its own download. The types share no state here; prices and units
 * refer to a product through productId. Downloads go through the shared catalogue code, while
 * single products are added, changed and deleted by tasks on the handler's queue. The types differ
 * in strictness: a product may lack some numbers, whereas a price must be readable as a number and
 * a bad price record stops its download.
 */
#include "records/product.h"

#include "core/errors.h"
#include "net/webservice_helper.h"
#include "records/catalogue_download.h"
#include "records/column_map.h"
#include "store/database_handler.h"

namespace {
// Serves both fromMap() overloads, as ColumnMap accepts either source. Four ids are read as
// optional: serverId, CompetitionCompanyId, SimilId and productCategoryId. They are the same four
// that toMap() passes through orNull and that the catalogue reads as IntOrNone; changing one of
// them means changing it in all three places.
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

// _id is part of the map, so whoever inserts it decides the key: add() sets a fresh one first. An
// absent id is written as NULL and not as 0, which keeps "none" apart from a real number.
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
Product Product::fromMap(const sql::Row& row) {
    return productFrom(row);
}
Product Product::fromMap(const sql::ColumnValues& map) {
    return productFrom(map);
}

// The price is handed over as a number here, yet it can come back as text, which is why fromMap()
// treats this one column differently from minPrice and maxPrice.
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
    // An unreadable price raises an error instead of passing as 0, which would look like a free
    // product. The exception leaves fromMap(), so the caller gets no half-filled record.
    if (!ok)
        throw PelmoError(
            QStringLiteral("Type error: column price holds \"%1\", expected a number").arg(price.toString()));
    p.productName = c.text(QStringLiteral("productName"));
    p.minPrice = c.real(QStringLiteral("minPrice"));
    p.maxPrice = c.real(QStringLiteral("maxPrice"));
    p.discountMax = c.real(QStringLiteral("discountMax"));
    p.priceListCode = c.text(QStringLiteral("priceListCode"));
    return p;
}

// The two conversions differ in type: unitConversion is a whole number and priceConversion a real.
// fromMap() and the catalogue make the same distinction, so a fractional unit conversion has no
// place in this record.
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
    // mutable is required because the task writes the new key into its own captured copy; captures
    // are otherwise const inside a lambda. The caller's product does not learn the key that way,
    // only through the task's result.
    auto task = [product]() mutable -> QCoro::Task<qint64> {
        auto* db = co_await DatabaseHandler::database();
        // The key is worked out inside the queued task, right before the insert. Taken already at
        // the call, two products handed over in quick succession could both be given the same
        // number, since neither would be in the table yet. Whatever _id the product carried is
        // replaced.
        product._id = DatabaseHandler::nextId(*db, table, QStringLiteral("_id"), 1);
        co_return db->insert(table, product.toMap());
    };
    return queue.enqueue(task);
}

// Finds the row by serverId but writes every column, _id included. The product should therefore
// come from the table, with its stored key; one with a made-up _id would change the key of the
// row.
QCoro::Task<int> ProductDatabaseHandler::update(Product product) {
    auto task = [product]() -> QCoro::Task<int> {
        // Also protects the dereference of serverId further down, which is undefined for an empty
        // optional. The check comes before the database is asked for, so such a product costs no
        // access.
        if (!product.serverId)
            co_return 0; // "serverId = NULL" matches no row
        auto* db = co_await DatabaseHandler::database();
        co_return db->update(table, product.toMap(), QStringLiteral("serverId = ?"),
                             {qlonglong(*product.serverId)});
    };
    return queue.enqueue(task);
}

// The trailing underscore is there because delete is a reserved word. Products stored without a
// serverId cannot be removed this way: in SQL, NULL equals no value, so the condition never holds
// for them.
QCoro::Task<int> ProductDatabaseHandler::delete_(qint64 serverId) {
    auto task = [serverId]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->execute(QStringLiteral("DELETE FROM products WHERE serverId = ?"),
                              {qlonglong(serverId)});
    };
    return queue.enqueue(task);
}

// --- downloads ---

using catalogue::Column;
using catalogue::FieldKind;

const catalogue::Catalogue& Product::catalogue() {
    // Positions 0 to 17 are the 18 fields of a record; with _id they fill 19 columns. The kinds
    // mirror the struct: IntOrNone for the four optional ids, IntOrZero and RealOrZero for numbers
    // that always hold a value, such as the two flags and the five taxes. A kind that disagrees
    // with the struct would show up only when the rows are read back.
    static const catalogue::Catalogue c{
        QStringLiteral("GetProducts"),
        2,
        18,
        QStringLiteral("products"),
        {Column::localKey(QStringLiteral("_id")),
         Column::wire(QStringLiteral("serverId"), 0, FieldKind::IntOrNone),
         Column::wire(QStringLiteral("Code"), 1, FieldKind::Text),
         Column::wire(QStringLiteral("Name"), 2, FieldKind::Text),
         Column::wire(QStringLiteral("ProductCategoryName"), 3, FieldKind::Text),
         Column::wire(QStringLiteral("ProductTypeName"), 4, FieldKind::Text),
         Column::wire(QStringLiteral("ProductGroupName"), 5, FieldKind::Text),
         Column::wire(QStringLiteral("ProductUnitName"), 6, FieldKind::Text),
         Column::wire(QStringLiteral("ProductLineName"), 7, FieldKind::Text),
         Column::wire(QStringLiteral("tax"), 8, FieldKind::RealOrZero),
         Column::wire(QStringLiteral("MustBeCheckedInExhibition"), 9, FieldKind::IntOrZero),
         Column::wire(QStringLiteral("IsProductOfTheCompetition"), 10, FieldKind::IntOrZero),
         Column::wire(QStringLiteral("CompetitionCompanyId"), 11, FieldKind::IntOrNone),
         Column::wire(QStringLiteral("SimilId"), 12, FieldKind::IntOrNone),
         Column::wire(QStringLiteral("productCategoryId"), 13, FieldKind::IntOrNone),
         Column::wire(QStringLiteral("tax1"), 14, FieldKind::RealOrZero),
         Column::wire(QStringLiteral("tax2"), 15, FieldKind::RealOrZero),
         Column::wire(QStringLiteral("tax3"), 16, FieldKind::RealOrZero),
         Column::wire(QStringLiteral("tax4"), 17, FieldKind::RealOrZero)},
        true,
        catalogue::EmptyObjects::Fails,
        catalogue::BadRow::Skips,
        {},
        {}};
    return c;
}

QCoro::Task<> Product::getFromServer() {
    // A single attempt, unlike the points of sale: an error goes straight to whoever awaits this.
    // The catalogue is a function-local static, so the reference stays valid however long the
    // download is suspended.
    co_await catalogue::download(catalogue(), WebServiceHelper::deviceId());
}

const catalogue::Catalogue& Price::catalogue() {
    // Thirteen fields at positions 0 to 12, plus localId as the key. Numbers use the plain kinds
    // Int and Real, not the variants with a fallback to zero or none that products have.
    // BadRow::Stops is the other difference: products and units skip a bad record, but here it is
    // not passed over, so that a price list does not end up with unnoticed gaps.
    static const catalogue::Catalogue c{QStringLiteral("GetPrices"),
                                        2,
                                        13,
                                        QStringLiteral("prices"),
                                        {Column::localKey(QStringLiteral("localId")),
                                         Column::wire(QStringLiteral("priceListHeaderId"), 0, FieldKind::Int),
                                         Column::wire(QStringLiteral("name"), 1, FieldKind::Text),
                                         Column::wire(QStringLiteral("startDate"), 2, FieldKind::Text),
                                         Column::wire(QStringLiteral("endDate"), 3, FieldKind::Text),
                                         Column::wire(QStringLiteral("priceListDetailId"), 4, FieldKind::Int),
                                         Column::wire(QStringLiteral("moneyUnitId"), 5, FieldKind::Int),
                                         Column::wire(QStringLiteral("productId"), 6, FieldKind::Int),
                                         Column::wire(QStringLiteral("price"), 7, FieldKind::Real),
                                         Column::wire(QStringLiteral("productName"), 8, FieldKind::Text),
                                         Column::wire(QStringLiteral("minPrice"), 9, FieldKind::Real),
                                         Column::wire(QStringLiteral("maxPrice"), 10, FieldKind::Real),
                                         Column::wire(QStringLiteral("discountMax"), 11, FieldKind::Real),
                                         Column::wire(QStringLiteral("priceListCode"), 12, FieldKind::Text)},
                                        true,
                                        catalogue::EmptyObjects::Fails,
                                        catalogue::BadRow::Stops,
                                        {},
                                        {}};
    return c;
}

QCoro::Task<> Price::getFromServer() {
    // Independent of the product download: nothing here checks that the products named by
    // productId are present, so a caller who needs both has to run both.
    co_await catalogue::download(catalogue(), WebServiceHelper::deviceId());
}

const catalogue::Catalogue& ProductUnit::catalogue() {
    // The smallest of the three: six fields at positions 0 to 5 and the local key. productId and
    // productUnitId are neighbours of the same kind, so swapped positions would load without an
    // error and link the units to the wrong products.
    static const catalogue::Catalogue c{QStringLiteral("ListProductUnits"),
                                        1,
                                        6,
                                        QStringLiteral("productUnits"),
                                        {Column::localKey(QStringLiteral("_id")),
                                         Column::wire(QStringLiteral("defaultUnit"), 0, FieldKind::Int),
                                         Column::wire(QStringLiteral("productId"), 1, FieldKind::Int),
                                         Column::wire(QStringLiteral("productUnitId"), 2, FieldKind::Int),
                                         Column::wire(QStringLiteral("unitConversion"), 3, FieldKind::Int),
                                         Column::wire(QStringLiteral("priceConversion"), 4, FieldKind::Real),
                                         Column::wire(QStringLiteral("unitName"), 5, FieldKind::Text)},
                                        false,
                                        catalogue::EmptyObjects::Fails,
                                        catalogue::BadRow::Skips,
                                        {},
                                        {}};
    return c;
}

QCoro::Task<> ProductUnit::getFromServer() {
    // Like the other two downloads in this file, it neither retries nor catches, so a failure has
    // to be handled by the caller.
    co_await catalogue::download(catalogue(), WebServiceHelper::deviceId());
}
