#pragma once
#include "net/webservice_helper.h"
#include "store/database_queue.h"
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class Visit;
struct StateMachineLink;
struct StateMachineNode;

// One action taken on a visit, queued on the device until the server has it.
class VisitChangeStatus {
public:
    std::optional<qint64> localId;
    std::optional<qint64> visitId;
    std::optional<qint64> personId;
    std::optional<QString> changeDate;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<qint64> isSending;
    std::optional<qint64> pendingToSend;
    std::optional<QString> linkGUID;
    std::optional<QString> linkName;
    std::optional<QString> uniqueID;
    std::optional<qint64> timeMillis;

    sql::ColumnValues toMap() const;
    static VisitChangeStatus fromMap(const sql::Row& row);

    // The upload record ("changeVisitStatusStateMachineV4"); an empty position goes as 0.0.
    QString toRecord() const;
    // Uploads one change and deletes it once the server has it; the upload's result as it came.
    static QCoro::Task<WebserviceResult> sendVisitChangeStatusToServer(VisitChangeStatus change);
    // Uploads the queue oldest first. A visit's queued forms go before its changes, and its changes
    // go in order: once one of them must wait, the later ones wait with it. A visit at a final node
    // is marked as being sent and removed (by the delete rule) after its last change.
    static QCoro::Task<> sendPendingToServer(std::function<void()> onVisitDeleted = {});

    // Moving a visit along its state machine, in one transaction: the visit's row takes the node,
    // the change is queued and the action recorded as executed. Gives the change's localId and
    // the visit id they were written under (a visit made on the device and uploaded meanwhile has
    // the server's id by then). Raises when a write fails or a visit made on the device is no
    // longer stored; nothing is kept then.
    static QCoro::Task<std::pair<qint64, qint64>> recordMove(Visit visit, StateMachineNode node,
                                                             StateMachineLink link);
};

// Owner of the table `visitChangeStatus`.
class VisitChangeStatusDatabaseHandler {
public:
    DatabaseQueue queue;

    // Queued; the new row id.
    QCoro::Task<qint64> add(VisitChangeStatus change);
    // In table order.
    QCoro::Task<QList<VisitChangeStatus>> getByVisitId(qint64 visitId);
    QCoro::Task<std::optional<VisitChangeStatus>> getByLocalId(qint64 localId);
    // Oldest first.
    QCoro::Task<QList<VisitChangeStatus>> getAllPendingToSend();
    // Queued; prints its errors and never raises.
    QCoro::Task<> updateVisitId(qint64 oldVisitId, qint64 newVisitId);
    // Rows deleted.
    QCoro::Task<int> delete_(VisitChangeStatus change);
    QCoro::Task<int> getCount();
};
