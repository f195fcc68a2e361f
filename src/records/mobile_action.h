#pragma once
#include "records/catalogue_download.h"
#include "records/table_handler.h"
#include "store/database_queue.h"
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

// A rule the server attaches to a form: on one of the form's events it runs local SQL, sets a
// field, shows a message, reloads a table field or sends records.
struct MobileAction {
    qint64 localId = 0;
    qint64 serverId = 0;
    QString description;
    qint64 originalFormId = 0;
    QString whenCondition;
    qint64 orden = 0;
    QString propertyThatTriggers;
    QString type;
    QString propertyToUpdate;
    QString sqlStatement;
    QString errorMessage;
    QString remoteEmail;
    QString tableName;
    QString showMessage;
    QString tableNameToRefresh;
    QString xml;
    QString token;
    QString whenUpdate;

    sql::ColumnValues toMap() const;
    static MobileAction fromMap(const sql::Row& row);
    static MobileAction fromMap(const sql::ColumnValues& map);
    // Replaces the table with the server's catalogue.
    static QCoro::Task<> getFromServer();
    static const catalogue::Catalogue& catalogue();
};

class MobileActionDatabaseHandler : public TableHandler<MobileActionDatabaseHandler, MobileAction> {
public:
    static inline const QString table = QStringLiteral("mobileActions");

    // Stored with localId = largest localId + 1, whatever the record carries.
    QCoro::Task<qint64> add(MobileAction action);
    // Insert-or-replace with the records' own localId; a failing row is left out.
    using TableHandler::bulkInsert;
    // Every column, localId included, to the rows with the action's serverId.
    QCoro::Task<int> update(MobileAction action);
    QCoro::Task<int> delete_(qint64 serverId);
    using TableHandler::deleteAll, TableHandler::getById;
    // The rules of a form, by orden.
    static QCoro::Task<QList<MobileAction>> getByFormId(qint64 originalFormId);
    using TableHandler::getCount;
};
