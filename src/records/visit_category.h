#pragma once
#include "records/catalogue_download.h"
#include "records/table_handler.h"
#include "store/database_queue.h"
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

// The kind of a visit; every category has its own state machine.
struct VisitCategory {
    qint64 _id = 0;
    qint64 serverId = 0;
    QString name;
    bool active = false;

    sql::ColumnValues toMap() const;
    static VisitCategory fromMap(const sql::Row& row);
    static VisitCategory fromMap(const sql::ColumnValues& map);
    // Replaces the table with the server's catalogue.
    static QCoro::Task<> getFromServer();
    static const catalogue::Catalogue& catalogue();
};

class VisitCategoryDatabaseHandler : public TableHandler<VisitCategoryDatabaseHandler, VisitCategory> {
public:
    static inline const QString table = QStringLiteral("visitCategories");

    // Stored with _id = largest _id + 1, whatever the record holds.
    QCoro::Task<qint64> add(VisitCategory category);
    QCoro::Task<int> update(VisitCategory category);
    QCoro::Task<int> deleteByCategoryServerId(qint64 serverId);
    using TableHandler::getById;
    static QCoro::Task<QList<VisitCategory>> getAllActive();
    // getAllActive with every text cut to its first `chars` characters, for showing.
    static QCoro::Task<QList<VisitCategory>> getActiveHeads(qsizetype chars);
    using TableHandler::deleteAll, TableHandler::bulkInsert, TableHandler::getCount;
};
