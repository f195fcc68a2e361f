/*
 * Stores and reads the state machine of visit categories: nodes, the links between them, and the
 * prerequisites of links. Records travel as column maps, with one reader template per type serving
 * both database rows and ColumnValues. Adding, updating and deleting by category run as tasks on
 * the handler's queue, while the link and prerequisite lists take the database directly. A caller
 * gets from a node's GUID to its links through linksAt(), and from a link's GUID to its
 * prerequisites. The catalogues at the end describe how each table is downloaded.
 */
#include "records/state_machine.h"

#include "net/webservice_helper.h"
#include "records/catalogue_download.h"
#include "records/column_map.h"
#include "store/database_handler.h"

namespace {
using Columns = sql::ColumnValues;

// A template because sql::Row and ColumnValues are different types; keeping one body means both
// fromMap overloads read the same columns. Node fields are plain values, so they use the
// non-optional readers, unlike those of links.
template <typename Map> StateMachineNode nodeFrom(const Map& m) {
    const ColumnMap c(m);
    StateMachineNode n;
    n._id = c.integer(QStringLiteral("_id"));
    n.serverId = c.integer(QStringLiteral("serverId"));
    n.serverVisitCategoryId = c.integer(QStringLiteral("serverVisitCategoryId"));
    n.name = c.text(QStringLiteral("name"));
    n.nodeGUID = c.text(QStringLiteral("nodeGUID"));
    return n;
}

// Every link field is optional, so a link read from a sparse row keeps the difference between an
// absent value and a zero or an empty text. A new field must be added here, in
// StateMachineLink::toMap() and in the link catalogue.
template <typename Map> StateMachineLink linkFrom(const Map& m) {
    const ColumnMap c(m);
    StateMachineLink l;
    l._id = c.optInteger(QStringLiteral("_id"));
    l.serverId = c.optInteger(QStringLiteral("serverId"));
    l.serverVisitCategoryId = c.optInteger(QStringLiteral("serverVisitCategoryId"));
    l.type = c.optText(QStringLiteral("type"));
    l.name = c.optText(QStringLiteral("name"));
    l.nodeGUID = c.optText(QStringLiteral("nodeGUID"));
    l.nodeAGUID = c.optText(QStringLiteral("nodeAGUID"));
    l.nodeBGUID = c.optText(QStringLiteral("nodeBGUID"));
    l.linkGUID = c.optText(QStringLiteral("linkGUID"));
    l.actionType = c.optText(QStringLiteral("actionType"));
    l.mustBeNearCustomer = c.optInteger(QStringLiteral("mustBeNearCustomer"));
    l.maxDistanceFromCustomer = c.optInteger(QStringLiteral("maxDistanceFromCustomer"));
    l.maxLatitude = c.optReal(QStringLiteral("maxLatitude"));
    l.maxLongitude = c.optReal(QStringLiteral("maxLongitude"));
    l.nearWhat = c.optText(QStringLiteral("nearWhat"));
    l.apk = c.optText(QStringLiteral("apk"));
    l.webpage = c.optText(QStringLiteral("webpage"));
    l.groupName = c.optText(QStringLiteral("groupName"));
    l.restrictionType = c.optText(QStringLiteral("restrictionType"));
    return l;
}

// All four columns are read with the non-optional readers, so a query feeding this must select
// each of them.
template <typename Map> LinkPrerequisite prerequisiteFrom(const Map& m) {
    const ColumnMap c(m);
    LinkPrerequisite p;
    p.localId = c.integer(QStringLiteral("localId"));
    p.serverId = c.integer(QStringLiteral("serverId"));
    p.linkGUID = c.text(QStringLiteral("linkGUID"));
    p.prerequisiteLinkGUID = c.text(QStringLiteral("prerequisiteLinkGUID"));
    return p;
}
} // namespace

// --- records ---

Columns StateMachineNode::toMap() const {
    return {{QStringLiteral("_id"), qlonglong(_id)},
            {QStringLiteral("serverId"), qlonglong(serverId)},
            {QStringLiteral("serverVisitCategoryId"), qlonglong(serverVisitCategoryId)},
            {QStringLiteral("name"), name},
            {QStringLiteral("nodeGUID"), nodeGUID}};
}
StateMachineNode StateMachineNode::fromMap(const sql::Row& row) {
    return nodeFrom(row);
}
StateMachineNode StateMachineNode::fromMap(const Columns& map) {
    return nodeFrom(map);
}

