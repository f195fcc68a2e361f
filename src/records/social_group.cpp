/*
 * Maps social groups to and from the socialGroups table, describes their download and lists them.
 * The column names appear in toMap(), fromMap() and catalogue(), so a renamed column must change
 * in all three. The list queries come in whole and shortened forms that share their filter and
 * must keep the same order.
 */
#include "records/social_group.h"

#include "records/column_map.h"
#include "store/user.h"

using catalogue::Column;
using catalogue::FieldKind;

namespace {
const QString table = QStringLiteral("socialGroups");
} // namespace

// Absent fields keep their key in the result, so the set of columns is the same for every group.
sql::ColumnValues SocialGroup::toMap() const {
    return {{QStringLiteral("_id"), orNull(_id)},
            {QStringLiteral("serverId"), orNull(serverId)},
            {QStringLiteral("name"), orNull(name)},
            {QStringLiteral("belongsToGroup"), orNull(belongsToGroup)},
            {QStringLiteral("includeAllUsersFromCompany"), orNull(includeAllUsersFromCompany)}};
}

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

// Built on the first call and kept until the program ends. It copies the global table above, so it
// must not be called while globals are still being initialised.
const catalogue::Catalogue& SocialGroup::catalogue() {
    static const catalogue::Catalogue c{
        QStringLiteral("ListSocialGroups"),
        2,
        4,
        table,
        {Column::databaseKey(QStringLiteral("_id")),
         Column::wire(QStringLiteral("serverId"), 0, FieldKind::Int),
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

// An unset device id is passed on as a null QString rather than stopping the download.
QCoro::Task<> SocialGroup::getFromServer() {
    co_await catalogue::download(catalogue(), User::deviceId.value_or(QString()));
}

namespace {
const QString partialGroups = QStringLiteral("WHERE includeAllUsersFromCompany = 0");
// Descending order puts 1 before 0, and NULL last, since SQLite ranks NULL below any number.
const QString everyGroup = QStringLiteral("ORDER BY includeAllUsersFromCompany DESC, name");
} // namespace

QCoro::Task<QList<SocialGroup>> SocialGroupsDatabaseHandler::getAllExcludingGroupsThatHaveAllUsers() {
    return TableRows::select<SocialGroup>(QStringLiteral("SELECT * FROM socialGroups ") + partialGroups);
}

QCoro::Task<QList<SocialGroup>>
SocialGroupsDatabaseHandler::getAllIncludingSocialGroupsThatIncludeAllUsersFromCompany() {
    return TableRows::select<SocialGroup>(QStringLiteral("SELECT * FROM socialGroups ") + everyGroup);
}

// orderedHeads takes the order without the ORDER BY words, so everyGroup cannot be reused and its
// columns are spelled out again; change both together. The filtered list passes no order, as its
// whole read has none either.
QCoro::Task<QList<SocialGroup>> SocialGroupsDatabaseHandler::getHeads(bool includeAllUsersFromCompany,
                                                                      qsizetype chars) {
    // The same rows and order as the whole reads above, the order decided by the heads.
    return includeAllUsersFromCompany
               ? TableRows::orderedHeads<SocialGroup>(QStringLiteral("socialGroups"), QString(), {},
                                                      QStringLiteral("includeAllUsersFromCompany DESC, name"),
                                                      chars)
               : TableRows::orderedHeads<SocialGroup>(QStringLiteral("socialGroups"), partialGroups, {},
                                                      QString(), chars);
}
