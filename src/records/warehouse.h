#pragma once
#include "records/catalogue_download.h"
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

class WarehouseDatabaseHandler {
public:
    static inline const QString table = QStringLiteral("warehouses");
    QCoro::Task<> bulkInsert(QList<Warehouse> list);
    QCoro::Task<> deleteAll();
    // The default warehouses first, then by name.
    static QCoro::Task<QList<Warehouse>> getAll();
    static QCoro::Task<int> getCount();
    DatabaseQueue queue;
};

class MoneyUnitDatabaseHandler {
public:
    static inline const QString table = QStringLiteral("moneyunits");
    QCoro::Task<> bulkInsert(QList<MoneyUnit> list);
    QCoro::Task<> deleteAll();
    static QCoro::Task<QList<MoneyUnit>> getAll();
    static QCoro::Task<int> getCount();
    DatabaseQueue queue;
};

class BankDatabaseHandler {
public:
    static inline const QString table = QStringLiteral("banks");
    QCoro::Task<> bulkInsert(QList<Bank> list);
    QCoro::Task<> deleteAll();
    static QCoro::Task<QList<Bank>> getAll();
    static QCoro::Task<int> getCount();
    DatabaseQueue queue;
};

class PaymentChannelDatabaseHandler {
public:
    static inline const QString table = QStringLiteral("paymentChannels");
    QCoro::Task<> bulkInsert(QList<PaymentChannel> list);
    QCoro::Task<> deleteAll();
    static QCoro::Task<QList<PaymentChannel>> getAll();
    static QCoro::Task<int> getCount();
    DatabaseQueue queue;
};
