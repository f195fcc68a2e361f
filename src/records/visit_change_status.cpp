/*
 * Queues the status changes made to visits and uploads them to the server, oldest first within
 * each visit. recordMove writes the visit's new node, the queued change and the executed action in
 * one transaction; sendPendingToServer later reads the queue, sends what each visit's state and
 * forms allow, and deletes a row once the server has accepted it. A change that cannot go yet
 * stays in the table for a later run. Runs can overlap at an await, so they share an in-memory set
 * of the local ids being uploaded and check it again just before sending.
 */
#include "records/visit_change_status.h"

#include "core/clock.h"
#include "core/date_helper.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/notices.h"
#include "core/record_text.h"
#include "core/string_helper.h"
#include "records/column_map.h"
#include "records/executed_action.h"
#include "records/form_instance.h"
#include "records/send_attempts.h"
#include "records/state_machine.h"
#include "records/table_handler.h"
#include "records/visit.h"
#include "store/database_handler.h"
#include "store/program_numbers.h"
#include "store/user.h"

#include <QSet>

// Unset fields are stored as null, which fromMap reads back as unset, so "no value" and 0 stay
// distinct in the table. The column names here and in fromMap must stay the same.
sql::ColumnValues VisitChangeStatus::toMap() const {
    return {{QStringLiteral("localId"), orNull(localId)},
            {QStringLiteral("visitId"), orNull(visitId)},
            {QStringLiteral("personId"), orNull(personId)},
            {QStringLiteral("changeDate"), orNull(changeDate)},
            {QStringLiteral("latitude"), orNull(latitude)},
            {QStringLiteral("longitude"), orNull(longitude)},
            {QStringLiteral("isSending"), orNull(isSending)},
            {QStringLiteral("pendingToSend"), orNull(pendingToSend)},
            {QStringLiteral("linkGUID"), orNull(linkGUID)},
            {QStringLiteral("linkName"), orNull(linkName)},
            {QStringLiteral("uniqueID"), orNull(uniqueID)},
            {QStringLiteral("timeMillis"), orNull(timeMillis)}};
}

VisitChangeStatus VisitChangeStatus::fromMap(const sql::Row& row) {
    const ColumnMap m(row);
    VisitChangeStatus c;
    c.localId = m.optInteger(QStringLiteral("localId"));
    c.visitId = m.optInteger(QStringLiteral("visitId"));
    c.personId = m.optInteger(QStringLiteral("personId"));
    c.changeDate = m.optText(QStringLiteral("changeDate"));
    c.latitude = m.optReal(QStringLiteral("latitude"));
    c.longitude = m.optReal(QStringLiteral("longitude"));
    c.isSending = m.optInteger(QStringLiteral("isSending"));
    c.pendingToSend = m.optInteger(QStringLiteral("pendingToSend"));
    c.linkGUID = m.optText(QStringLiteral("linkGUID"));
    c.linkName = m.optText(QStringLiteral("linkName"));
    c.uniqueID = m.optText(QStringLiteral("uniqueID"));
    c.timeMillis = m.optInteger(QStringLiteral("timeMillis"));
    return c;
}

namespace {
QList<VisitChangeStatus> changesOf(const QList<sql::Row>& rows) {
    QList<VisitChangeStatus> out;
    out.reserve(rows.size());
    for (const auto& r : rows)
        out << VisitChangeStatus::fromMap(r);
    return out;
}
} // namespace

QCoro::Task<qint64> VisitChangeStatusDatabaseHandler::add(VisitChangeStatus change) {
    // The change is captured by value because the task may run after the caller's record is gone.
    return queue.enqueue([change]() -> QCoro::Task<qint64> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->insert(QStringLiteral("visitChangeStatus"), change.toMap());
    });
}

QCoro::Task<QList<VisitChangeStatus>> VisitChangeStatusDatabaseHandler::getByVisitId(qint64 visitId) {
    // The reads skip the queue, so a write still waiting there is not seen yet.
    auto* db = co_await DatabaseHandler::database();
    co_return changesOf(
        db->query(QStringLiteral("SELECT * FROM visitChangeStatus WHERE visitId = ?"), {visitId}));
}

QCoro::Task<std::optional<VisitChangeStatus>> VisitChangeStatusDatabaseHandler::getByLocalId(qint64 localId) {
    auto* db = co_await DatabaseHandler::database();
    const auto rows =
        db->query(QStringLiteral("SELECT * FROM visitChangeStatus WHERE localId = ?"), {localId});
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return VisitChangeStatus::fromMap(rows.first());
}

