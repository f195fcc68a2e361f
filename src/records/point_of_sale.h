#pragma once
#include "records/catalogue_download.h"
#include "records/table_handler.h"
#include "store/database_queue.h"
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

// A place of a customer that the user visits; visits name it by serverId.
struct PointOfSale {
    qint64 _id = 0;
    qint64 serverId = 0;
    QString PointOfSalesCode;
    QString PointOfSalesName;
    QString Neighborhood;
    QString Address;
    QString City;
    QString Phone1;
    QString Phone2;
    QString Phone3;
    QString Latitude;
    QString Longitude;
    QString PointOfSaleTypeName;
    qint64 customerId = 0;
    QString CustomerCode;
    QString CustomerName;
    QString CustomerDescription;
    QString DocumentType;
    QString DocID;
    qint64 PriceListHeaderId = 0;
    qint64 DefaultPaymentTermId = 0;
    QString website;
    QString customerStatusName;
    QString DefaultPaymentTermName;
    QString PriceListName;
    qint64 bonifica = 0;
    qint64 discountsPerCategory = 0;
    qint64 taxFree = 0;

    sql::ColumnValues toMap() const;
    static PointOfSale fromMap(const sql::Row& row);
    static PointOfSale fromMap(const sql::ColumnValues& map);
    PointOfSale copyWith(const QString& address) const;
    // Replaces the table with the server's catalogue.
    static QCoro::Task<> getFromServer();
    static const catalogue::Catalogue& catalogue();
    // Attempts of the download before its error is raised.
    static constexpr int downloadAttempts = 5;
};

class PointOfSaleDatabaseHandler : public TableHandler<PointOfSaleDatabaseHandler, PointOfSale> {
public:
    static inline const QString table = QStringLiteral("pointsOfSales");

    // Stored without vertical bars in Address, under a key that SQLite chooses.
    QCoro::Task<qint64> add(PointOfSale point);
    // The usual batch, without vertical bars in Address.
    QCoro::Task<> bulkInsert(QList<PointOfSale> points);
    // Queued like every write of the handler, so that it never overtakes one handed over before.
    using TableHandler::deleteAll;
    using TableHandler::getById, TableHandler::getAll, TableHandler::getHeadById, TableHandler::getAllHeads;
    // One page of the table in key order: at most `limit` rows whose _id is above `afterId` (0 for
    // the first page), for lists that never hold the whole table; the next page starts after the
    // last _id of this one.
    using TableHandler::getPage;
    // Writes every column (Address unchanged) to the rows with the point's serverId.
    QCoro::Task<int> updatePointOfSale(PointOfSale point);
    QCoro::Task<int> deletePointOfSale(qint64 serverId);
    using TableHandler::getCount;
};
