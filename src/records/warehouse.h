#pragma once
#include "records/catalogue_download.h"
#include "records/table_handler.h"
#include "store/database_queue.h"
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

// Small catalogues that order and collection forms choose from. Choice fields preselect the
// first row of getAll, so the defaults come first.
struct Warehouse {
    qint64 localId = 0;
    qint64 serverId = 0;
    QString code;
    QString name;
    qint64 isDefault = 0;

    sql::ColumnValues toMap() const;
    static Warehouse fromMap(const sql::Row& row);
    // Replaces the table with the server's catalogue.
    static QCoro::Task<> getFromServer();
    static const catalogue::Catalogue& catalogue();
};

struct MoneyUnit {
    qint64 localId = 0;
    qint64 serverId = 0;
    QString name;
    qint64 isDefault = 0;

    sql::ColumnValues toMap() const;
    static MoneyUnit fromMap(const sql::Row& row);
    // Replaces the table with the server's catalogue.
    static QCoro::Task<> getFromServer();
    static const catalogue::Catalogue& catalogue();
};

struct Bank {
    qint64 localId = 0;
    qint64 serverId = 0;
    QString name;

    sql::ColumnValues toMap() const;
    static Bank fromMap(const sql::Row& row);
    // Replaces the table with the server's catalogue.
    static QCoro::Task<> getFromServer();
    static const catalogue::Catalogue& catalogue();
};

struct PaymentChannel {
    qint64 localId = 0;
    qint64 serverId = 0;
    QString name;
    bool requiresBankName = false;
    bool requiresAccountNumber = false;
    bool requiresDocumentDate = false;
    bool requiresDocumentNumber = false;

    sql::ColumnValues toMap() const;
    static PaymentChannel fromMap(const sql::Row& row);
    // Replaces the table with the server's catalogue.
    static QCoro::Task<> getFromServer();
    static const catalogue::Catalogue& catalogue();
};

// Each catalogue's handler: the usual bulkInsert, deleteAll, getAll and getCount.
class WarehouseDatabaseHandler : public TableHandler<WarehouseDatabaseHandler, Warehouse> {
public:
    // getAll: the default warehouses first, then by name.
    static const TableDescription& description();
    using TableHandler::bulkInsert, TableHandler::deleteAll, TableHandler::getAll, TableHandler::getCount;
    using TableHandler::getAllHeads;
};

class MoneyUnitDatabaseHandler : public TableHandler<MoneyUnitDatabaseHandler, MoneyUnit> {
public:
    // getAll: the default units first, then by name.
    static const TableDescription& description();
    using TableHandler::bulkInsert, TableHandler::deleteAll, TableHandler::getAll, TableHandler::getCount;
    using TableHandler::getAllHeads;
};

class BankDatabaseHandler : public TableHandler<BankDatabaseHandler, Bank> {
public:
    // getAll: by name.
    static const TableDescription& description();
    using TableHandler::bulkInsert, TableHandler::deleteAll, TableHandler::getAll, TableHandler::getCount;
    using TableHandler::getAllHeads;
};

class PaymentChannelDatabaseHandler : public TableHandler<PaymentChannelDatabaseHandler, PaymentChannel> {
public:
    using TableHandler::bulkInsert, TableHandler::deleteAll, TableHandler::getAll, TableHandler::getCount;
    using TableHandler::getAllHeads;
};