// All 19 columns are listed even when their fields are absent. A map from here therefore describes
// the whole row: passing it to an update touches each column, not only the ones that are set.
Columns StateMachineLink::toMap() const {
    return {{QStringLiteral("_id"), orNull(_id)},
            {QStringLiteral("serverId"), orNull(serverId)},
            {QStringLiteral("serverVisitCategoryId"), orNull(serverVisitCategoryId)},
            {QStringLiteral("type"), orNull(type)},
            {QStringLiteral("name"), orNull(name)},
            {QStringLiteral("nodeGUID"), orNull(nodeGUID)},
            {QStringLiteral("nodeAGUID"), orNull(nodeAGUID)},
            {QStringLiteral("nodeBGUID"), orNull(nodeBGUID)},
            {QStringLiteral("linkGUID"), orNull(linkGUID)},
            {QStringLiteral("actionType"), orNull(actionType)},
            {QStringLiteral("mustBeNearCustomer"), orNull(mustBeNearCustomer)},
            {QStringLiteral("maxDistanceFromCustomer"), orNull(maxDistanceFromCustomer)},
            {QStringLiteral("maxLatitude"), orNull(maxLatitude)},
            {QStringLiteral("maxLongitude"), orNull(maxLongitude)},
            {QStringLiteral("nearWhat"), orNull(nearWhat)},
            {QStringLiteral("apk"), orNull(apk)},
            {QStringLiteral("webpage"), orNull(webpage)},
            {QStringLiteral("groupName"), orNull(groupName)},
            {QStringLiteral("restrictionType"), orNull(restrictionType)}};
}
StateMachineLink StateMachineLink::fromMap(const sql::Row& row) {
    return linkFrom(row);
}
StateMachineLink StateMachineLink::fromMap(const Columns& map) {
    return linkFrom(map);
}

Columns LinkPrerequisite::toMap() const {
    return {{QStringLiteral("localId"), qlonglong(localId)},
            {QStringLiteral("serverId"), qlonglong(serverId)},
            {QStringLiteral("linkGUID"), linkGUID},
            {QStringLiteral("prerequisiteLinkGUID"), prerequisiteLinkGUID}};
}
LinkPrerequisite LinkPrerequisite::fromMap(const sql::Row& row) {
    return prerequisiteFrom(row);
}
LinkPrerequisite LinkPrerequisite::fromMap(const Columns& map) {
    return prerequisiteFrom(map);
}

// --- nodes ---

QCoro::Task<qint64> StateMachineNodeDatabaseHandler::add(StateMachineNode node) {
    // The node is captured by value because add() is no coroutine: its parameter is gone once the
    // call returns, whereas the task may still be waiting in the queue.
    auto task = [node]() -> QCoro::Task<qint64> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->insert(table, node.toMap());
    };
    return queue.enqueue(task);
}

QCoro::Task<int> StateMachineNodeDatabaseHandler::update(StateMachineNode node) {
    auto task = [node]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        // The row is found by the local _id, not by serverId or nodeGUID. The map contains _id as
        // well, but with the same value, so the key does not change.
        co_return db->update(table, node.toMap(), QStringLiteral("_id = ?"), {qlonglong(node._id)});
    };
    return queue.enqueue(task);
}

// With no ORDER BY, which row comes back is unspecified if several nodes share the GUID.
QCoro::Task<std::optional<StateMachineNode>> StateMachineNodeDatabaseHandler::getByGUID(QString nodeGUID) {
    return TableRows::first<StateMachineNode>(
        QStringLiteral("SELECT * FROM stateMachineNodes WHERE nodeGUID = ? LIMIT 1"), {nodeGUID});
}

// Matches the server's category id, not a local key. The statement names only the node table; the
// links of the category have their own deleteAllByCategoryId.
QCoro::Task<int> StateMachineNodeDatabaseHandler::deleteAllByCategoryId(qint64 categoryId) {
    auto task = [categoryId]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->execute(QStringLiteral("DELETE FROM stateMachineNodes WHERE serverVisitCategoryId = ?"),
                              {qlonglong(categoryId)});
    };
    return queue.enqueue(task);
}

// --- links ---

