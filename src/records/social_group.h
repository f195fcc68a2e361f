#pragma once
#include "records/catalogue_download.h"
#include "records/table_handler.h"
#include "store/database_queue.h"
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

// One social group of the company (table socialGroups). Every field may be absent.
struct SocialGroup {
    std::optional<qint64> _id;
    std::optional<qint64> serverId;
    std::optional<QString> name;
    std::optional<qint64> belongsToGroup;             // 1: the logged-in user belongs to it
    std::optional<qint64> includeAllUsersFromCompany; // 1: every user of the company

    sql::ColumnValues toMap() const;
    static SocialGroup fromMap(const sql::Row& row);

    // Replaces the socialGroups table with the server's list ("ListSocialGroups").
    static QCoro::Task<> getFromServer();
    static const catalogue::Catalogue& catalogue();
};

class SocialGroupsDatabaseHandler : public TableHandler<SocialGroupsDatabaseHandler, SocialGroup> {
public:
    // One batch of INSERT OR REPLACE, _id left to SQLite; a failing row is left out.
    using TableHandler::bulkInsert;
    using TableHandler::deleteAll, TableHandler::getAll;
    // The groups with includeAllUsersFromCompany = 0 (a NULL there is left out too).
    QCoro::Task<QList<SocialGroup>> getAllExcludingGroupsThatHaveAllUsers();
    // Every group, the company-wide ones first, then by name.
    QCoro::Task<QList<SocialGroup>> getAllIncludingSocialGroupsThatIncludeAllUsersFromCompany();
    // One of the two lists with every text cut to its first `chars` characters, for showing.
    static QCoro::Task<QList<SocialGroup>> getHeads(bool includeAllUsersFromCompany, qsizetype chars);
    using TableHandler::getAllHeads;
    using TableHandler::getCount;
};
