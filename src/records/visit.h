#pragma once
#include "net/webservice_helper.h"
#include "store/database_queue.h"
#include "store/sqlite_db.h"
#include "store/visit_placeholders.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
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

    // Upload of the visits created on the device, one at a time ("addVisitV2"). A visit that one
    // run is uploading is never taken up by another.
    static QCoro::Task<> syncAllPendingVisits();
    // True when the server's id was recorded.
    static QCoro::Task<bool> syncSingleVisit(Visit visit);
    static QCoro::Task<WebserviceResult> createVisitInServer(Visit visit);
    // The server's id at the start of an upload reply; -1 for none.
    static qint64 parseServerIdFromResponse(const QString& text);
    // Whether that visit id is a placeholder of a visit made on the device that has no server id
    // yet: its row still holds it, or its upload is under way. Synchronous, so that a caller can
    // decide and write without a move of the visit to its server id in between.
    static bool waitsForServerId(sql::Database& db, qint64 visitId);
    // Moves the visit's form instances, status changes and executed actions to its new id.
    static QCoro::Task<> updateRelatedRecords(qint64 oldVisitId, qint64 newVisitId);
    // The upload record of a visit.
    static QString sqlToCSV(const Visit& visit);
    // The creation screen's upload of the visit it has just completed (held under its placeholder,
    // as a visit made offline): the row is written and uploaded by the same path as the periodic
    // upload, so that the visit is never on its way twice and what waits on it follows its
    // server id. The failed result when the server did not take it (the row stays due); a failed
    // result without a reply also when its creation is still unanswered (on its way, or no reply
    // came in this run) and nothing was sent; none when the row is gone.
    static QCoro::Task<std::optional<WebserviceResult>> uploadNewVisit(Visit visit);
    // A connect, resend or synchronisation starts: a visit whose last upload got no reply (the
    // server may still make it) is tried again from now on, not before. Whatever sends it, the
    // server's list of its day is read first: a server visit with the same point of sale,
    // category, description and scheduled start and end (read whole), whose id no visit on the
    // device holds, and that is the only one of the list that could be it, is taken as that
    // visit's; the visit goes again only when none is. A day that cannot be read holds it.
    static void beginUploadRound();
    // Visits made on the device that still wait for their upload while queued forms or status
    // changes wait on them, or that the server refused, by localId; read apart from the window,
    // their texts and the refusal cut to TextClip::rowHead (for showing, never for writing back).
    struct WaitingVisit;
    static QCoro::Task<QList<WaitingVisit>> waitingForServer();
    // The visits still due whose last upload the server refused.
    static QCoro::Task<QList<Visit>> refusedVisits();
    // The same upload for every pending visit created on the device; stops at the first failure.
    static QCoro::Task<WebserviceResult> sendPendingAddVisitsToServer();

    // Merges the server's list of one day (only the date of `day` counts) into the table. Does
    // nothing without a connection; raises the server's refusal, a malformed list and a failed
    // write. The list is read on a pool thread and written by the store writer; the window's thread
    // only runs the delete rule on the visits that leave.
    static QCoro::Task<> refresh(QDateTime day);
    // A status change of the visit reached the server (any thread). A day list asked before then
    // does not know the visit's node: the refresh keeps the device's.
    static void noteStepLanded(qint64 visitId);
    // Raises on a cut-short record or a field that should be an integer and is not.
    static QList<Visit> parseServerResponse(const QString& text);
    // The same for the given seller (any thread).
    static QList<Visit> parseServerResponse(const QString& text, std::optional<qint64> personId);
    // Called on the thread that reads a day list (tests); empty: none.
    static void setDayListObserverForTesting(std::function<void()> observer);
    // Inserts a new server visit or replaces the stored copy with a newer version; never a visit the
    // device made and the server has not taken. A server visit that could be one whose creation got
    // no reply is judged by the whole list of its day, read then.
    static QCoro::Task<> addOrUpdateVisitFromServer(std::optional<Visit> stored, Visit serverCopy);

    // Whether the visit's node offers no action (a visit without category or node counts as at
    // category -1 and the empty node): the visit is finished.
    static QCoro::Task<bool> standsOnFinalNode(const Visit& visit);
};

struct Visit::WaitingVisit {
    Visit visit;
    bool withWork = false;          // queued forms or status changes wait on it
    std::optional<QString> refusal; // the server's last refusal of its upload, kept with the row
};

inline size_t qHash(const Visit& visit, size_t = 0) {
    return visit.hashCode();
}

// Owner of the table `visits`.
class VisitDatabaseHandler {
public:
    DatabaseQueue queue;