QCoro::Task<QList<StateMachineLink>>
StateMachineLinkDatabaseHandler::getAllByCategoryIdAndNodeGUID(qint64 categoryId, QString nodeGUID) {
    // This read is not queued, so it does not line up behind writes already enqueued. Both
    // parameters are taken by value and thus live in the coroutine frame across the wait.
    auto* db = co_await DatabaseHandler::database();
    co_return linksAt(*db, categoryId, nodeGUID);
}

// Finds the links that can be followed from a node, or the starting links when nodeGUID is empty.
// It takes an open database and does not suspend, so code that already holds one can call it
// directly. Link types other than the three named in the queries are not returned.
QList<StateMachineLink> StateMachineLinkDatabaseHandler::linksAt(sql::Database& db, qint64 categoryId,
                                                                 const QString& nodeGUID) {
    QList<sql::Row> rows;
    if (!nodeGUID.isEmpty()) {
        // An ordinary link belongs to the node at its A end, a self link to the node in nodeGUID.
        // For example, a 'Link' row with nodeAGUID X and nodeBGUID Y is returned for X but not for
        // Y. The final ORDER BY sorts the combined rows, not just the second half. The four values
        // must follow the order of the placeholders: category and GUID, once for each half.
        rows =
            db.query(QStringLiteral(
                         "SELECT * FROM stateMachineLinks WHERE serverVisitCategoryId = ? AND type = 'Link' "
                         "AND nodeAGUID = ? "
                         "UNION "
                         "SELECT * FROM stateMachineLinks WHERE serverVisitCategoryId = ? AND type = "
                         "'SelfLink' AND nodeGUID = ? "
                         "ORDER BY name"),
                     {qlonglong(categoryId), nodeGUID, qlonglong(categoryId), nodeGUID});
    } else {
        // No node is given, so the GUID columns are not looked at and the category alone decides
        // which start links are returned.
        rows = db.query(
            QStringLiteral("SELECT * FROM stateMachineLinks WHERE serverVisitCategoryId = ? AND type = "
                           "'StartLink' ORDER BY name"),
            {qlonglong(categoryId)});
    }
    QList<StateMachineLink> links;
    links.reserve(rows.size());
    for (const auto& r : rows)
        links << StateMachineLink::fromMap(r);
    return links;
}

// The category is not part of the search, so a GUID present in several categories gives just one
// of its links.
QCoro::Task<std::optional<StateMachineLink>> StateMachineLinkDatabaseHandler::getByGUID(QString linkGUID) {
    return TableRows::first<StateMachineLink>(
        QStringLiteral("SELECT * FROM stateMachineLinks WHERE linkGUID = ? LIMIT 1"), {linkGUID});
}

// A link whose serverVisitCategoryId is NULL is never matched, because = is not true for NULL in
// SQL. Rows in prerequisiteLinks are not named here either; they carry a linkGUID but no category.
QCoro::Task<int> StateMachineLinkDatabaseHandler::deleteAllByCategoryId(qint64 categoryId) {
    auto task = [categoryId]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->execute(QStringLiteral("DELETE FROM stateMachineLinks WHERE serverVisitCategoryId = ?"),
                              {qlonglong(categoryId)});
    };
    return queue.enqueue(task);
}

// --- prerequisites ---

// whole rows: keys compared whole (a cut key could match another), shown nowhere
QCoro::Task<QList<LinkPrerequisite>>
LinkPrerequisiteDatabaseHandler::getAllPrerequisitesOfLink(QString linkGUID) {
    auto* db = co_await DatabaseHandler::database();
    // The column list is exactly what prerequisiteFrom() reads. There is no ORDER BY, so callers
    // must not rely on the order of the list.
    const auto rows =
        db->query(QStringLiteral("SELECT localId, serverId, linkGUID, prerequisiteLinkGUID FROM "
                                 "prerequisiteLinks WHERE linkGUID = ?"),
                  {linkGUID});
    QList<LinkPrerequisite> list;
    list.reserve(rows.size());
    for (const auto& r : rows)
        list << LinkPrerequisite::fromMap(r);
    co_return list;
}

// --- downloads ---

using catalogue::Column;
using catalogue::FieldKind;