QCoro::Task<QList<VisitChangeStatus>> VisitChangeStatusDatabaseHandler::getAllPendingToSend() {
    auto* db = co_await DatabaseHandler::database();
    // Rows whose pendingToSend is null or 0 are left out. Sorting by localId gives the order of
    // the moves only as long as later changes get larger ids.
    co_return changesOf(db->query(
        QStringLiteral("SELECT * FROM visitChangeStatus WHERE pendingToSend = 1 ORDER BY localId ASC")));
}

QCoro::Task<> VisitChangeStatusDatabaseHandler::updateVisitId(qint64 oldVisitId, qint64 newVisitId) {
    return queue.enqueue([oldVisitId, newVisitId]() -> QCoro::Task<> {
        // Caught inside the task, so a failed update leaves the rows under the old visit id and
        // whoever awaits the task sees no error.
        try {
            auto* db = co_await DatabaseHandler::database();
            db->execute(QStringLiteral("UPDATE visitChangeStatus SET visitId = ? WHERE visitId = ?"),
                        {newVisitId, oldVisitId});
        } catch (...) {
            DebugLog::print(QStringLiteral("Error updating visit change status IDs: ") + currentErrorText());
        }
    });
}

QCoro::Task<int> VisitChangeStatusDatabaseHandler::delete_(VisitChangeStatus change) {
    auto* db = co_await DatabaseHandler::database();
    // An unset localId is bound as null, and "localId = NULL" matches no row in SQL, so such a
    // change deletes nothing.
    co_return db->execute(QStringLiteral("DELETE FROM visitChangeStatus WHERE localId = ?"),
                          {orNull(change.localId)});
}

QCoro::Task<int> VisitChangeStatusDatabaseHandler::getCount() {
    return TableRows::count(QStringLiteral("visitChangeStatus"));
}

// ---------------------------------------------------------------------------------------------
// Upload

namespace {
const QString changeEntity = QStringLiteral("changeVisitStatusStateMachineV4");

// Changes (by localId) that a run of this process is uploading.
QSet<qint64>& changesInFlight() {
    // One set for all runs, held only in memory: after a restart it is empty, and rows whose
    // upload was cut short count as unsent again.
    static QSet<qint64> ids;
    return ids;
}

// Takes the id out of the set on every way out of its scope, be it a continue, an exception or the
// normal end. It does not put the id in; the caller does that just before creating it.
struct InFlightMark {
    qint64 id;
    ~InFlightMark() { changesInFlight().remove(id); }
};
} // namespace

// The values carry no names, so their order is the format and must not change. localId, isSending
// and pendingToSend serve the device alone and are left out.
QString VisitChangeStatus::toRecord() const {
    RecordWriter w;
    const auto intOrNull = [&](const std::optional<qint64>& v) {
        v ? w.addInt(*v) : w.addRaw(QStringLiteral("null"));
    };
    const auto textOrNull = [&](const std::optional<QString>& v) {
        v ? w.addText(*v) : w.addRaw(QStringLiteral("null"));
    };
    intOrNull(visitId);
    intOrNull(personId);
    textOrNull(changeDate);
    // The reader of the record cannot tell an unset position from a real 0.0. Changes queued by
    // recordMove have no position set, so they go as 0.0 and 0.0.
    w.addReal(latitude.value_or(0.0));
    w.addReal(longitude.value_or(0.0));
    textOrNull(linkGUID);
    textOrNull(linkName);
    textOrNull(uniqueID);
    intOrNull(timeMillis);
    return w.toString();
}

QCoro::Task<WebserviceResult> VisitChangeStatus::sendVisitChangeStatusToServer(VisitChangeStatus change) {
    const QString payload = co_await StringHelper::compressAndBase64Encode(change.toRecord());
    const WebserviceResult result = co_await WebServiceHelper::uploadEntityCompressed(
        User::deviceId.value_or(QString()), changeEntity, payload);
    if (result.success) {
        // Noted before its row goes: a day merge sees the one or the other.
        Visit::noteStepLanded(change.visitId.value_or(-1));
        VisitChangeStatusDatabaseHandler handler;
        // Reached only on success. After a failed upload the row keeps pendingToSend = 1, so the
        // next run finds it again.
        co_await handler.delete_(change);
    }
    co_return result;
}

