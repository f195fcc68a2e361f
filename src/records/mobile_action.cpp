/*
 * Keeps the actions of forms in the table mobileActions: it maps them to rows and back, changes
 * single rows, reads those of one form in running order and fills the table from the server. add,
 * update and delete_ each queue a task that asks for the database when it runs, while getByFormId
 * reads outside that queue. localId is given out here on add; update and delete_ find their rows
 * by serverId.
 */
#include "records/mobile_action.h"

#include "net/webservice_helper.h"
#include "records/catalogue_download.h"
#include "records/column_map.h"
#include "store/database_handler.h"

namespace {
// Serves both fromMap overloads, looking the columns up by name. Conditions, SQL and XML are taken
// as plain texts; nothing is parsed or checked at this point.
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

// The names must match those in actionFrom and catalogue(). Unlike the invoices, nothing is
// blanked by its place in the list: add sets localId in the record before calling this.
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
MobileAction MobileAction::fromMap(const sql::Row& row) {
    return actionFrom(row);
}
MobileAction MobileAction::fromMap(const sql::ColumnValues& map) {
    return actionFrom(map);
}

// The task is mutable because it writes the new localId into its own copy of the action; the
// caller's record keeps the old one. Nothing is caught, so a failing insert leaves the task as an
// exception and not as -1.
QCoro::Task<qint64> MobileActionDatabaseHandler::add(MobileAction action) {
    auto task = [action]() mutable -> QCoro::Task<qint64> {
        auto* db = co_await DatabaseHandler::database();
        // The id is fetched in the same task as the insert, with no co_await between the two, so
        // no other coroutine on this thread can run in between and be given the same id.
        action.localId = DatabaseHandler::nextId(*db, table, QStringLiteral("localId"), 1);
        co_return db->insert(table, action.toMap());
    };
    return queue.enqueue(task);
}

// The values include localId, so the action passed in should carry the localId of the stored row,
// as one read by getByFormId does.
QCoro::Task<int> MobileActionDatabaseHandler::update(MobileAction action) {
    auto task = [action]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->update(table, action.toMap(), QStringLiteral("serverId = ?"),
                             {qlonglong(action.serverId)});
    };
    return queue.enqueue(task);
}

// The underscore is needed because delete is a C++ keyword. When no row has this serverId the
// table stays as it is.
QCoro::Task<int> MobileActionDatabaseHandler::delete_(qint64 serverId) {
    auto task = [serverId]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->execute(QStringLiteral("DELETE FROM mobileActions WHERE serverId = ?"),
                              {qlonglong(serverId)});
    };
    return queue.enqueue(task);
}

// Read apart from the window: the actions run whole, and a message they show may run to megabytes.
QCoro::Task<QList<MobileAction>> MobileActionDatabaseHandler::getByFormId(qint64 originalFormId) {
    // The reader works on the database it is handed and captures only the form id, by value, so it
    // depends on neither the handler nor the queue.
    auto read = [originalFormId](sql::Database& db) {
        QList<MobileAction> list;
        // orden decides first and localId settles ties, so the order is the same on each read:
        // rows with (orden, localId) of (2, 4), (1, 9) and (2, 3) come out as (1, 9), (2, 3), (2,
        // 4). A form without actions gives an empty list.
        for (const sql::Row& row :
             db.query(QStringLiteral(
                          "SELECT * FROM mobileActions WHERE originalFormId = ? ORDER BY orden, localId"),
                      {qlonglong(originalFormId)}))
            list << MobileAction::fromMap(row);
        return list;
    };
    co_return co_await TableRows::readApart(std::move(read));
}

// --- downloads ---

using catalogue::Column;
using catalogue::FieldKind;

// The columns are not listed in wire order: description, third in the list, has position 10, and
// remoteEmail has 7 although it follows errorMessage with 9. The positions must therefore be read
// from the numbers, not from the place in the list. Together they cover 0 to 16 once each,
// matching the count of 17.
const catalogue::Catalogue& MobileAction::catalogue() {
    // The choices for empty objects and bad rows are Fails and Skips, where the invoice catalogues
    // have EmptyTable and Stops, so the settings of one cannot simply be copied to the other.
    static const catalogue::Catalogue c{
        QStringLiteral("GetMobileActions"),
        3,
        17,
        QStringLiteral("mobileActions"),
        {Column::localKey(QStringLiteral("localId")),
         Column::wire(QStringLiteral("serverId"), 0, FieldKind::Int),
         Column::wire(QStringLiteral("description"), 10, FieldKind::Text),
         Column::wire(QStringLiteral("originalFormId"), 1, FieldKind::Int),
         Column::wire(QStringLiteral("whenCondition"), 2, FieldKind::Text),
         Column::wire(QStringLiteral("orden"), 3, FieldKind::Int),
         Column::wire(QStringLiteral("propertyThatTriggers"), 4, FieldKind::Text),
         Column::wire(QStringLiteral("type"), 5, FieldKind::Text),
         Column::wire(QStringLiteral("propertyToUpdate"), 6, FieldKind::Text),
         Column::wire(QStringLiteral("sqlStatement"), 8, FieldKind::Text),
         Column::wire(QStringLiteral("errorMessage"), 9, FieldKind::Text),
         Column::wire(QStringLiteral("remoteEmail"), 7, FieldKind::Text),
         Column::wire(QStringLiteral("tableName"), 11, FieldKind::Text),
         Column::wire(QStringLiteral("showMessage"), 12, FieldKind::Text),
         Column::wire(QStringLiteral("tableNameToRefresh"), 13, FieldKind::Text),
         Column::wire(QStringLiteral("xml"), 14, FieldKind::Text),
         Column::wire(QStringLiteral("token"), 15, FieldKind::Text),
         Column::wire(QStringLiteral("whenUpdate"), 16, FieldKind::Text)},
        false,
        catalogue::EmptyObjects::Fails,
        catalogue::BadRow::Skips,
        {},
        {}};
    return c;
}

QCoro::Task<> MobileAction::getFromServer() {
    co_await catalogue::download(catalogue(), WebServiceHelper::deviceId());
}
