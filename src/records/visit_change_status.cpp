#include "records/visit_change_status.h"

#include "core/debug_log.h"
#include "records/column_map.h"
#include "store/database_handler.h"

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
    return queue.enqueue([change]() -> QCoro::Task<qint64> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->insert(QStringLiteral("visitChangeStatus"), change.toMap());
    });
}

QCoro::Task<QList<VisitChangeStatus>> VisitChangeStatusDatabaseHandler::getByVisitId(qint64 visitId) {
    auto* db = co_await DatabaseHandler::database();
    co_return changesOf(db->query(QStringLiteral("SELECT * FROM visitChangeStatus WHERE visitId = ?"), {visitId}));
}

QCoro::Task<std::optional<VisitChangeStatus>> VisitChangeStatusDatabaseHandler::getByLocalId(qint64 localId) {
    auto* db = co_await DatabaseHandler::database();
    const auto rows = db->query(QStringLiteral("SELECT * FROM visitChangeStatus WHERE localId = ?"), {localId});
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return VisitChangeStatus::fromMap(rows.first());
}

QCoro::Task<QList<VisitChangeStatus>> VisitChangeStatusDatabaseHandler::getAllPendingToSend() {
    auto* db = co_await DatabaseHandler::database();
    co_return changesOf(
        db->query(QStringLiteral("SELECT * FROM visitChangeStatus WHERE pendingToSend = 1 ORDER BY localId ASC")));
}

QCoro::Task<> VisitChangeStatusDatabaseHandler::updateVisitId(qint64 oldVisitId, qint64 newVisitId) {
    return queue.enqueue([oldVisitId, newVisitId]() -> QCoro::Task<> {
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
    co_return db->execute(QStringLiteral("DELETE FROM visitChangeStatus WHERE localId = ?"),
                          {orNull(change.localId)});
}

QCoro::Task<int> VisitChangeStatusDatabaseHandler::getCount() {
    auto* db = co_await DatabaseHandler::database();
    const auto rows = db->query(QStringLiteral("SELECT COUNT(*) FROM visitChangeStatus"));
    co_return rows.isEmpty() ? 0 : int(rows.first().at(0).toLongLong());
}
