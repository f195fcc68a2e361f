#pragma once
#include "records/catalogue_download.h"
#include "records/table_handler.h"
#include "store/database_queue.h"
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

// A state of a visit category's process; visits and links name it by nodeGUID.
struct StateMachineNode {
    qint64 _id = 0;
    qint64 serverId = 0;
    qint64 serverVisitCategoryId = 0;
    QString name;
    QString nodeGUID;

    sql::ColumnValues toMap() const;
    static StateMachineNode fromMap(const sql::Row& row);
    static StateMachineNode fromMap(const sql::ColumnValues& map);
    // Replaces the table with the server's catalogue.
    static QCoro::Task<> getFromServer();
    static const catalogue::Catalogue& catalogue();
};

// An action of a process: "StartLink" (no node yet -> nodeGUID), "Link" (nodeAGUID -> nodeBGUID)
// or "SelfLink" (offered at nodeGUID, stays there). Every member may be absent.
struct StateMachineLink {
    std::optional<qint64> _id;
    std::optional<qint64> serverId;
    std::optional<qint64> serverVisitCategoryId;
    std::optional<QString> type;
    std::optional<QString> name;
    std::optional<QString> nodeGUID;
    std::optional<QString> nodeAGUID;
    std::optional<QString> nodeBGUID;
    std::optional<QString> linkGUID;
    std::optional<QString> actionType;
    std::optional<qint64> mustBeNearCustomer;
    std::optional<qint64> maxDistanceFromCustomer;
    std::optional<double> maxLatitude;
    std::optional<double> maxLongitude;
    std::optional<QString> nearWhat;
    std::optional<QString> apk;
    std::optional<QString> webpage;
    std::optional<QString> groupName;
    std::optional<QString> restrictionType;

    sql::ColumnValues toMap() const;
    static StateMachineLink fromMap(const sql::Row& row);
    static StateMachineLink fromMap(const sql::ColumnValues& map);
    // Replaces the table with the server's catalogue.
    static QCoro::Task<> getFromServer();
    static const catalogue::Catalogue& catalogue();
};

// A link that must have been executed in a visit before linkGUID may be.
struct LinkPrerequisite {
    qint64 localId = 0;
    qint64 serverId = 0;
    QString linkGUID;
    QString prerequisiteLinkGUID;

    sql::ColumnValues toMap() const;
    static LinkPrerequisite fromMap(const sql::Row& row);
    static LinkPrerequisite fromMap(const sql::ColumnValues& map);
    // Replaces the table with the server's catalogue.
    static QCoro::Task<> getFromServer();
    static const catalogue::Catalogue& catalogue();
};

class StateMachineNodeDatabaseHandler
    : public TableHandler<StateMachineNodeDatabaseHandler, StateMachineNode> {
public:
    static inline const QString table = QStringLiteral("stateMachineNodes");

    QCoro::Task<qint64> add(StateMachineNode node);
    QCoro::Task<int> update(StateMachineNode node);
    static QCoro::Task<std::optional<StateMachineNode>> getByGUID(QString nodeGUID);
    using TableHandler::deleteAll, TableHandler::bulkInsert;
    QCoro::Task<int> deleteAllByCategoryId(qint64 categoryId);
    using TableHandler::getCount;
};

class StateMachineLinkDatabaseHandler
    : public TableHandler<StateMachineLinkDatabaseHandler, StateMachineLink> {
public:
    // The actions offered at a node of a category, by name; an empty nodeGUID gives the
    // category's entry actions. An empty result means the node is final.
    static QCoro::Task<QList<StateMachineLink>> getAllByCategoryIdAndNodeGUID(qint64 categoryId,
                                                                              QString nodeGUID);
    // The same on `db`, synchronous.
    static QList<StateMachineLink> linksAt(sql::Database& db, qint64 categoryId, const QString& nodeGUID);
    static QCoro::Task<std::optional<StateMachineLink>> getByGUID(QString linkGUID);
    using TableHandler::deleteAll, TableHandler::bulkInsert;
    QCoro::Task<int> deleteAllByCategoryId(qint64 categoryId);
    using TableHandler::getCount;
};

class LinkPrerequisiteDatabaseHandler
    : public TableHandler<LinkPrerequisiteDatabaseHandler, LinkPrerequisite> {
public:
    static QCoro::Task<QList<LinkPrerequisite>> getAllPrerequisitesOfLink(QString linkGUID);
    using TableHandler::deleteAll, TableHandler::bulkInsert, TableHandler::getCount;
};
