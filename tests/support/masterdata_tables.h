#pragma once
// The master-data tables, created where the database does not have them yet, so that tests of
// the record handlers run against a real database file whatever the state of the schema.
#include "store/database_handler.h"
#include "support/test_util.h"

inline sql::Database* openMasterDataDatabase() {
    auto* db = runTask(DatabaseHandler::database());
    static const char* const statements[] = {
        "CREATE TABLE IF NOT EXISTS pointsOfSales (_id INTEGER PRIMARY KEY, serverId INTEGER, PointOfSalesCode TEXT, "
        "PointOfSalesName TEXT, Neighborhood TEXT, Address TEXT, City TEXT, Phone1 TEXT, Phone2 TEXT, Phone3 TEXT, "
        "Latitude TEXT, Longitude TEXT, PointOfSaleTypeName TEXT, customerId INTEGER, CustomerCode TEXT, "
        "CustomerName TEXT, CustomerDescription TEXT, DocumentType TEXT, DocID TEXT, PriceListHeaderId INTEGER, "
        "DefaultPaymentTermId INTEGER, website TEXT, customerStatusName TEXT, DefaultPaymentTermName TEXT, "
        "PriceListName TEXT, bonifica INTEGER, discountsPerCategory INTEGER, taxFree INTEGER)",
        "CREATE INDEX IF NOT EXISTS pointsOfSales_index ON pointsOfSales (serverId)",
        "CREATE TABLE IF NOT EXISTS products (_id INTEGER PRIMARY KEY, serverId INTEGER, Code TEXT, Name TEXT, "
        "ProductCategoryName TEXT, ProductTypeName TEXT, ProductGroupName TEXT, ProductUnitName TEXT, "
        "ProductLineName TEXT, tax REAL, MustBeCheckedInExhibition INTEGER, IsProductOfTheCompetition INTEGER, "
        "CompetitionCompanyId INTEGER, SimilId INTEGER, productCategoryId INTEGER, tax1 REAL, tax2 REAL, tax3 REAL, "
        "tax4 REAL)",
        "CREATE TABLE IF NOT EXISTS visitCategories (_id INTEGER PRIMARY KEY, serverId INTEGER, name TEXT, active "
        "INTEGER)",
        "CREATE TABLE IF NOT EXISTS productUnits (_id INTEGER PRIMARY KEY, defaultUnit INTEGER, productId INTEGER, "
        "productUnitId INTEGER, unitConversion INTEGER, priceConversion REAL, unitName TEXT)",
        "CREATE TABLE IF NOT EXISTS stateMachineLinks (_id INTEGER PRIMARY KEY, serverId INTEGER, "
        "serverVisitCategoryId INTEGER, type TEXT, name TEXT, nodeGUID TEXT, nodeAGUID TEXT, nodeBGUID TEXT, "
        "linkGUID TEXT, actionType TEXT, mustBeNearCustomer INTEGER, maxDistanceFromCustomer INTEGER, maxLatitude "
        "REAL, maxLongitude REAL, nearWhat TEXT, apk TEXT, webpage TEXT, groupName TEXT, restrictionType TEXT)",
        "CREATE TABLE IF NOT EXISTS stateMachineNodes (_id INTEGER PRIMARY KEY, serverId INTEGER, "
        "serverVisitCategoryId INTEGER, name TEXT, nodeGUID TEXT)",
        "CREATE TABLE IF NOT EXISTS prerequisiteLinks (localId INTEGER, serverId INTEGER PRIMARY KEY, linkGUID TEXT, "
        "prerequisiteLinkGUID TEXT)",
        "CREATE TABLE IF NOT EXISTS attendanceStateMachine (localId INTEGER PRIMARY KEY, serverId INTEGER, name TEXT, "
        "available INTEGER, defaultStatus INTEGER, nextattendancestatus INTEGER, fromIdAttendanceStatusId INTEGER)",
        "CREATE TABLE IF NOT EXISTS warehouses (localId INTEGER PRIMARY KEY, serverId INTEGER, code TEXT, name TEXT, "
        "isDefault INTEGER)",
        "CREATE TABLE IF NOT EXISTS moneyunits (localId INTEGER PRIMARY KEY, serverId INTEGER, name TEXT, isDefault "
        "INTEGER)",
        "CREATE TABLE IF NOT EXISTS attendanceStatus (localId INTEGER PRIMARY KEY, serverId INTEGER, name TEXT, "
        "available INTEGER, defaultStatus INTEGER)",
        "CREATE TABLE IF NOT EXISTS dataSources (_id INTEGER PRIMARY KEY, serverId INTEGER, dataSourceName TEXT, "
        "tableName TEXT, referencesPelmoTable INT, columnNames TEXT)",
        "CREATE TABLE IF NOT EXISTS mobileActions (localId INTEGER PRIMARY KEY, serverId INTEGER, description TEXT, "
        "originalFormId INTEGER, whenCondition TEXT, orden INTEGER, propertyThatTriggers TEXT, type TEXT, "
        "propertyToUpdate TEXT, sqlStatement TEXT, errorMessage TEXT, remoteEmail TEXT, tableName TEXT, showMessage "
        "TEXT, tableNameToRefresh TEXT, xml TEXT, token TEXT, whenUpdate TEXT)",
        "CREATE TABLE IF NOT EXISTS prices (localId INTEGER PRIMARY KEY, priceListHeaderId INTEGER, name TEXT, "
        "startDate TEXT, endDate TEXT, priceListDetailId INTEGER, moneyUnitId INTEGER, productId INTEGER, price TEXT, "
        "productName TEXT, minPrice REAL, maxPrice REAL, discountMax REAL, priceListCode TEXT)",
        "CREATE TABLE IF NOT EXISTS invoiceHeaders (localId INTEGER PRIMARY KEY, invoiceHeaderId INTEGER, date TEXT, "
        "number TEXT, customerCode TEXT, customerName TEXT, deliveryCityCode TEXT, deliveryStateCode TEXT, "
        "deliveryCountryCode TEXT, deliveryAddress TEXT, deliveryCityName TEXT, deliveryStateName TEXT, "
        "deliveryCountryName TEXT, customerPhones TEXT, contactNames TEXT, contactPhones TEXT, contactMails TEXT, "
        "subTotal REAL, discountValue REAL, taxes REAL, total REAL, paymentDueDate TEXT, deliveryDate TEXT, "
        "paymentTermName TEXT, moneyUnitCode TEXT, moneyUnitName TEXT, comments TEXT, paymentTermId INTEGER, "
        "vendorCode TEXT, cancelled INTEGER)",
        "CREATE TABLE IF NOT EXISTS invoiceDetails (localId INTEGER PRIMARY KEY, invoiceHeaderId INTEGER, "
        "invoiceDetailId INTEGER, productId INTEGER, productCode TEXT, productDescription TEXT, quantity INTEGER, "
        "price REAL, subtotalDetail REAL, discount REAL, endPrice REAL, lineNumber INTEGER)",
        "CREATE TABLE IF NOT EXISTS accountsReceivable (localId INTEGER PRIMARY KEY, serverId INTEGER, customerId "
        "INTEGER, amount REAL, dueDate TEXT, invoiceCod TEXT, code TEXT, description TEXT, moneyUnitId INTEGER, "
        "tieneCobros TEXT, invoiceDate TEXT, invoiceId INTEGER, invoiceTotal REAL)",
        "CREATE TABLE IF NOT EXISTS paymentChannels (localId INTEGER PRIMARY KEY, serverId INTEGER, name TEXT, "
        "requiresBankName INTEGER, requiresAccountNumber INTEGER, requiresDocumentDate INTEGER, "
        "requiresDocumentNumber INTEGER)",
        "CREATE TABLE IF NOT EXISTS banks (localId INTEGER PRIMARY KEY, serverId INTEGER, name TEXT)",
        "CREATE TABLE IF NOT EXISTS people (_id INTEGER PRIMARY KEY, serverId INTEGER, name TEXT, jobTitle TEXT, "
        "cellPhone TEXT, fixedPhone TEXT, email TEXT, GCM_DeviceID TEXT, favorite INTEGER, personName TEXT, imageURL "
        "TEXT)",
        "CREATE TABLE IF NOT EXISTS visits (localId INTEGER, serverId INTEGER PRIMARY KEY, startScheduled TEXT, "
        "endScheduled TEXT, categoryId INTEGER, description TEXT, posId INTEGER, personId INTEGER, latitude REAL, "
        "longitude REAL, isSending INTEGER, pendingToSend INTEGER, orden INTEGER, nodeGUID TEXT, nodeName TEXT, "
        "showInfo TEXT, passInfo TEXT, fillInfo TEXT, ongoing INTEGER, version INTEGER, syncStatus INTEGER DEFAULT 0, "
        "createdOffline INTEGER DEFAULT 0)",
    };
    for (const char* s : statements)
        db->exec(QString::fromLatin1(s));
    return db;
}
