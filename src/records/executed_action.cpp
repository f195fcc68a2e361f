/*
 * Stores the links taken in each visit in the table executedActions and merges in the server's
 * list for a visit. Reading by getByVisitId first runs the fetch, which hands the guids it
 * receives to addMissing, and then selects the stored rows, so the answer covers both sources.
 * Writes go through the handler's queue, while the final read takes the database directly. Rows
 * are tied to their visit by visitId alone, so a visit that changes its id needs updateVisitId to
 * carry its rows along.
 */
#include "records/executed_action.h"

#include "core/debug_log.h"
#include "core/record_text.h"
#include "core/string_helper.h"
#include "net/webservice_helper.h"
#include "records/column_map.h"
#include "records/visit.h"
#include "store/database_handler.h"
#include "store/user.h"

#include <QSet>

sql::ColumnValues ExecutedAction::toMap() const {
    return {{QStringLiteral("localId"), orNull(localId)},
            {QStringLiteral("linkGuid"), linkGuid},
            {QStringLiteral("visitId"), visitId}};
}

ExecutedAction ExecutedAction::fromMap(const sql::Row& row) {
    const ColumnMap m(row);
    ExecutedAction a;
    a.localId = m.integer(QStringLiteral("localId"));
    a.linkGuid = m.text(QStringLiteral("linkGuid"));
    a.visitId = m.integer(QStringLiteral("visitId"));
    return a;
}

QCoro::Task<qint64> ExecutedActionDatabaseHandler::add(ExecutedAction action) {
    // The lambda holds its own copy of the action, since the queued work may run after the
    // caller's object is gone.
    return queue.enqueue([action]() -> QCoro::Task<qint64> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->insert(QStringLiteral("executedActions"), action.toMap());
    });
}

QCoro::Task<> ExecutedActionDatabaseHandler::updateVisitId(qint64 oldVisitId, qint64 newVisitId) {
    return queue.enqueue([oldVisitId, newVisitId]() -> QCoro::Task<> {
        try {
            auto* db = co_await DatabaseHandler::database();
            // Values bind in placeholder order: the new id belongs to SET, the old one to WHERE.
            // Swapped, they would move the rows the wrong way.
            db->execute(QStringLiteral("UPDATE executedActions SET visitId = ? WHERE visitId = ?"),
                        {newVisitId, oldVisitId});
        } catch (...) {
            DebugLog::print(QStringLiteral("Error updating executed action visit IDs: ") +
                            currentErrorText());
        }
    });
}

QCoro::Task<> ExecutedActionDatabaseHandler::deleteAllOfVisit(qint64 visitId) {
    return queue.enqueue([visitId]() -> QCoro::Task<> {
        auto* db = co_await DatabaseHandler::database();
        db->execute(QStringLiteral("DELETE FROM executedActions WHERE visitId = ?"), {visitId});
    });
}

const TableDescription& ExecutedActionDatabaseHandler::description() {
    static const TableDescription d{QStringLiteral("executedActions")};
    return d;
}

QCoro::Task<> ExecutedActionDatabaseHandler::addMissing(qint64 visitId, QStringList linkGuids) {
    return queue.enqueue([visitId, linkGuids]() -> QCoro::Task<> {
        auto* db = co_await DatabaseHandler::database();
        // The check and the inserts share one transaction, so two downloads of the same visit
        // cannot both add a link.
        db->transaction([&] {
            QSet<QString> stored;
            for (const auto& row : db->query(
                     QStringLiteral("SELECT linkGuid FROM executedActions WHERE visitId = ?"), {visitId}))
                stored.insert(row.at(0).toString());
            for (const auto& guid : linkGuids) {
                if (stored.contains(guid))
                    continue;
                // Recording the guid at once also covers repeats within the list: with A stored
                // and A, B, B listed, B is inserted once.
                stored.insert(guid);
                ExecutedAction a;
                a.linkGuid = guid;
                a.visitId = visitId;
                // An empty key takes a fresh row id, which no stored row holds.
                db->insert(QStringLiteral("executedActions"), a.toMap());
            }
        });
    });
}

QCoro::Task<> ExecutedAction::getFromServer(qint64 visitId) {
    // A visit made on the device that has no server id yet has nothing on the server: the id it
    // holds names no visit there, or another one.
    auto* db = co_await DatabaseHandler::database();
    // The first test settles ids of zero or below, such as the default -1, without asking the
    // database.
    if (visitId <= 0 || Visit::waitsForServerId(*db, visitId))
        co_return;
    // Taken before the request, so that the check after the wait can notice that the session has
    // ended.
    const User::Session session;
    const WebserviceResult result = co_await WebServiceHelper::refreshExecutedActionsForVisit(
        User::deviceId.value_or(QString()), visitId);
    if (!result.success)
        throw PelmoError(result.details);
    QStringList guids = StringHelper::decompressString(result.objects).split(RecordText::separator);
    // The text ends with a separator, so the split leaves an empty last piece: two guids give
    // three pieces. An empty text gives one empty piece, and removing it leaves nothing to add.
    guids.removeLast();
    session.check(QStringLiteral("the visit's executed actions"));
    ExecutedActionDatabaseHandler handler;
    co_await handler.addMissing(visitId, guids);
}

QCoro::Task<QList<ExecutedAction>> ExecutedActionDatabaseHandler::getByVisitId(qint64 visitId) {
    try {
        // Awaited before the SELECT, so that rows added by the fetch are part of the answer.
        co_await ExecutedAction::getFromServer(visitId);
    } catch (...) {
        // Without the server the actions recorded on the device still answer.
    }
    auto* db = co_await DatabaseHandler::database();
    QList<ExecutedAction> out;
    for (const auto& row :
         db->query(QStringLiteral("SELECT localId, linkGuid, visitId FROM executedActions WHERE visitId = ?"),
                   {visitId}))
        out << ExecutedAction::fromMap(row);
    co_return out;
}
