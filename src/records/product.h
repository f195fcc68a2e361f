#pragma once
#include "records/catalogue_download.h"
#include "records/table_handler.h"
#include "store/database_queue.h"
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

// One product of the catalogue; choice fields and pushes find it by serverId.
struct Product {
    qint64 _id = 0;
    std::optional<qint64> serverId;
    QString Code;
    QString Name;
    QString ProductCategoryName;
    QString ProductTypeName;
    QString ProductGroupName;
    QString ProductUnitName;
    QString ProductLineName;
    double tax = 0;
    qint64 MustBeCheckedInExhibition = 0;
    qint64 IsProductOfTheCompetition = 0;
    std::optional<qint64> CompetitionCompanyId;
    std::optional<qint64> SimilId;
    std::optional<qint64> productCategoryId;
    double tax1 = 0;
    double tax2 = 0;
    double tax3 = 0;
    double tax4 = 0;

    sql::ColumnValues toMap() const;
    static Product fromMap(const sql::Row& row);
    static Product fromMap(const sql::ColumnValues& map);
    // Replaces the table with the server's catalogue.
    static QCoro::Task<> getFromServer();
    static const catalogue::Catalogue& catalogue();
};

// One line of a price list. `price` goes into a TEXT column, so SQL reads it back as a text.
struct Price {
    qint64 localId = 0;
    qint64 priceListHeaderId = 0;
    QString name;
    QString startDate;
    QString endDate;
    qint64 priceListDetailId = 0;
    qint64 moneyUnitId = 0;
    qint64 productId = 0;
    double price = 0;
    QString productName;
    double minPrice = 0;
    double maxPrice = 0;
    double discountMax = 0;
    QString priceListCode;

    sql::ColumnValues toMap() const;
    static Price fromMap(const sql::Row& row);
    // Replaces the table with the server's catalogue.
    static QCoro::Task<> getFromServer();
    static const catalogue::Catalogue& catalogue();
};

// One unit of sale of a product with its conversion factors.
struct ProductUnit {
    qint64 _id = 0;
    qint64 defaultUnit = 0;
    qint64 productId = 0;
    qint64 productUnitId = 0;
    qint64 unitConversion = 0;
    double priceConversion = 0;
    QString unitName;

    sql::ColumnValues toMap() const;
    static ProductUnit fromMap(const sql::Row& row);
    // Replaces the table with the server's catalogue.
    static QCoro::Task<> getFromServer();
    static const catalogue::Catalogue& catalogue();
};

class ProductDatabaseHandler : public TableHandler<ProductDatabaseHandler, Product> {
public:
    static inline const QString table = QStringLiteral("products");

    // Stored with _id = largest _id + 1.
    QCoro::Task<qint64> add(Product product);
    using TableHandler::bulkInsert;
    using TableHandler::deleteAll;
    using TableHandler::getAll, TableHandler::getAllHeads;
    using TableHandler::getById;
    // One page of the table in key order: at most `limit` rows whose _id is above `afterId` (0 for
    // the first page), for lists that never hold the whole table; the next page starts after the
    // last _id of this one.
    using TableHandler::getPage;
    // Every column to the rows with the product's serverId; a product without one changes nothing.
    QCoro::Task<int> update(Product product);
    QCoro::Task<int> delete_(qint64 serverId);
    using TableHandler::getCount;
};

class PriceDatabaseHandler : public TableHandler<PriceDatabaseHandler, Price> {
public:
    using TableHandler::bulkInsert;
    using TableHandler::deleteAll;
    using TableHandler::getCount;
};

class ProductUnitDatabaseHandler : public TableHandler<ProductUnitDatabaseHandler, ProductUnit> {
public:
    using TableHandler::bulkInsert;
    using TableHandler::deleteAll;
    using TableHandler::getCount;
};
