#include "store/schema.h"

#include "core/debug_log.h"
#include "store/settings_db_handler.h"

namespace {
struct FixedTable {
    const char* step;
    const char* table;
    const char* columns;
    const char* index; // nullptr: the table has no index
    const char* indexColumns;
};

// Names and spellings are an interface: server-written SQL and the console use them as they stand.
const FixedTable kTables[] = {
    {"onCreateForms", "forms",
     "_id INTEGER PRIMARY KEY, serverId INTEGER, formVersion INTEGER, formName TEXT, formDescription TEXT, "
     "formXML TEXT, published INTEGER, active INTEGER, hasTableField INTEGER, originalFormId INTEGER, "
     "canOpenMultipleIndependentForms INTEGER, canShare INTEGER",
     "forms_index", "serverId, originalFormId"},
    {"onCreateFormLinks", "formLinks",
     "_id INTEGER PRIMARY KEY, serverId INTEGER, originalFormId INTEGER, whoCanSeeForm INTEGER, "
     "socialGroupId INTEGER, personId INTEGER, howToShowForm INTEGER, attendanceStatusId INTEGER, "
     "visitCategoryId INTEGER, actionGUID TEXT, customerVisibility INTEGER, customerPOSTypeId INTEGER, "
     "customerPOSId INTEGER, active INTEGER",
     "formLinks_index", "serverId, originalFormId"},
    {"onCreatePeople", "people",
     "_id INTEGER PRIMARY KEY, serverId INTEGER, name TEXT, jobTitle TEXT, cellPhone TEXT, fixedPhone TEXT, "
     "email TEXT, GCM_DeviceID TEXT, favorite INTEGER, personName TEXT, imageURL TEXT",
     "people_index", "serverId"},
    {"onCreatePointOfSales", "pointsOfSales",
     "_id INTEGER PRIMARY KEY, serverId INTEGER, PointOfSalesCode TEXT, PointOfSalesName TEXT, Neighborhood "
     "TEXT, Address TEXT, City TEXT, Phone1 TEXT, Phone2 TEXT, Phone3 TEXT, Latitude TEXT, Longitude TEXT, "
     "PointOfSaleTypeName TEXT, customerId INTEGER, CustomerCode TEXT, CustomerName TEXT, "
     "CustomerDescription TEXT, DocumentType TEXT, DocID TEXT, PriceListHeaderId INTEGER, "
     "DefaultPaymentTermId INTEGER, website TEXT, customerStatusName TEXT, DefaultPaymentTermName TEXT, "
     "PriceListName TEXT, bonifica INTEGER, discountsPerCategory INTEGER, taxFree INTEGER",
     "pointsOfSales_index", "serverId"},
    {"onCreateProduct", "products",
     "_id INTEGER PRIMARY KEY, serverId INTEGER, Code TEXT, Name TEXT, ProductCategoryName TEXT, "
     "ProductTypeName TEXT, ProductGroupName TEXT, ProductUnitName TEXT, ProductLineName TEXT, tax REAL, "
     "MustBeCheckedInExhibition INTEGER, IsProductOfTheCompetition INTEGER, CompetitionCompanyId INTEGER, "
     "SimilId INTEGER, productCategoryId INTEGER, tax1 REAL, tax2 REAL, tax3 REAL, tax4 REAL",
     "products_index", "serverId"},
    {"onCreateSocialGroups", "socialGroups",
     "_id INTEGER PRIMARY KEY, serverId INTEGER, name TEXT, belongsToGroup INTEGER, "
     "includeAllUsersFromCompany INTEGER",
     "socialGroups_index", "serverId"},
    {"onCreateVisitCategories", "visitCategories",
     "_id INTEGER PRIMARY KEY, serverId INTEGER, name TEXT, active INTEGER", "visitCategories_index",
     "serverId"},
    {"onCreateProductUnits", "productUnits",
     "_id INTEGER PRIMARY KEY, defaultUnit INTEGER, productId INTEGER, productUnitId INTEGER, unitConversion "
     "INTEGER, priceConversion REAL, unitName TEXT",
     nullptr, nullptr},
    {"onCreateFormInstances", "formInstances",
     "localId INTEGER PRIMARY KEY AUTOINCREMENT, originalFormId INTEGER, formLinkId INTEGER, subFormFieldId "
     "TEXT, row INTEGER, formXML TEXT, pendingToSend INTEGER, latitude REAL, longitude REAL, filledDate "
     "TEXT, isSending INTEGER, uniqueId TEXT, visitId INTEGER, customerPOSId INTEGER, hasBeenSend INTEGER, "
     "isEditedForm INTEGER, editedFormInstanceId INTEGER, fromMockProvider TEXT, providerLoc TEXT, "
     "formLinkIdUsedToOpenTheForm INT, delay INTEGER",
     nullptr, nullptr},
    {"onCreateVisitChangeStatus", "visitChangeStatus",
     "localId INTEGER PRIMARY KEY, visitId INTEGER, personId INTEGER, changeDate TEXT, latitude REAL, "
     "longitude REAL, isSending INTEGER, pendingToSend INTEGER, linkGUID TEXT, linkName TEXT, uniqueID TEXT, "
     "timeMillis INTEGER",
     "visitChangeStatus_index", "visitId"},
    {"onCreateStateMachineLink", "stateMachineLinks",
     "_id INTEGER PRIMARY KEY, serverId INTEGER, serverVisitCategoryId INTEGER, type TEXT, name TEXT, "
     "nodeGUID TEXT, nodeAGUID TEXT, nodeBGUID TEXT, linkGUID TEXT, actionType TEXT, mustBeNearCustomer "
     "INTEGER, maxDistanceFromCustomer INTEGER, maxLatitude REAL, maxLongitude REAL, nearWhat TEXT, apk "
     "TEXT, webpage TEXT, groupName TEXT, restrictionType TEXT",
     "stateMachineLinks_index", "serverId"},
    {"onCreateStateMachineNode", "stateMachineNodes",
     "_id INTEGER PRIMARY KEY, serverId INTEGER, serverVisitCategoryId INTEGER, name TEXT, nodeGUID TEXT",
     "stateMachineNodes_index", "serverId"},
    {"onCreateVisit", "visits",
     "localId INTEGER, serverId INTEGER PRIMARY KEY, startScheduled TEXT, endScheduled TEXT, categoryId "
     "INTEGER, description TEXT, posId INTEGER, personId INTEGER, latitude REAL, longitude REAL, isSending "
     "INTEGER, pendingToSend INTEGER, orden INTEGER, nodeGUID TEXT, nodeName TEXT, showInfo TEXT, passInfo "
     "TEXT, fillInfo TEXT, ongoing INTEGER, version INTEGER, syncStatus INTEGER DEFAULT 0, createdOffline "
     "INTEGER DEFAULT 0",
     "visits_index", "serverId"},
    {"onCreateLinkPrerequisite", "prerequisiteLinks",
     "localId INTEGER, serverId INTEGER PRIMARY KEY, linkGUID TEXT, prerequisiteLinkGUID TEXT", nullptr,
     nullptr},
    {"onCreateExecutedAction", "executedActions",
     "localId INTEGER PRIMARY KEY, linkGuid TEXT, visitId INTEGER", nullptr, nullptr},
    {"onCreateAttendanceStateMachine", "attendanceStateMachine",
     "localId INTEGER PRIMARY KEY, serverId INTEGER, name TEXT, available INTEGER, defaultStatus INTEGER, "
     "nextattendancestatus INTEGER, fromIdAttendanceStatusId INTEGER",
     "attendanceStateMachine_index", "serverId"},
    {"onCreateWarehouse", "warehouses",
     "localId INTEGER PRIMARY KEY, serverId INTEGER, code TEXT, name TEXT, isDefault INTEGER",
     "warehouses_index", "serverId"},
    {"onCreateMoneyUnit", "moneyunits",
     "localId INTEGER PRIMARY KEY, serverId INTEGER, name TEXT, isDefault INTEGER", "moneyunits_index",
     "serverId"},
    {"onCreateAttendance", "attendance",
     "localId INTEGER PRIMARY KEY, comment TEXT, socialGroupId INTEGER, attendanceStatusId INTEGER, latitude "
     "REAL, longitude REAL, isSending INTEGER, pendingToSend INTEGER, timeStamp TEXT",
     nullptr, nullptr},
    {"onCreateGeolocate", "geolocations",
     "_id INTEGER PRIMARY KEY, comment TEXT, socialGroupId INTEGER, posId INTEGER, latitude REAL, longitude "
     "REAL, isSending INTEGER, pendingToSend INTEGER, address TEXT",
     nullptr, nullptr},
    {"onCreateAttendanceStatus", "attendanceStatus",
     "localId INTEGER PRIMARY KEY, serverId INTEGER, name TEXT, available INTEGER, defaultStatus INTEGER",
     "attendanceStatus_index", "serverId"},
    {"onCreateDatasources", "dataSources",
     "_id INTEGER PRIMARY KEY, serverId INTEGER, dataSourceName TEXT, tableName TEXT, referencesPelmoTable "
     "INT, columnNames TEXT",
     nullptr, nullptr},
    {"onCreateFormField", "formFields",
     "_id INTEGER PRIMARY KEY, key TEXT, json TEXT, className TEXT, parentForm TEXT", nullptr, nullptr},
    {"onCreateMobileAction", "mobileActions",
     "localId INTEGER PRIMARY KEY, serverId INTEGER, description TEXT, originalFormId INTEGER, whenCondition "
     "TEXT, orden INTEGER, propertyThatTriggers TEXT, type TEXT, propertyToUpdate TEXT, sqlStatement TEXT, "
     "errorMessage TEXT, remoteEmail TEXT, tableName TEXT, showMessage TEXT, tableNameToRefresh TEXT, xml "
     "TEXT, token TEXT, whenUpdate TEXT",
     "mobileActions_index", "serverId"},
    {"onCreatePrice", "prices",
     "localId INTEGER PRIMARY KEY, priceListHeaderId INTEGER, name TEXT, startDate TEXT, endDate TEXT, "
     "priceListDetailId INTEGER, moneyUnitId INTEGER, productId INTEGER, price TEXT, productName TEXT, "
     "minPrice REAL, maxPrice REAL, discountMax REAL, priceListCode TEXT",
     "prices_index", "priceListHeaderId, priceListDetailId"},
    {"onCreateInvoiceHeader", "invoiceHeaders",
     "localId INTEGER PRIMARY KEY, invoiceHeaderId INTEGER, date TEXT, number TEXT, customerCode TEXT, "
     "customerName TEXT, deliveryCityCode TEXT, deliveryStateCode TEXT, deliveryCountryCode TEXT, "
     "deliveryAddress TEXT, deliveryCityName TEXT, deliveryStateName TEXT, deliveryCountryName TEXT, "
     "customerPhones TEXT, contactNames TEXT, contactPhones TEXT, contactMails TEXT, subTotal REAL, "
     "discountValue REAL, taxes REAL, total REAL, paymentDueDate TEXT, deliveryDate TEXT, paymentTermName "
     "TEXT, moneyUnitCode TEXT, moneyUnitName TEXT, comments TEXT, paymentTermId INTEGER, vendorCode TEXT, "
     "cancelled INTEGER",
     "invoiceHeaders_index", "invoiceHeaderId"},
    {"onCreateInvoiceDetail", "invoiceDetails",
     "localId INTEGER PRIMARY KEY, invoiceHeaderId INTEGER, invoiceDetailId INTEGER, productId INTEGER, "
     "productCode TEXT, productDescription TEXT, quantity INTEGER, price REAL, subtotalDetail REAL, discount "
     "REAL, endPrice REAL, lineNumber INTEGER",
     "invoiceDetails_index", "invoiceHeaderId, invoiceDetailId, lineNumber"},
    {"onCreateAccountsReceivable", "accountsReceivable",
     "localId INTEGER PRIMARY KEY, serverId INTEGER, customerId INTEGER, amount REAL, dueDate TEXT, "
     "invoiceCod TEXT, code TEXT, description TEXT, moneyUnitId INTEGER, tieneCobros TEXT, invoiceDate TEXT, "
     "invoiceId INTEGER, invoiceTotal REAL",
     "accountsReceivable_index", "serverId, invoiceId"},
    {"onCreatePaymentChannel", "paymentChannels",
     "localId INTEGER PRIMARY KEY, serverId INTEGER, name TEXT, requiresBankName INTEGER, "
     "requiresAccountNumber INTEGER, requiresDocumentDate INTEGER, requiresDocumentNumber INTEGER",
     "paymentChannels_index", "serverId"},
    {"onCreateBank", "banks", "localId INTEGER PRIMARY KEY, serverId INTEGER, name TEXT", "banks_index",
     "serverId"},
};

void runStep(sql::Database& db, int i) {
    const FixedTable& t = kTables[i];
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
                .arg(QLatin1String(t.table), QLatin1String(t.columns)));
    if (t.index)
        db.exec(QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                    .arg(QLatin1String(t.index), QLatin1String(t.table), QLatin1String(t.indexColumns)));
}
} // namespace