// The wire columns take positions 0 to 3 and the local key _id has none. The names must match the
// table and the keys in nodeFrom(), or downloaded values will not reach the record.
const catalogue::Catalogue& StateMachineNode::catalogue() {
    static const catalogue::Catalogue c{
        QStringLiteral("ListStateMachineNodes"),
        1,
        4,
        QStringLiteral("stateMachineNodes"),
        {Column::localKey(QStringLiteral("_id")), Column::wire(QStringLiteral("serverId"), 0, FieldKind::Int),
         Column::wire(QStringLiteral("serverVisitCategoryId"), 1, FieldKind::Int),
         Column::wire(QStringLiteral("name"), 2, FieldKind::Text),
         Column::wire(QStringLiteral("nodeGUID"), 3, FieldKind::Text)},
        false,
        catalogue::EmptyObjects::Fails,
        catalogue::BadRow::Skips,
        {},
        {}};
    return c;
}

// The catalogue is a function-local static, so the reference handed to the download stays valid
// however long the coroutine is suspended.
QCoro::Task<> StateMachineNode::getFromServer() {
    co_await catalogue::download(catalogue(), WebServiceHelper::deviceId());
}

// Wire positions run from 0 to 17 without a gap, so a column inserted in the middle shifts the
// position of all those after it. The flag, the distance and the two coordinates have field kinds
// of their own, while linkFrom() reads them back as optional integers and reals.
const catalogue::Catalogue& StateMachineLink::catalogue() {
    static const catalogue::Catalogue c{
        QStringLiteral("ListStateMachineLink"),
        3,
        18,
        QStringLiteral("stateMachineLinks"),
        {Column::localKey(QStringLiteral("_id")), Column::wire(QStringLiteral("serverId"), 0, FieldKind::Int),
         Column::wire(QStringLiteral("serverVisitCategoryId"), 1, FieldKind::Int),
         Column::wire(QStringLiteral("type"), 2, FieldKind::Text),
         Column::wire(QStringLiteral("name"), 3, FieldKind::Text),
         Column::wire(QStringLiteral("nodeGUID"), 4, FieldKind::Text),
         Column::wire(QStringLiteral("nodeAGUID"), 5, FieldKind::Text),
         Column::wire(QStringLiteral("nodeBGUID"), 6, FieldKind::Text),
         Column::wire(QStringLiteral("linkGUID"), 7, FieldKind::Text),
         Column::wire(QStringLiteral("actionType"), 8, FieldKind::Text),
         Column::wire(QStringLiteral("mustBeNearCustomer"), 9, FieldKind::FlagNotFalse),
         Column::wire(QStringLiteral("maxDistanceFromCustomer"), 10, FieldKind::IntOrMinusOne),
         Column::wire(QStringLiteral("maxLatitude"), 11, FieldKind::RealEmptyZero),
         Column::wire(QStringLiteral("maxLongitude"), 12, FieldKind::RealEmptyZero),
         Column::wire(QStringLiteral("nearWhat"), 13, FieldKind::Text),
         Column::wire(QStringLiteral("apk"), 14, FieldKind::Text),
         Column::wire(QStringLiteral("webpage"), 15, FieldKind::Text),
         Column::wire(QStringLiteral("groupName"), 16, FieldKind::Text),
         Column::wire(QStringLiteral("restrictionType"), 17, FieldKind::Text)},
        false,
        catalogue::EmptyObjects::Fails,
        catalogue::BadRow::Skips,
        {},
        {}};
    return c;
}

QCoro::Task<> StateMachineLink::getFromServer() {
    co_await catalogue::download(catalogue(), WebServiceHelper::deviceId());
}

// The key column is called localId here, not _id as in the other two tables. A bad row is set to
// Stops, where nodes and links use Skips, so one faulty prerequisite is not treated like one
// faulty link.
const catalogue::Catalogue& LinkPrerequisite::catalogue() {
    static const catalogue::Catalogue c{
        QStringLiteral("ListLinkPrerequisite"),
        1,
        3,
        QStringLiteral("prerequisiteLinks"),
        {Column::localKey(QStringLiteral("localId")),
         Column::wire(QStringLiteral("serverId"), 0, FieldKind::Int),
         Column::wire(QStringLiteral("linkGUID"), 1, FieldKind::Text),
         Column::wire(QStringLiteral("prerequisiteLinkGUID"), 2, FieldKind::Text)},
        false,
        catalogue::EmptyObjects::Fails,
        catalogue::BadRow::Stops,
        {},
        {}};
    return c;
}

QCoro::Task<> LinkPrerequisite::getFromServer() {
    co_await catalogue::download(catalogue(), WebServiceHelper::deviceId());
}
