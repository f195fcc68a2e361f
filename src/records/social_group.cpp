#include "records/social_group.h"

#include "records/column_map.h"
#include "records/table_batch.h"
#include "store/database_handler.h"
#include "store/user.h"

using catalogue::Column;
using catalogue::FieldKind;

namespace {
const QString table = QStringLiteral("socialGroups");
const QStringList columns{"_id", "serverId", "name", "belongsToGroup", "includeAllUsersFromCompany"};

QCoro::Task<QList<SocialGroup>> select(QString sqlText) {
    sql::Database* db = co_await DatabaseHandler::database();
    QList<SocialGroup> out;
    for (const sql::Row& row : db->query(sqlText))
        out << SocialGroup::fromMap(row);
    co_return out;
}
} // namespace

SocialGroup SocialGroup::fromMap(const sql::Row& row) {
    const ColumnMap m(row);
    SocialGroup g;
    g._id = m.optInteger(QStringLiteral("_id"));
    g.serverId = m.optInteger(QStringLiteral("serverId"));
    g.name = m.optText(QStringLiteral("name"));
    g.belongsToGroup = m.optInteger(QStringLiteral("belongsToGroup"));
    g.includeAllUsersFromCompany = m.optInteger(QStringLiteral("includeAllUsersFromCompany"));
    return g;
}

const catalogue::Catalogue& SocialGroup::catalogue() {
    static const catalogue::Catalogue c{
        QStringLiteral("ListSocialGroups"),
        2,
        4,
        table,
        {Column::databaseKey(QStringLiteral("_id")), Column::wire(QStringLiteral("serverId"), 0, FieldKind::Int),
         Column::wire(QStringLiteral("name"), 1, FieldKind::Text),
         Column::wire(QStringLiteral("belongsToGroup"), 2, FieldKind::Int),
         Column::wire(QStringLiteral("includeAllUsersFromCompany"), 3, FieldKind::FlagTrue)},
        false,
        catalogue::EmptyObjects::Fails,
        catalogue::BadRow::Skips,
        {},
        {}};
    return c;
}

QCoro::Task<> SocialGroup::getFromServer() {
    co_await catalogue::download(catalogue(), User::deviceId.value_or(QString()));
}

QCoro::Task<> SocialGroupsDatabaseHandler::bulkInsert(QList<SocialGroup> groups) {
    auto insert = [groups = std::move(groups)]() -> QCoro::Task<> {
        sql::Database* db = co_await DatabaseHandler::database();
        catalogue::Rows rows(int(columns.size()));
        rows.reserve(groups.size());
        auto add = [&](const auto& v) { rows.appendVariant(v ? QVariant::fromValue(*v) : QVariant()); };
        for (const SocialGroup& g : groups) {
            rows.append(catalogue::Value::null()); // _id: numbered by SQLite
            add(g.serverId);
            add(g.name);
            add(g.belongsToGroup);
            add(g.includeAllUsersFromCompany);
        }
        db->transaction([&] { catalogue::writeRows(*db, table, columns, rows, catalogue::BadRow::Skips); });
    };
    return queue.enqueue(insert);
}

QCoro::Task<int> SocialGroupsDatabaseHandler::deleteAll() {
    return queue.enqueue([]() -> QCoro::Task<int> {
        sql::Database* db = co_await DatabaseHandler::database();
        co_return db->execute(QStringLiteral("DELETE FROM socialGroups"));
    });
}

QCoro::Task<QList<SocialGroup>> SocialGroupsDatabaseHandler::getAll() {
    return select(QStringLiteral("SELECT * FROM socialGroups"));
}

QCoro::Task<QList<SocialGroup>> SocialGroupsDatabaseHandler::getAllExcludingGroupsThatHaveAllUsers() {
    return select(QStringLiteral("SELECT * FROM socialGroups WHERE includeAllUsersFromCompany = 0"));
}

QCoro::Task<QList<SocialGroup>> SocialGroupsDatabaseHandler::getAllIncludingSocialGroupsThatIncludeAllUsersFromCompany() {
    return select(QStringLiteral("SELECT * FROM socialGroups ORDER BY includeAllUsersFromCompany DESC, name"));
}

QCoro::Task<int> SocialGroupsDatabaseHandler::getCount() {
    sql::Database* db = co_await DatabaseHandler::database();
    co_return int(TableBatch::firstInteger(*db, QStringLiteral("SELECT COUNT(*) FROM socialGroups")));
}
