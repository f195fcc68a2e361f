#pragma once
#include "store/database_queue.h"
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

// One appointment of the field worker at a point of sale. Members carry the column names of
// `visits`; every member but `version` may be empty.
class Visit {
public:
    std::optional<qint64> localId;
    std::optional<qint64> serverId;
    std::optional<QString> startScheduled;
    std::optional<QString> endScheduled;
    std::optional<qint64> categoryId;
    std::optional<QString> description;
    std::optional<qint64> posId;
    std::optional<qint64> personId;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<qint64> isSending;
    std::optional<qint64> pendingToSend;
    std::optional<qint64> orden;
    std::optional<QString> nodeGUID;
    std::optional<QString> nodeName;
    std::optional<QString> showInfo;
    std::optional<QString> passInfo;
    std::optional<QString> fillInfo;
    std::optional<qint64> ongoing;
    qint64 version = 0;
    std::optional<qint64> syncStatus;
    std::optional<qint64> createdOffline;

    // All twenty-two columns in table order, empty members as NULL.
    sql::ColumnValues toMap() const;
    // Raises a type error for a value of the wrong kind and for an empty `version`.
    static Visit fromMap(const sql::Row& row);

    // Upload marks take no part in equality.
    bool operator==(const Visit& other) const;
    size_t hashCode() const;
    // Equality without `localId` and `isSending`: whether a server copy differs from the stored one.
    bool isEquivalentTo(const Visit& other) const;
};

inline size_t qHash(const Visit& visit, size_t = 0) { return visit.hashCode(); }

// Owner of the table `visits`.
class VisitDatabaseHandler {
public:
    DatabaseQueue queue;

    // Queued. Sets the new `localId` on `visit` (which must stay alive until the task ends) and
    // adopts the node of the visit's latest recorded status change. -1 on any error.
    QCoro::Task<qint64> add(Visit& visit);
    // Queued. Writes every column to the row of the visit's `serverId`; rows changed, 0 on error.
    QCoro::Task<int> update(Visit visit);
    // The delete rule: the visit and its executed actions go only when it has no queued top-level
    // form instance and no recorded status change.
    QCoro::Task<> remove(Visit visit);
    // Queued. Unconditional.
    QCoro::Task<> deleteByLocalId(qint64 localId);

    QCoro::Task<std::optional<Visit>> getById(qint64 serverId);
    QCoro::Task<std::optional<Visit>> getByLocalId(qint64 localId);
    // The day list of a day given as "MM/dd/yyyy".
    QCoro::Task<QList<Visit>> getByDate(QString day);
    QCoro::Task<QList<Visit>> getOngoing(qint64 localId);
    QCoro::Task<QList<Visit>> getAllPendingToSend();
    QCoro::Task<QList<Visit>> getAllUnsynced();
    QCoro::Task<int> updateSyncStatus(qint64 localId, qint64 syncStatus);
    QCoro::Task<int> updateServerIdAfterSync(qint64 localId, qint64 serverId);
    QCoro::Task<int> getCount();

    // The id a visit created without a connection takes: strictly negative, below -1 and below
    // every negative visit id stored in any table, so it can meet neither an earlier offline
    // visit nor the pseudo visit of an independent form.
    static QCoro::Task<qint64> offlineServerId(qint64 localId);
};