void Schema::onCreateForms(sql::Database& db) {
    runStep(db, 0);
}
void Schema::onCreateFormLinks(sql::Database& db) {
    runStep(db, 1);
}
void Schema::onCreatePeople(sql::Database& db) {
    runStep(db, 2);
}
void Schema::onCreatePointOfSales(sql::Database& db) {
    runStep(db, 3);
}
void Schema::onCreateProduct(sql::Database& db) {
    runStep(db, 4);
}
void Schema::onCreateSocialGroups(sql::Database& db) {
    runStep(db, 5);
}
void Schema::onCreateVisitCategories(sql::Database& db) {
    runStep(db, 6);
}
void Schema::onCreateProductUnits(sql::Database& db) {
    runStep(db, 7);
}
void Schema::onCreateFormInstances(sql::Database& db) {
    runStep(db, 8);
}
void Schema::onCreateVisitChangeStatus(sql::Database& db) {
    runStep(db, 9);
}
void Schema::onCreateStateMachineLink(sql::Database& db) {
    runStep(db, 10);
}
void Schema::onCreateStateMachineNode(sql::Database& db) {
    runStep(db, 11);
}
void Schema::onCreateVisit(sql::Database& db) {
    runStep(db, 12);
}
void Schema::onCreateLinkPrerequisite(sql::Database& db) {
    runStep(db, 13);
}
void Schema::onCreateExecutedAction(sql::Database& db) {
    runStep(db, 14);
}
void Schema::onCreateAttendanceStateMachine(sql::Database& db) {
    runStep(db, 15);
}
void Schema::onCreateWarehouse(sql::Database& db) {
    runStep(db, 16);
}
void Schema::onCreateMoneyUnit(sql::Database& db) {
    runStep(db, 17);
}
void Schema::onCreateAttendance(sql::Database& db) {
    runStep(db, 18);
}
void Schema::onCreateGeolocate(sql::Database& db) {
    runStep(db, 19);
}
void Schema::onCreateAttendanceStatus(sql::Database& db) {
    runStep(db, 20);
}
void Schema::onCreateDatasources(sql::Database& db) {
    runStep(db, 21);
}
void Schema::onCreateFormField(sql::Database& db) {
    runStep(db, 22);
}
void Schema::onCreateMobileAction(sql::Database& db) {
    runStep(db, 23);
}
void Schema::onCreatePrice(sql::Database& db) {
    runStep(db, 24);
}
void Schema::onCreateInvoiceHeader(sql::Database& db) {
    runStep(db, 25);
}
void Schema::onCreateInvoiceDetail(sql::Database& db) {
    runStep(db, 26);
}
void Schema::onCreateAccountsReceivable(sql::Database& db) {
    runStep(db, 27);
}
void Schema::onCreatePaymentChannel(sql::Database& db) {
    runStep(db, 28);
}
void Schema::onCreateBank(sql::Database& db) {
    runStep(db, 29);
}

