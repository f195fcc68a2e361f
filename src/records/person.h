#pragma once
#include "records/catalogue_download.h"
#include "records/table_handler.h"
#include "store/database_queue.h"
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

// One person of the company directory (table people). Every field may be absent.
struct Person {
    std::optional<qint64> _id;
    std::optional<qint64> serverId;
    std::optional<QString> name;
    std::optional<QString> jobTitle;
    std::optional<QString> cellPhone;
    std::optional<QString> fixedPhone;
    std::optional<QString> email;
    std::optional<QString> GCM_DeviceID;
    std::optional<qint64> favorite;
    std::optional<QString> personName; // the person's number (forms call it personNumber)
    std::optional<QString> imageURL;

    sql::ColumnValues toMap() const;
    static Person fromMap(const sql::Row& row);

    // Replaces the people table with the server's directory ("GetPeople"). Raises on failure; the
    // table keeps its rows then.
    static QCoro::Task<> getFromServer();
    // The download's description: 9 fields a record, key left to the database, bad rows skipped.
    static const catalogue::Catalogue& catalogue();

    // The file of the person's cached picture (its directory made when missing); "" on any error.
    static QString personFileName(qint64 id);
};

class PersonDatabaseHandler : public TableHandler<PersonDatabaseHandler, Person> {
public:
    // One batch of INSERT OR REPLACE, _id left to SQLite; a failing row is left out.
    using TableHandler::bulkInsert;
    using TableHandler::deleteAll, TableHandler::getById, TableHandler::getAll, TableHandler::getCount;
    using TableHandler::getAllHeads;
};
