#pragma once
#include "records/catalogue_download.h"
#include "records/table_handler.h"
#include "store/database_queue.h"
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

// Invoices and open receivables of the customers in the agenda; their rows serve the SQL that
// the server defines for forms. Dates and other texts are kept as the server sends them.
struct InvoiceHeader {
    qint64 localId = 0;
    qint64 invoiceHeaderId = 0;
    QString date;
    QString number;
    QString customerCode;
    QString customerName;
    QString deliveryCityCode;
    QString deliveryStateCode;
    QString deliveryCountryCode;
    QString deliveryAddress;
    QString deliveryCityName;
    QString deliveryStateName;
    QString deliveryCountryName;
    QString customerPhones;
    QString contactNames;
    QString contactPhones;
    QString contactMails;
    double subTotal = 0;
    double discountValue = 0;
    double taxes = 0;
    double total = 0;
    QString paymentDueDate;
    QString deliveryDate;
    QString paymentTermName;
    QString moneyUnitCode;
    QString moneyUnitName;
    QString comments;
    qint64 paymentTermId = 0;
    QString vendorCode;
    std::optional<QString> cancelled;

    sql::ColumnValues toMap() const;
    static InvoiceHeader fromMap(const sql::Row& row);
    static InvoiceHeader fromMap(const sql::ColumnValues& map);
    // Replaces the table with the server's catalogue.
    static QCoro::Task<> getFromServer();
    static const catalogue::Catalogue& catalogue();
};

struct InvoiceDetail {
    qint64 localId = 0;
    qint64 invoiceHeaderId = 0;
    qint64 invoiceDetailId = 0;
    qint64 productId = 0;
    QString productCode;
    QString productDescription;
    qint64 quantity = 0;
    double price = 0;
    double subtotalDetail = 0;
    double discount = 0;
    double endPrice = 0;
    qint64 lineNumber = 0;

    sql::ColumnValues toMap() const;
    static InvoiceDetail fromMap(const sql::Row& row);
    static InvoiceDetail fromMap(const sql::ColumnValues& map);
    // Replaces the table with the server's catalogue.
    static QCoro::Task<> getFromServer();
    static const catalogue::Catalogue& catalogue();
};

struct AccountsReceivable {
    qint64 localId = 0;
    qint64 serverId = 0;
    qint64 customerId = 0;
    double amount = 0;
    QString dueDate;
    QString invoiceCod;
    QString code;
    QString description;
    qint64 moneyUnitId = 0;
    QString tieneCobros;
    QString invoiceDate;
    qint64 invoiceId = 0;
    double invoiceTotal = 0;

    sql::ColumnValues toMap() const;
    static AccountsReceivable fromMap(const sql::Row& row);
    // Replaces the table with the server's catalogue.
    static QCoro::Task<> getFromServer();
    static const catalogue::Catalogue& catalogue();
};

// Header and line handlers are keyed by the server's id (invoiceHeaderId, invoiceDetailId).
class InvoiceHeaderDatabaseHandler : public TableHandler<InvoiceHeaderDatabaseHandler, InvoiceHeader> {
public:
    static inline const QString table = QStringLiteral("invoiceHeaders");
    static const TableDescription& description();
    // A fresh localId from the database; a failing insert is printed and gives -1.
    QCoro::Task<qint64> add(InvoiceHeader record);
    QCoro::Task<int> update(InvoiceHeader record);
    using TableHandler::getById, TableHandler::bulkInsert, TableHandler::deleteAll, TableHandler::getCount;
};

class InvoiceDetailDatabaseHandler : public TableHandler<InvoiceDetailDatabaseHandler, InvoiceDetail> {
public:
    static inline const QString table = QStringLiteral("invoiceDetails");
    static const TableDescription& description();
    QCoro::Task<qint64> add(InvoiceDetail record);
    QCoro::Task<int> update(InvoiceDetail record);
    using TableHandler::getById, TableHandler::bulkInsert, TableHandler::deleteAll, TableHandler::getCount;
};

class AccountsReceivableDatabaseHandler
    : public TableHandler<AccountsReceivableDatabaseHandler, AccountsReceivable> {
public:
    using TableHandler::bulkInsert, TableHandler::deleteAll, TableHandler::getCount;
};