    // Queued. Sets the new `localId` on `visit` (which must stay alive until the task ends) and
    // adopts the node of the visit's latest recorded status change. -1 on any error.
    QCoro::Task<qint64> add(Visit& visit);
    // The same on `db`, not queued, inside its transaction if one is open; raises.
    static qint64 addOn(sql::Database& db, Visit& visit);
    // Queued. Writes every column to the row of the visit's `serverId`; rows changed, 0 on error.
    QCoro::Task<int> update(Visit visit);
    // Queued. Marks the row of `serverId` in progress, leaving every other column as stored.
    QCoro::Task<int> markOngoing(std::optional<qint64> serverId);
    // The delete rule: the visit and its executed actions go only when it has no queued top-level
    // form instance and no recorded status change.
    QCoro::Task<> delete_(Visit visit);
    // Queued. Unconditional.
    QCoro::Task<> deleteByLocalId(qint64 localId);

    QCoro::Task<std::optional<Visit>> getById(qint64 serverId);
    QCoro::Task<std::optional<Visit>> getByLocalId(qint64 localId);
    // The same with every text cut to its first `chars` characters, for a page that shows the
    // visit: never written back.
    static QCoro::Task<std::optional<Visit>> getHeadById(qint64 serverId, qsizetype chars);
    static QCoro::Task<std::optional<Visit>> getHeadByLocalId(qint64 localId, qsizetype chars);
    // The day list of a day given as "MM/dd/yyyy".
    QCoro::Task<QList<Visit>> getByDate(QString day);
    // The same with every text cut to its first `chars` characters, for a list that shows the
    // visits: never written back.
    static QCoro::Task<QList<Visit>> getHeadsByDate(QString day, qsizetype chars);
    // The day list read on `db` without its texts: keys, start, upload marks and version only.
    static QList<Visit> dayKeysOn(sql::Database& db, const QString& day);
    // Read apart from the window (a screen asks it).
    QCoro::Task<QList<Visit>> getOngoing(qint64 localId);
    QCoro::Task<QList<Visit>> getAllPendingToSend();
    // The same visits with their server id, category and node only (what says whether one is
    // finished), read apart from the window: for a count.
    static QCoro::Task<QList<Visit>> getPendingToSendNodes();
    QCoro::Task<QList<Visit>> getAllUnsynced();
    QCoro::Task<int> updateSyncStatus(qint64 localId, qint64 syncStatus);
    // Gives the row the server's id and takes its form instances, status changes and executed
    // actions along in the same transaction.
    QCoro::Task<int> updateServerIdAfterSync(qint64 localId, qint64 serverId);
    // The same on `db`, inside the caller's transaction; raises.
    static int takeServerIdOn(sql::Database& db, qint64 localId, qint64 serverId);
    // Takes a visit made on the device for its upload: marks it on its way, its creation sent and not
    // yet answered, in one write and only while it is due and still holds `serverId`. False when it
    // is not (another run took it, or it moved to a server id meanwhile).
    static QCoro::Task<bool> takeForUpload(qint64 localId, std::optional<qint64> serverId);
    QCoro::Task<int> getCount();

    // Stores a visit made on the device, marked for upload when the server cannot be reached.
    // Sets `localId` and `serverId` (its placeholder: only the server gives a visit id) on
    // `visit`. -1 on any error.
    QCoro::Task<qint64> addWithOfflineSupport(Visit& visit);
    QCoro::Task<bool> checkConnectivity();

    // The new-activity screen's rows, written directly (not queued). Every column of the visit
    // over the row of `localId`; whether a row was written.
    static QCoro::Task<bool> overwriteByLocalId(qint64 localId, Visit visit);
    // Keeps the row of `localId` out of the uploads.
    static QCoro::Task<> clearPendingToSend(qint64 localId);
    // The rows stored before the user filled them: no category, point of sale, node or description.
    static QCoro::Task<QList<Visit>> getPlaceholders();

    // A visit's localId is never given twice in the store's life: one more than the largest
    // stored, and than every one given before (kept with the program's own settings). No wait inside.
    static qint64 giveLocalId(sql::Database& db);
    // The id a visit created without a connection takes until the server gives it one. It follows
    // from the visit's localId, so no two visits ever take the same, and lies in a range of its
    // own, far below the pseudo visits of independent forms.
    static constexpr qint64 placeholderBase = VisitPlaceholders::base;
    static qint64 placeholderOf(qint64 localId);
    static bool isPlaceholder(qint64 visitId);
    // The server's refusal of the visit's upload, kept in its row until the server takes it. A
    // refused creation is answered: the server made nothing of it. `madeNothing` is false when an
    // earlier request of it got no reply: the server may have made that one.
    static QCoro::Task<> recordRefusal(qint64 localId, QString details, bool madeNothing);
};
