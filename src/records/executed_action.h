#pragma once
#include "records/table_handler.h"
#include "store/database_queue.h"
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

// A state-machine link taken in a visit.
class ExecutedAction {
public:
    std::optional<qint64> localId;
    QString linkGuid;
    qint64 visitId = -1;

    sql::ColumnValues toMap() const;
    static ExecutedAction fromMap(const sql::Row& row);

    // Adds the server's list of the actions executed in a visit to the table, each link once per
    // visit; raises the server's refusal and a payload that cannot be read. Asks nothing for a
    // visit made on the device that has no server id yet.
    static QCoro::Task<> getFromServer(qint64 visitId);
};

// Owner of the table `executedActions`.
class ExecutedActionDatabaseHandler : public TableHandler<ExecutedActionDatabaseHandler, ExecutedAction> {
public:
    static const TableDescription& description();

    // Queued; the new row id.
    QCoro::Task<qint64> add(ExecutedAction action);
    // Fetches the server's list first (its failure is dropped), then the stored rows of the visit.
    QCoro::Task<QList<ExecutedAction>> getByVisitId(qint64 visitId);
    // Queued, one transaction: adds the listed links of one visit that it does not hold yet.
    QCoro::Task<> addMissing(qint64 visitId, QStringList linkGuids);
    // Queued; prints its errors and never raises.
    QCoro::Task<> updateVisitId(qint64 oldVisitId, qint64 newVisitId);
    QCoro::Task<> deleteAllOfVisit(qint64 visitId);
    // One transaction; a failing insert fails the whole batch.
    using TableHandler::bulkInsert, TableHandler::getCount;
};
