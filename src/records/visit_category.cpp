/*
 * Stores visit categories in the visitCategories table, reads the active ones back sorted by name,
 * and describes how the server's list fills that table. Rows and column maps become records
 * through one shared reader, and toMap turns a record back into columns. Writes run as tasks on
 * the handler's queue, while the two list reads go to TableRows directly and are sorted in memory
 * afterwards.
 */
#include "records/visit_category.h"

#include "net/webservice_helper.h"
#include "records/catalogue_download.h"
#include "records/column_map.h"
#include "store/database_handler.h"

#include <algorithm>

namespace {
template <typename Map> VisitCategory categoryFrom(const Map& m) {
    const ColumnMap c(m);
    VisitCategory v;
    v._id = c.integer(QStringLiteral("_id"));
    v.serverId = c.integer(QStringLiteral("serverId"));
    v.name = c.text(QStringLiteral("name"));
    // Only a stored 1 reads as active: 0 and 2 both give false, and toMap would then write either
    // back as 0.
    v.active = c.integer(QStringLiteral("active")) == 1;
    return v;
}
} // namespace

sql::ColumnValues VisitCategory::toMap() const {
    return {{QStringLiteral("_id"), qlonglong(_id)},
            {QStringLiteral("serverId"), qlonglong(serverId)},
            {QStringLiteral("name"), name},
            {QStringLiteral("active"), qlonglong(active ? 1 : 0)}};
}
VisitCategory VisitCategory::fromMap(const sql::Row& row) {
    return categoryFrom(row);
}
VisitCategory VisitCategory::fromMap(const sql::ColumnValues& map) {
    return categoryFrom(map);
}

QCoro::Task<qint64> VisitCategoryDatabaseHandler::add(VisitCategory category) {
    auto task = [category]() mutable -> QCoro::Task<qint64> {
        auto* db = co_await DatabaseHandler::database();
        // Picked inside the queued task with no await before the insert, so another coroutine on
        // this thread cannot take the same id in between. The caller's own record keeps its old
        // _id, since only the captured copy changes.
        category._id = DatabaseHandler::nextId(*db, table, QStringLiteral("_id"), 1);
        co_return db->insert(table, category.toMap());
    };
    return queue.enqueue(task);
}

QCoro::Task<int> VisitCategoryDatabaseHandler::update(VisitCategory category) {
    auto task = [category]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        // The row is found by serverId but the whole map is written, _id included, so the record
        // must carry the row's own _id.
        co_return db->update(table, category.toMap(), QStringLiteral("serverId = ?"),
                             {qlonglong(category.serverId)});
    };
    return queue.enqueue(task);
}

QCoro::Task<int> VisitCategoryDatabaseHandler::deleteByCategoryServerId(qint64 serverId) {
    auto task = [serverId]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->execute(QStringLiteral("DELETE FROM visitCategories WHERE serverId = ?"),
                              {qlonglong(serverId)});
    };
    return queue.enqueue(task);
}

namespace {
const QString activeCategories = QStringLiteral("WHERE active = 1 ORDER BY name");

// The list shows names in UTF-16 order, whatever order the database gave.
QList<VisitCategory> byName(QList<VisitCategory> list) {
    // QString compares code units, so "Zoo" sorts before "apple"; equal names keep the order they
    // arrived in.
    std::stable_sort(list.begin(), list.end(),
                     [](const VisitCategory& a, const VisitCategory& b) { return a.name < b.name; });
    return list;
}
} // namespace

QCoro::Task<QList<VisitCategory>> VisitCategoryDatabaseHandler::getAllActive() {
    QList<VisitCategory> list = co_await TableRows::select<VisitCategory>(
        QStringLiteral("SELECT * FROM visitCategories ") + activeCategories);
    co_return byName(std::move(list));
}

QCoro::Task<QList<VisitCategory>> VisitCategoryDatabaseHandler::getActiveHeads(qsizetype chars) {
    // In the table's order: byName orders them as the list shows them.
    QList<VisitCategory> list = co_await TableRows::orderedHeads<VisitCategory>(
        table, QStringLiteral("WHERE active = 1"), {}, QString(), chars);
    // Names are already cut here: with chars = 3, "Norway" and "North" both compare as "Nor" and
    // stay in table order.
    co_return byName(std::move(list));
}

// --- downloads ---

using catalogue::Column;
using catalogue::FieldKind;

const catalogue::Catalogue& VisitCategory::catalogue() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The wire columns take positions 0 to 2; _id has none, being the local key.
    static const catalogue::Catalogue c{
        QStringLiteral("ListVisitCategories"),
        1,
        3,
        QStringLiteral("visitCategories"),
        {Column::localKey(QStringLiteral("_id")), Column::wire(QStringLiteral("serverId"), 0, FieldKind::Int),
         Column::wire(QStringLiteral("name"), 1, FieldKind::Text),
         Column::wire(QStringLiteral("active"), 2, FieldKind::FlagTrueAnyCase)},
        false,
        catalogue::EmptyObjects::Fails,
        catalogue::BadRow::Skips,
        {},
        {}};
    return c;
}

QCoro::Task<> VisitCategory::getFromServer() {
    co_await catalogue::download(catalogue(), WebServiceHelper::deviceId());
}
