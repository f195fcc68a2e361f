#include "records/visit_change_status.h"

#include "core/debug_log.h"
#include "records/row_values.h"
#include "store/database_handler.h"

using namespace RowValues;

sql::ColumnValues VisitChangeStatus::toMap() const {
    return {{QStringLiteral("localId"), bindable(localId)},
            {QStringLiteral("visitId"), bindable(visitId)},
            {QStringLiteral("personId"), bindable(personId)},
            {QStringLiteral("changeDate"), bindable(changeDate)},
            {QStringLiteral("latitude"), bindable(latitude)},
            {QStringLiteral("longitude"), bindable(longitude)},
            {QStringLiteral("isSending"), bindable(isSending)},
            {QStringLiteral("pendingToSend"), bindable(pendingToSend)},
            {QStringLiteral("linkGUID"), bindable(linkGUID)},
            {QStringLiteral("linkName"), bindable(linkName)},
            {QStringLiteral("uniqueID"), bindable(uniqueID)},
            {QStringLiteral("timeMillis"), bindable(timeMillis)}};
}

VisitChangeStatus VisitChangeStatus::fromMap(const sql::Row& row) {
    VisitChangeStatus c;
    c.localId = optInt(row, QStringLiteral("localId"));
    c.visitId = optInt(row, QStringLiteral("visitId"));
    c.personId = optInt(row, QStringLiteral("personId"));
    c.changeDate = optText(row, QStringLiteral("changeDate"));
    c.latitude = optReal(row, QStringLiteral("latitude"));
    c.longitude = optReal(row, QStringLiteral("longitude"));
    c.isSending = optInt(row, QStringLiteral("isSending"));
    c.pendingToSend = optInt(row, QStringLiteral("pendingToSend"));
    c.linkGUID = optText(row, QStringLiteral("linkGUID"));
    c.linkName = optText(row, QStringLiteral("linkName"));
    c.uniqueID = optText(row, QStringLiteral("uniqueID"));
    c.timeMillis = optInt(row, QStringLiteral("timeMillis"));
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

QCoro::Task<int> VisitChangeStatusDatabaseHandler::remove(VisitChangeStatus change) {
    auto* db = co_await DatabaseHandler::database();
    co_return db->execute(QStringLiteral("DELETE FROM visitChangeStatus WHERE localId = ?"),
                          {bindable(change.localId)});
}

QCoro::Task<int> VisitChangeStatusDatabaseHandler::getCount() {
    auto* db = co_await DatabaseHandler::database();
    const auto rows = db->query(QStringLiteral("SELECT COUNT(*) FROM visitChangeStatus"));
    co_return rows.isEmpty() ? 0 : int(rows.first().at(0).toLongLong());
}