QCoro::Task<> VisitChangeStatus::sendPendingToServer(std::function<void()> onVisitDeleted) {
    VisitChangeStatusDatabaseHandler changes;
    VisitDatabaseHandler visits;
    // The list is a snapshot: changes queued while this run is busy wait for the next one. Each
    // await below may let the table and the in-flight set change, which is why both are looked at
    // again before sending.
    const QList<VisitChangeStatus> queue = co_await changes.getAllPendingToSend();
    if (queue.isEmpty())
        co_return;
    const SendAttempts::Scope attempt;
    // Visits whose next change waits for a later run; their later changes wait with it, so that
    // the server receives each visit's changes in the order they were made.
    QSet<qint64> held;
    // Limits the message to one per run, however many changes lack a visit. They hold back no
    // other change, since there is no visit id to hold.
    bool heldWithoutVisit = false;
    for (const auto& change : queue) {
        const qint64 localId = change.localId.value_or(-1);
        if (!change.visitId) {
            if (!heldWithoutVisit)
                DebugLog::print(
                    QStringLiteral("Visit status change %1 has no visit and cannot be sent").arg(localId));
            heldWithoutVisit = true;
            continue;
        }
        const qint64 visitId = *change.visitId;
        // With changes A1 and A2 of visit 5 and B1 of visit 7 queued as A1, B1, A2, a failed A1
        // puts 5 in held: B1 is still sent, A2 is skipped.
        if (held.contains(visitId))
            continue;
        if (changesInFlight().contains(localId)) {
            held.insert(visitId); // another run is sending it
            continue;
        }
        // A negative id settles the matter by itself; only other ids need the question put to
        // FormInstance.
        bool waitsForVisit = visitId < 0;
        if (!waitsForVisit)
            waitsForVisit = co_await FormInstance::waitsForVisit(visitId);
        if (waitsForVisit) {
            // A visit made on the device that has no server id yet: its changes follow its upload.
            held.insert(visitId);
            continue;
        }

        // A change whose visit is no longer stored passes over this block and is still sent.
        const auto visit = co_await visits.getById(visitId);
        if (visit) {
            if (!visit->categoryId || !visit->nodeGUID) {
                DebugLog::print(
                    QStringLiteral("Status changes of visit %1 cannot be sent: the visit has no %2")
                        .arg(visitId)
                        .arg(!visit->categoryId ? QStringLiteral("category") : QStringLiteral("node")));
                // Holding the visit also keeps the message above to one per visit and run.
                held.insert(visitId);
                continue;
            }
            const bool finished = co_await Visit::standsOnFinalNode(*visit);
            // The mark is written before the upload starts, and only if it is not there yet, so
            // repeated runs do not rewrite the row.
            if (finished && visit->isSending.value_or(0) != 1) {
                Visit sending = *visit;
                sending.isSending = 1;
                co_await visits.update(sending);
            }
        }

        FormInstanceDatabaseHandler forms;
        const bool hasForms = co_await forms.hasFormsByVisitId(visitId);
        if (hasForms) {
            // The visit's forms go first: those nobody is sending go now, an upload already on its
            // way (the form screen's) is waited for. A form the server does not have holds the
            // change for a later run.
            co_await FormInstance::sendPendingItemsToServer();
            // Asked of the visit's forms rather than taken from the call above, which returns no
            // result to test.
            const bool formsAtServer = co_await FormInstance::visitFormsAtServer(visitId);
            if (!formsAtServer) {
                held.insert(visitId);
                continue;
            }
        }

        // The same test as at the top of the loop, needed again because another run may have taken
        // this change during the awaits since. No await stands between this test and the insert
        // below, so two runs on one thread cannot both pass.
        if (changesInFlight().contains(localId)) {
            held.insert(visitId);
            continue;
        }
        changesInFlight().insert(localId);
        InFlightMark mark{localId};
        // Read only after the id is marked. If change 12 was sent and deleted by another run and a
        // new change now has localId 12, the two differ in uniqueID and the new one is not sent
        // unchecked.
        const auto latest = co_await changes.getByLocalId(localId);
        // Gone, or sent by another run and its local id given to a newer change that the checks
        // above did not see: what stands there now waits for a later run.
        if (!latest || latest->uniqueID != change.uniqueID || latest->visitId != change.visitId) {
            held.insert(visitId);
            continue;
        }
        // Sends the row as just read, not the snapshot, so edits to its other fields since the
        // start go along.
        const WebserviceResult result = co_await sendVisitChangeStatusToServer(*latest);
        if (!result.success) {
            Notices::show(result.details, NoticeKind::Error, NoticePlace::Bottom);
            // The row stays queued. Sending the visit's next change now would let the server
            // receive the moves out of order.
            held.insert(visitId);
            continue;
        }
        // Read again because the visit may have moved to another node or been removed while the
        // upload was awaited.
        const auto after = co_await visits.getById(visitId);
        if (!after)
            continue;
        const bool finished = co_await Visit::standsOnFinalNode(*after);
        if (finished) {
            co_await visits.delete_(*after);
            // The callback is optional, and calling an empty std::function would throw.
            if (onVisitDeleted)
                onVisitDeleted();
        }
    }
}