void Schema::_onCreate(sql::Database& db, int) {
    DebugLog::print(QStringLiteral("Creating database tables"));
    onCreateForms(db);
    onCreateFormLinks(db);
    onCreatePeople(db);
    onCreatePointOfSales(db);
    onCreateProduct(db);
    onCreateSocialGroups(db);
    onCreateVisitCategories(db);
    onCreateProductUnits(db);
    onCreateFormInstances(db);
    onCreateVisitChangeStatus(db);
    onCreateStateMachineLink(db);
    onCreateStateMachineNode(db);
    onCreateVisit(db);
    onCreateLinkPrerequisite(db);
    onCreateExecutedAction(db);
    onCreateAttendanceStateMachine(db);
    onCreateWarehouse(db);
    onCreateMoneyUnit(db);
    onCreateAttendance(db);
    onCreateGeolocate(db);
    onCreateAttendanceStatus(db);
    onCreateDatasources(db);
    onCreateFormField(db);
    onCreateMobileAction(db);
    onCreatePrice(db);
    onCreateInvoiceHeader(db);
    onCreateInvoiceDetail(db);
    onCreateAccountsReceivable(db);
    onCreatePaymentChannel(db);
    onCreateBank(db);
    SettingsDbHandler::createTable(db);
}

void Schema::upgradeTable(sql::Database& db, int oldVersion, int) {
    if (oldVersion < 2)
        db.exec(QStringLiteral("ALTER TABLE formInstances ADD COLUMN delay INTEGER"));
    if (oldVersion < 3) {
        db.exec(QStringLiteral("ALTER TABLE visits ADD COLUMN syncStatus INTEGER DEFAULT 0"));
        db.exec(QStringLiteral("ALTER TABLE visits ADD COLUMN createdOffline INTEGER DEFAULT 0"));
    }
    if (oldVersion < 4) {
        db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS formInstances_pending_index ON formInstances "
                               "(pendingToSend, hasBeenSend, isSending)"));
        db.exec(QStringLiteral(
            "CREATE INDEX IF NOT EXISTS formInstances_visit_index ON formInstances (visitId)"));
        db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS formInstances_form_index ON formInstances "
                               "(originalFormId, formLinkId)"));
        db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS formInstances_subform_index ON formInstances "
                               "(subFormFieldId)"));
    }
    if (oldVersion < 5)
        SettingsDbHandler::createTable(db);
}

const QStringList& Schema::fixedTables() {
    static const QStringList names = [] {
        QStringList n;
        for (const auto& t : kTables)
            n << QLatin1String(t.table);
        return n;
    }();
    return names;
}

bool Schema::isReservedTableName(const QString& name) {
    const QString& n = name;
    if (n.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive) ||
        n.compare(QLatin1String("app_settings"), Qt::CaseInsensitive) == 0)
        return true;
    for (const auto& t : fixedTables())
        if (n.compare(t, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}
