#include "records/mobile_action.h"

#include "records/column_map.h"
#include "records/table_batch.h"
#include "store/database_handler.h"

namespace {
template <typename Map> MobileAction actionFrom(const Map& m) {
    const ColumnMap c(m);
    MobileAction a;
    a.localId = c.integer(QStringLiteral("localId"));
    a.serverId = c.integer(QStringLiteral("serverId"));
    a.description = c.text(QStringLiteral("description"));
    a.originalFormId = c.integer(QStringLiteral("originalFormId"));
    a.whenCondition = c.text(QStringLiteral("whenCondition"));
    a.orden = c.integer(QStringLiteral("orden"));
    a.propertyThatTriggers = c.text(QStringLiteral("propertyThatTriggers"));
    a.type = c.text(QStringLiteral("type"));
    a.propertyToUpdate = c.text(QStringLiteral("propertyToUpdate"));
    a.sqlStatement = c.text(QStringLiteral("sqlStatement"));
    a.errorMessage = c.text(QStringLiteral("errorMessage"));
    a.remoteEmail = c.text(QStringLiteral("remoteEmail"));
    a.tableName = c.text(QStringLiteral("tableName"));
    a.showMessage = c.text(QStringLiteral("showMessage"));
    a.tableNameToRefresh = c.text(QStringLiteral("tableNameToRefresh"));
    a.xml = c.text(QStringLiteral("xml"));
    a.token = c.text(QStringLiteral("token"));
    a.whenUpdate = c.text(QStringLiteral("whenUpdate"));
    return a;
}
} // namespace

sql::ColumnValues MobileAction::toMap() const {
    return {{QStringLiteral("localId"), qlonglong(localId)},
            {QStringLiteral("serverId"), qlonglong(serverId)},
            {QStringLiteral("description"), description},
            {QStringLiteral("originalFormId"), qlonglong(originalFormId)},
            {QStringLiteral("whenCondition"), whenCondition},
            {QStringLiteral("orden"), qlonglong(orden)},
            {QStringLiteral("propertyThatTriggers"), propertyThatTriggers},
            {QStringLiteral("type"), type},
            {QStringLiteral("propertyToUpdate"), propertyToUpdate},
            {QStringLiteral("sqlStatement"), sqlStatement},
            {QStringLiteral("errorMessage"), errorMessage},
            {QStringLiteral("remoteEmail"), remoteEmail},
            {QStringLiteral("tableName"), tableName},
            {QStringLiteral("showMessage"), showMessage},
            {QStringLiteral("tableNameToRefresh"), tableNameToRefresh},
            {QStringLiteral("xml"), xml},
            {QStringLiteral("token"), token},
            {QStringLiteral("whenUpdate"), whenUpdate}};
}
MobileAction MobileAction::fromMap(const sql::Row& row) { return actionFrom(row); }
MobileAction MobileAction::fromMap(const sql::ColumnValues& map) { return actionFrom(map); }

QCoro::Task<qint64> MobileActionDatabaseHandler::add(MobileAction action) {
    return queue.enqueue([action]() mutable -> QCoro::Task<qint64> {
        auto* db = co_await DatabaseHandler::database();
        action.localId = TableBatch::firstInteger(*db, QStringLiteral("SELECT MAX(localId) FROM mobileActions")) + 1;
        co_return db->insert(table, action.toMap());
    });
}

QCoro::Task<> MobileActionDatabaseHandler::bulkInsert(QList<MobileAction> actions) {
    return queue.enqueue([rows = TableBatch::mapsOf(actions)]() -> QCoro::Task<> {
        auto* db = co_await DatabaseHandler::database();
        TableBatch::insert(*db, table, rows, BadRow::Skips);
    });
}

QCoro::Task<int> MobileActionDatabaseHandler::update(MobileAction action) {
    return queue.enqueue([action]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->update(table, action.toMap(), QStringLiteral("serverId = ?"), {qlonglong(action.serverId)});
    });
}

QCoro::Task<int> MobileActionDatabaseHandler::delete_(qint64 serverId) {
    return queue.enqueue([serverId]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->execute(QStringLiteral("DELETE FROM mobileActions WHERE serverId = ?"), {qlonglong(serverId)});
    });
}

QCoro::Task<int> MobileActionDatabaseHandler::deleteAll() {
    return queue.enqueue([]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->execute(QStringLiteral("DELETE FROM mobileActions"));
    });
}

QCoro::Task<std::optional<MobileAction>> MobileActionDatabaseHandler::getById(qint64 serverId) {
    auto* db = co_await DatabaseHandler::database();
    const auto rows = db->query(QStringLiteral("SELECT * FROM mobileActions WHERE serverId = ? LIMIT 1"), {qlonglong(serverId)});
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return MobileAction::fromMap(rows.first());
}

QCoro::Task<QList<MobileAction>> MobileActionDatabaseHandler::getByFormId(qint64 originalFormId) {
    auto* db = co_await DatabaseHandler::database();
    const auto rows = db->query(QStringLiteral("SELECT * FROM mobileActions WHERE originalFormId = ? ORDER BY orden"),
                                {qlonglong(originalFormId)});
    QList<MobileAction> list;
    list.reserve(rows.size());
    for (const auto& r : rows)
        list << MobileAction::fromMap(r);
    co_return list;
}

QCoro::Task<int> MobileActionDatabaseHandler::getCount() {
    auto* db = co_await DatabaseHandler::database();
    co_return int(TableBatch::firstInteger(*db, QStringLiteral("SELECT COUNT (*) from mobileActions")));
}