QCoro::Task<std::pair<qint64, qint64>> VisitChangeStatus::recordMove(Visit visit, StateMachineNode node,
                                                                     StateMachineLink link) {
    auto* db = co_await DatabaseHandler::database();
    // One reading of the clock serves both time fields, so they agree: at 09:05:42.317 changeDate
    // keeps 09:05 and timeMillis the full milliseconds.
    const QDateTime now = Clock::now();
    // Nothing is awaited inside: the three writes stand or fall together.
    co_return db->transaction([&] {
        // A visit without a server id becomes -1, which is below 0 and so still allows the lookup
        // by localId below.
        qint64 visitId = visit.serverId.value_or(-1);
        const QString moveNode =
            QStringLiteral("UPDATE visits SET nodeGUID = ?, nodeName = ? WHERE serverId = ?");
        // The count of rows changed shows whether the id is still good. Say the visit was read
        // with serverId -3 and localId 8 and has since been uploaded as 512: this changes 0 rows,
        // the lookup gives 512, and the second update changes 1.
        int moved = db->execute(moveNode, {node.nodeGUID, node.name, visitId});
        if (moved == 0 && visitId < 0 && visit.localId) {
            // A visit made on the device may have been uploaded since the page read it: its row now
            // carries the server's id, and a change under the old id would never be sent.
            const auto rows =
                db->query(QStringLiteral("SELECT serverId FROM visits WHERE localId = ?"), {*visit.localId});
            // If the row is gone or its serverId is null, moved stays 0 and the exception below
            // ends the transaction.
            if (!rows.isEmpty() && !rows.first().at(0).isNull()) {
                visitId = rows.first().at(0).toLongLong();
                moved = db->execute(moveNode, {node.nodeGUID, node.name, visitId});
            }
        }
        // Whatever its id: a step of a visit the device does not hold would go to the server on
        // its own, perhaps under an id that names another visit by then.
        if (moved == 0)
            throw VisitNotOnDevice();
        VisitChangeStatus change;
        change.localId =
            ProgramNumbers::give(*db, {QStringLiteral("visitChangeStatusLocalIdsGiven"),
                                       QStringLiteral("visitChangeStatus"), QStringLiteral("localId"), 0});
        // The id that matched a row, 512 in the example above, so the change, the executed action
        // and the visit's row all agree.
        change.visitId = visitId;
        change.personId = User::personId;
        change.changeDate = DateHelper::dateToString(now, QStringLiteral("MM/dd/yyyy HH:mm"));
        // This value is what getAllPendingToSend selects on; without it the change would never be
        // uploaded.
        change.pendingToSend = 1;
        change.linkGUID = link.linkGUID;
        change.linkName = link.name;
        // Tells this change from another one that gets the same localId later; sendPendingToServer
        // compares it before uploading.
        change.uniqueID = StringHelper::generateUuid();
        change.timeMillis = now.toMSecsSinceEpoch();
        db->insert(QStringLiteral("visitChangeStatus"), change.toMap());
        ExecutedAction executed;
        executed.localId =
            ProgramNumbers::give(*db, {QStringLiteral("executedActionLocalIdsGiven"),
                                       QStringLiteral("executedActions"), QStringLiteral("localId"), 0});
        // A link without a GUID is stored as empty text here, while the queued change keeps it as
        // null.
        executed.linkGuid = link.linkGUID.value_or(QString());
        executed.visitId = visitId;
        db->insert(QStringLiteral("executedActions"), executed.toMap());
        return std::pair<qint64, qint64>(*change.localId, visitId);
    });
}
