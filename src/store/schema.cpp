#include "store/schema.h"

#include "core/debug_log.h"
#include "store/server_objects.h"
#include "store/settings_db_handler.h"
#include "store/visit_placeholders.h"

#include <QSet>
#include <algorithm>
#include <functional>

namespace {
struct FixedTable {
    const char* table;
    const char* columns;
    const char* index; // nullptr: the table has no index
    const char* indexColumns;
};

// Names and spellings are an interface: server-written SQL and the console use them as they stand.
const FixedTable kTables[] = {
    {"forms",
     "_id INTEGER PRIMARY KEY, serverId INTEGER, formVersion INTEGER, formName TEXT, formDescription TEXT, "
     "formXML TEXT, published INTEGER, active INTEGER, hasTableField INTEGER, originalFormId INTEGER, "
     "canOpenMultipleIndependentForms INTEGER, canShare INTEGER",
     "forms_index", "serverId, originalFormId"},
    {"formLinks",
     "_id INTEGER PRIMARY KEY, serverId INTEGER, originalFormId INTEGER, whoCanSeeForm INTEGER, "
     "socialGroupId INTEGER, personId INTEGER, howToShowForm INTEGER, attendanceStatusId INTEGER, "
     "visitCategoryId INTEGER, actionGUID TEXT, customerVisibility INTEGER, customerPOSTypeId INTEGER, "
     "customerPOSId INTEGER, active INTEGER",
     "formLinks_index", "serverId, originalFormId"},
    {"people",
     "_id INTEGER PRIMARY KEY, serverId INTEGER, name TEXT, jobTitle TEXT, cellPhone TEXT, fixedPhone TEXT, "
     "email TEXT, GCM_DeviceID TEXT, favorite INTEGER, personName TEXT, imageURL TEXT",
     "people_index", "serverId"},
    {"pointsOfSales",
     "_id INTEGER PRIMARY KEY, serverId INTEGER, PointOfSalesCode TEXT, PointOfSalesName TEXT, Neighborhood "
     "TEXT, Address TEXT, City TEXT, Phone1 TEXT, Phone2 TEXT, Phone3 TEXT, Latitude TEXT, Longitude TEXT, "
     "PointOfSaleTypeName TEXT, customerId INTEGER, CustomerCode TEXT, CustomerName TEXT, "
     "CustomerDescription TEXT, DocumentType TEXT, DocID TEXT, PriceListHeaderId INTEGER, "
     "DefaultPaymentTermId INTEGER, website TEXT, customerStatusName TEXT, DefaultPaymentTermName TEXT, "
     "PriceListName TEXT, bonifica INTEGER, discountsPerCategory INTEGER, taxFree INTEGER",
     "pointsOfSales_index", "serverId"},
    {"products",
     "_id INTEGER PRIMARY KEY, serverId INTEGER, Code TEXT, Name TEXT, ProductCategoryName TEXT, "
     "ProductTypeName TEXT, ProductGroupName TEXT, ProductUnitName TEXT, ProductLineName TEXT, tax REAL, "
     "MustBeCheckedInExhibition INTEGER, IsProductOfTheCompetition INTEGER, CompetitionCompanyId INTEGER, "
     "SimilId INTEGER, productCategoryId INTEGER, tax1 REAL, tax2 REAL, tax3 REAL, tax4 REAL",
     "products_index", "serverId"},
    {"socialGroups",
     "_id INTEGER PRIMARY KEY, serverId INTEGER, name TEXT, belongsToGroup INTEGER, "
     "includeAllUsersFromCompany INTEGER",
     "socialGroups_index", "serverId"},
    {"visitCategories", "_id INTEGER PRIMARY KEY, serverId INTEGER, name TEXT, active INTEGER",
     "visitCategories_index", "serverId"},
    {"productUnits",
     "_id INTEGER PRIMARY KEY, defaultUnit INTEGER, productId INTEGER, productUnitId INTEGER, unitConversion "
     "INTEGER, priceConversion REAL, unitName TEXT",
     nullptr, nullptr},
    {"formInstances",
     "localId INTEGER PRIMARY KEY AUTOINCREMENT, originalFormId INTEGER, formLinkId INTEGER, subFormFieldId "
     "TEXT, row INTEGER, formXML TEXT, pendingToSend INTEGER, latitude REAL, longitude REAL, filledDate "
     "TEXT, isSending INTEGER, uniqueId TEXT, visitId INTEGER, customerPOSId INTEGER, hasBeenSend INTEGER, "
     "isEditedForm INTEGER, editedFormInstanceId INTEGER, fromMockProvider TEXT, providerLoc TEXT, "
     "formLinkIdUsedToOpenTheForm INT, delay INTEGER",
     nullptr, nullptr},
    {"visitChangeStatus",
     "localId INTEGER PRIMARY KEY, visitId INTEGER, personId INTEGER, changeDate TEXT, latitude REAL, "
     "longitude REAL, isSending INTEGER, pendingToSend INTEGER, linkGUID TEXT, linkName TEXT, uniqueID TEXT, "
     "timeMillis INTEGER",
     "visitChangeStatus_index", "visitId"},
    {"stateMachineLinks",
     "_id INTEGER PRIMARY KEY, serverId INTEGER, serverVisitCategoryId INTEGER, type TEXT, name TEXT, "
     "nodeGUID TEXT, nodeAGUID TEXT, nodeBGUID TEXT, linkGUID TEXT, actionType TEXT, mustBeNearCustomer "
     "INTEGER, maxDistanceFromCustomer INTEGER, maxLatitude REAL, maxLongitude REAL, nearWhat TEXT, apk "
     "TEXT, webpage TEXT, groupName TEXT, restrictionType TEXT",
     "stateMachineLinks_index", "serverId"},
    {"stateMachineNodes",
     "_id INTEGER PRIMARY KEY, serverId INTEGER, serverVisitCategoryId INTEGER, name TEXT, nodeGUID TEXT",
     "stateMachineNodes_index", "serverId"},
    {"visits",
     "localId INTEGER, serverId INTEGER PRIMARY KEY, startScheduled TEXT, endScheduled TEXT, categoryId "
     "INTEGER, description TEXT, posId INTEGER, personId INTEGER, latitude REAL, longitude REAL, isSending "
     "INTEGER, pendingToSend INTEGER, orden INTEGER, nodeGUID TEXT, nodeName TEXT, showInfo TEXT, passInfo "
     "TEXT, fillInfo TEXT, ongoing INTEGER, version INTEGER, syncStatus INTEGER DEFAULT 0, createdOffline "
     "INTEGER DEFAULT 0, serverRefusal TEXT, creationUnanswered INTEGER DEFAULT 0",
     "visits_index", "serverId"},
    {"prerequisiteLinks",
     "localId INTEGER, serverId INTEGER PRIMARY KEY, linkGUID TEXT, prerequisiteLinkGUID TEXT", nullptr,
     nullptr},
    {"executedActions", "localId INTEGER PRIMARY KEY, linkGuid TEXT, visitId INTEGER", nullptr, nullptr},
    {"attendanceStateMachine",
     "localId INTEGER PRIMARY KEY, serverId INTEGER, name TEXT, available INTEGER, defaultStatus INTEGER, "
     "nextattendancestatus INTEGER, fromIdAttendanceStatusId INTEGER",
     "attendanceStateMachine_index", "serverId"},
    {"warehouses", "localId INTEGER PRIMARY KEY, serverId INTEGER, code TEXT, name TEXT, isDefault INTEGER",
     "warehouses_index", "serverId"},
    {"moneyunits", "localId INTEGER PRIMARY KEY, serverId INTEGER, name TEXT, isDefault INTEGER",
     "moneyunits_index", "serverId"},
    {"attendance",
     "localId INTEGER PRIMARY KEY, comment TEXT, socialGroupId INTEGER, attendanceStatusId INTEGER, latitude "
     "REAL, longitude REAL, isSending INTEGER, pendingToSend INTEGER, timeStamp TEXT",
     nullptr, nullptr},
    {"geolocations",
     "_id INTEGER PRIMARY KEY, comment TEXT, socialGroupId INTEGER, posId INTEGER, latitude REAL, longitude "
     "REAL, isSending INTEGER, pendingToSend INTEGER, address TEXT",
     nullptr, nullptr},
    {"attendanceStatus",
     "localId INTEGER PRIMARY KEY, serverId INTEGER, name TEXT, available INTEGER, defaultStatus INTEGER",
     "attendanceStatus_index", "serverId"},
    {"dataSources",
     "_id INTEGER PRIMARY KEY, serverId INTEGER, dataSourceName TEXT, tableName TEXT, referencesPelmoTable "
     "INT, columnNames TEXT",
     nullptr, nullptr},
    // Every keystroke looks its fields' rows up by key: without the index each look-up reads the
    // stored state of every open form.
    {"formFields", "_id INTEGER PRIMARY KEY, key TEXT, json TEXT, className TEXT, parentForm TEXT",
     "formFields_index", "key"},
    {"mobileActions",
     "localId INTEGER PRIMARY KEY, serverId INTEGER, description TEXT, originalFormId INTEGER, whenCondition "
     "TEXT, orden INTEGER, propertyThatTriggers TEXT, type TEXT, propertyToUpdate TEXT, sqlStatement TEXT, "
     "errorMessage TEXT, remoteEmail TEXT, tableName TEXT, showMessage TEXT, tableNameToRefresh TEXT, xml "
     "TEXT, token TEXT, whenUpdate TEXT",
     "mobileActions_index", "serverId"},
    {"prices",
     "localId INTEGER PRIMARY KEY, priceListHeaderId INTEGER, name TEXT, startDate TEXT, endDate TEXT, "
     "priceListDetailId INTEGER, moneyUnitId INTEGER, productId INTEGER, price TEXT, productName TEXT, "
     "minPrice REAL, maxPrice REAL, discountMax REAL, priceListCode TEXT",
     "prices_index", "priceListHeaderId, priceListDetailId"},
    {"invoiceHeaders",
     "localId INTEGER PRIMARY KEY, invoiceHeaderId INTEGER, date TEXT, number TEXT, customerCode TEXT, "
     "customerName TEXT, deliveryCityCode TEXT, deliveryStateCode TEXT, deliveryCountryCode TEXT, "
     "deliveryAddress TEXT, deliveryCityName TEXT, deliveryStateName TEXT, deliveryCountryName TEXT, "
     "customerPhones TEXT, contactNames TEXT, contactPhones TEXT, contactMails TEXT, subTotal REAL, "
     "discountValue REAL, taxes REAL, total REAL, paymentDueDate TEXT, deliveryDate TEXT, paymentTermName "
     "TEXT, moneyUnitCode TEXT, moneyUnitName TEXT, comments TEXT, paymentTermId INTEGER, vendorCode TEXT, "
     "cancelled INTEGER",
     "invoiceHeaders_index", "invoiceHeaderId"},
    {"invoiceDetails",
     "localId INTEGER PRIMARY KEY, invoiceHeaderId INTEGER, invoiceDetailId INTEGER, productId INTEGER, "
     "productCode TEXT, productDescription TEXT, quantity INTEGER, price REAL, subtotalDetail REAL, discount "
     "REAL, endPrice REAL, lineNumber INTEGER",
     "invoiceDetails_index", "invoiceHeaderId, invoiceDetailId, lineNumber"},
    {"accountsReceivable",
     "localId INTEGER PRIMARY KEY, serverId INTEGER, customerId INTEGER, amount REAL, dueDate TEXT, "
     "invoiceCod TEXT, code TEXT, description TEXT, moneyUnitId INTEGER, tieneCobros TEXT, invoiceDate TEXT, "
     "invoiceId INTEGER, invoiceTotal REAL",
     "accountsReceivable_index", "serverId, invoiceId"},
    {"paymentChannels",
     "localId INTEGER PRIMARY KEY, serverId INTEGER, name TEXT, requiresBankName INTEGER, "
     "requiresAccountNumber INTEGER, requiresDocumentDate INTEGER, requiresDocumentNumber INTEGER",
     "paymentChannels_index", "serverId"},
    {"banks", "localId INTEGER PRIMARY KEY, serverId INTEGER, name TEXT", "banks_index", "serverId"},
    // The records of form rules that wait for the server (filled templates with their rule's
    // token and error message).
    {"importEntityQueue", "_id INTEGER PRIMARY KEY AUTOINCREMENT, token TEXT, xml TEXT, errorMessage TEXT",
     nullptr, nullptr},
};

// The indexes that upgrade steps add, with the version that added them.
struct AddedIndex {
    int version;
    const char* index;
    const char* table;
    const char* columns;
};
constexpr AddedIndex kAddedIndexes[] = {
    {4, "formInstances_pending_index", "formInstances", "pendingToSend, hasBeenSend, isSending"},
    {4, "formInstances_visit_index", "formInstances", "visitId"},
    {4, "formInstances_form_index", "formInstances", "originalFormId, formLinkId"},
    {4, "formInstances_subform_index", "formInstances", "subFormFieldId"},
};

// Every name the program gives an object of the store, with the table it belongs to (its own
// name for a table).
const QHash<QString, std::pair<QString, QString>>& clientObjects() {
    static const auto objects = [] {
        QHash<QString, std::pair<QString, QString>> o;
        const auto add = [&](const QString& type, const QString& name, const QString& table) {
            o.insert(ServerObjects::fold(name), {type, table});
        };
        const QString table = QStringLiteral("table");
        const QString index = QStringLiteral("index");
        for (const FixedTable& t : kTables) {
            add(table, QLatin1String(t.table), QLatin1String(t.table));
            if (t.index)
                add(index, QLatin1String(t.index), QLatin1String(t.table));
        }
        for (const AddedIndex& i : kAddedIndexes)
            add(index, QLatin1String(i.index), QLatin1String(i.table));
        add(table, QStringLiteral("app_settings"), QStringLiteral("app_settings"));
        add(index, QStringLiteral("app_settings_key_index"), QStringLiteral("app_settings"));
        return o;
    }();
    return objects;
}

bool tableExists(sql::Database& db, const QString& name) {
    return !db.query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {name})
                .isEmpty();
}

// Creates one fixed table where it is missing (a table added by a later version).
void createTable(sql::Database& db, const char* name) {
    for (const FixedTable& t : kTables)
        if (qstrcmp(t.table, name) == 0)
            db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
                        .arg(QLatin1String(t.table), QLatin1String(t.columns)));
}
} // namespace

void Schema::_onCreate(sql::Database& db, int) {
    DebugLog::print(QStringLiteral("Creating database tables"));
    for (const FixedTable& t : kTables) {
        db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
                    .arg(QLatin1String(t.table), QLatin1String(t.columns)));
        if (t.index)
            db.exec(QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                        .arg(QLatin1String(t.index), QLatin1String(t.table), QLatin1String(t.indexColumns)));
    }
    SettingsDbHandler::createTable(db);
    ServerObjects::createTable(db);
}

void Schema::makeRoom(sql::Database& db) {
    const auto& client = clientObjects();
    const auto rows =
        db.query(QStringLiteral("SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE "
                                "'sqlite\\_%' ESCAPE '\\'"));
    for (const auto& r : rows) {
        const QString type = r.at(0).toString();
        const QString name = r.at(1).toString();
        const auto it = client.constFind(ServerObjects::fold(name));
        if (it == client.cend())
            continue;
        if (it->first == type && ServerObjects::fold(it->second) == ServerObjects::fold(r.at(2).toString()))
            continue;
        // Made by the server while the name was free: the server's to make again.
        DebugLog::print(QStringLiteral("The %1 %2 on %3 holds a name the store needs: dropped")
                            .arg(type, name, r.at(2).toString()));
        if (type == QLatin1String("index") || type == QLatin1String("table") ||
            type == QLatin1String("view") || type == QLatin1String("trigger"))
            db.exec(QStringLiteral("DROP %1 IF EXISTS %2")
                        .arg(type.toUpper(), sql::Database::quoteIdentifier(name)));
        if (tableExists(db, ServerObjects::table))
            ServerObjects::forget(db, name);
    }
}

QStringList Schema::columnNames(sql::Database& db, const QString& table) {
    QStringList names;
    for (const auto& row : db.query(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table}))
        names << row.at(0).toString();
    return names;
}

namespace {
bool hasColumn(sql::Database& db, const QString& table, const QString& column) {
    return Schema::columnNames(db, table).contains(column, Qt::CaseInsensitive);
}

// Columns that later versions added to the first schema, with the version that added them.
struct AddedColumn {
    int version;
    const char* table;
    const char* column;
    const char* type;
};
constexpr AddedColumn kAddedColumns[] = {
    {2, "formInstances", "delay", "INTEGER"},
    {3, "visits", "syncStatus", "INTEGER DEFAULT 0"},
    {3, "visits", "createdOffline", "INTEGER DEFAULT 0"},
    // The server's refusal of a visit made on the device, kept with the visit across restarts.
    {7, "visits", "serverRefusal", "TEXT"},
    // A visit made on the device whose creation went to the server and got no reply: the server
    // may have made it.
    {8, "visits", "creationUnanswered", "INTEGER DEFAULT 0"},
};

// An added column, only where it is missing: a file whose stored version is lower than what its
// tables hold is brought up to date as well.
void addColumn(sql::Database& db, const AddedColumn& c) {
    const QString table = QLatin1String(c.table);
    const QString column = QLatin1String(c.column);
    if (!hasColumn(db, table, column))
        db.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(table, column, QLatin1String(c.type)));
}

// Visits an earlier version made on the device and never got a server id for kept a positive
// number: their localId (created online, then refused or not answered) or one the table had
// free (made offline), which a server visit of that number then replaced. They move into the
// device's own range with what refers to them, and wait for their upload as offline visits do.
// A row that a server copy replaced already carries the server's version: it is that visit now.
void moveUnsentDeviceVisits(sql::Database& db) {
    // A finished one (isSending 1) with steps still queued too: its steps answer to it, not to a
    // server visit of its number.
    const auto rows = db.query(QStringLiteral(
        "SELECT localId, serverId, IFNULL(syncStatus, 0) FROM visits WHERE localId > 0 AND serverId > 0 "
        "AND pendingToSend = 1 AND (IFNULL(syncStatus, 0) IN (0, 1) OR "
        "(syncStatus = 2 AND serverId = localId AND IFNULL(createdOffline, 0) = 0 AND "
        "IFNULL(version, 0) = 0))"));
    for (const auto& row : rows) {
        const qint64 old = row.at(1).toLongLong();
        const qint64 placeholder = VisitPlaceholders::of(row.at(0).toLongLong());
        if (!db.query(QStringLiteral("SELECT 1 FROM visits WHERE serverId = ?"), {placeholder}).isEmpty()) {
            DebugLog::print(QStringLiteral("Visit %1 keeps its number: its own is taken").arg(old));
            continue;
        }
        // An upload that was under way when that program stopped may have made the visit.
        db.execute(QStringLiteral("UPDATE visits SET serverId = ?, syncStatus = 0, createdOffline = 1, "
                                  "creationUnanswered = ? WHERE serverId = ?"),
                   {placeholder, row.at(2).toLongLong() == 1 ? 1 : 0, old});
        const auto element = [](qint64 id) { return QStringLiteral("<eventId>%1</eventId>").arg(id); };
        db.execute(
            QStringLiteral("UPDATE formInstances SET formXML = replace(formXML, ?, ?) WHERE visitId = ? "
                           "AND typeof(formXML) = 'text'"),
            {element(old), element(placeholder), old});
        for (const char* table : {"formInstances", "visitChangeStatus", "executedActions"})
            db.execute(
                QStringLiteral("UPDATE %1 SET visitId = ? WHERE visitId = ?").arg(QLatin1String(table)),
                {placeholder, old});
    }
}
// Every visit the device made is kept from the server's visits: the finished ones with steps
// queued that an earlier step left under their own number move too, and a visit that an earlier
// version left mid-upload under its placeholder is marked as possibly made, as an upload that got
// no reply is: the server's copy of it takes it instead of a second upload.
void protectDeviceVisits(sql::Database& db) {
    for (const AddedColumn& c : kAddedColumns)
        addColumn(db, c);
    moveUnsentDeviceVisits(db);
    db.execute(
        QStringLiteral("UPDATE visits SET creationUnanswered = 1, syncStatus = 0 WHERE serverId < 0 AND "
                       "localId IS NOT NULL AND pendingToSend = 1 AND syncStatus = 1"));
}
} // namespace

void Schema::upgradeTable(sql::Database& db, int oldVersion, int) {
    // The stored version can read lower than what the file holds (an older build writes its own
    // version into a newer file): whose a table is, the list says where the program made one, and
    // never the version alone.
    const bool listed = ServerObjects::hasOwnList(db);
    // The names the steps below take may hold what the server made meanwhile.
    if (oldVersion < 6 && !listed)
        ServerObjects::clearName(db);
    makeRoom(db);
    for (const AddedColumn& c : kAddedColumns)
        if (oldVersion < c.version)
            addColumn(db, c);
    for (const AddedIndex& i : kAddedIndexes)
        if (oldVersion < i.version)
            db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                        .arg(QLatin1String(i.index), QLatin1String(i.table), QLatin1String(i.columns)));
    if (oldVersion < 5)
        SettingsDbHandler::createTable(db);
    if (oldVersion < 6) {
        // A table of that name made before the list can only be the server's; with the list, it is
        // the server's only where the list names it.
        const QString queue = QStringLiteral("importEntityQueue");
        if (!listed || ServerObjects::names(db).contains(ServerObjects::fold(queue))) {
            db.exec(QStringLiteral("DROP TABLE IF EXISTS ") + queue);
            if (listed)
                ServerObjects::forget(db, queue);
        }
        createTable(db, "importEntityQueue");
        if (!listed)
            ServerObjects::adoptExisting(db);
    }
    if (oldVersion < 8)
        moveUnsentDeviceVisits(db);
    if (oldVersion < 9)
        protectDeviceVisits(db);
}

bool Schema::hasFixedTables(sql::Database& db) {
    const auto rows = db.query(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                              "name IN ('forms', 'formInstances', 'formFields', 'visits')"));
    return !rows.isEmpty() && rows.first().at(0).toLongLong() > 0;
}

namespace {
const QString kSwappedIndexPrefix = QStringLiteral("pelmo_swap_");
} // namespace

QString Schema::fixedIndex(const QString& table) {
    for (const FixedTable& t : kTables)
        if (t.index && table.compare(QLatin1String(t.table), Qt::CaseInsensitive) == 0)
            return QLatin1String(t.index);
    return {};
}

QString Schema::otherIndexName(const QString& index) {
    return index.startsWith(kSwappedIndexPrefix) ? index.mid(kSwappedIndexPrefix.size())
                                                 : kSwappedIndexPrefix + index;
}

QString Schema::fixedIndexDefinition(const QString& table, const QString& onTable, const QString& name) {
    for (const FixedTable& t : kTables)
        if (t.index && table.compare(QLatin1String(t.table), Qt::CaseInsensitive) == 0)
            return QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                .arg(sql::Database::quoteIdentifier(name), sql::Database::quoteIdentifier(onTable),
                     QLatin1String(t.indexColumns));
    return {};
}

void Schema::restoreMissing(sql::Database& db) {
    // Each step on its own: what cannot be restored (an index over a column a table lacks) is
    // printed, and the store opens with the rest.
    const auto step = [&](const std::function<void()>& run) {
        try {
            run();
        } catch (const std::exception& e) {
            DebugLog::print(QStringLiteral("Store repair step failed: ") + errorText(e));
        }
    };
    step([&] { makeRoom(db); });
    // What the file holds, read once: a step runs only where its table or index is missing (every
    // step runs when the list cannot be read, as each only makes what is not there).
    QSet<QString> tables;
    QSet<QString> indexes;
    step([&] {
        const auto rows =
            db.query(QStringLiteral("SELECT type, name FROM sqlite_master WHERE type IN ('table', 'index')"));
        for (const auto& r : rows)
            (r.at(0).toString() == QLatin1String("table") ? tables : indexes)
                .insert(ServerObjects::fold(r.at(1).toString()));
    });
    for (const FixedTable& t : kTables) {
        if (!tables.contains(ServerObjects::fold(QLatin1String(t.table))))
            step([&] {
                db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
                            .arg(QLatin1String(t.table), QLatin1String(t.columns)));
            });
        if (t.index && !indexes.contains(ServerObjects::fold(QLatin1String(t.index))) &&
            !indexes.contains(ServerObjects::fold(otherIndexName(QLatin1String(t.index)))))
            step([&] {
                db.exec(
                    QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                        .arg(QLatin1String(t.index), QLatin1String(t.table), QLatin1String(t.indexColumns)));
            });
    }
    for (const AddedColumn& c : kAddedColumns)
        step([&] { addColumn(db, c); });
    step([&] { SettingsDbHandler::createTable(db); });
    // Without its list, whatever is not the client's was made by the server.
    step([&] {
        if (!tableExists(db, ServerObjects::table))
            ServerObjects::adoptExisting(db);
    });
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
    return name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive) ||
           name.startsWith(programPrefix, Qt::CaseInsensitive) ||
           clientObjects().contains(ServerObjects::fold(name));
}

bool Schema::isAutomaticIndexOf(const QString& index, const QString& table) {
    const QString prefix = QStringLiteral("sqlite_autoindex_") + table + QLatin1Char('_');
    if (table.isEmpty() || index.size() <= prefix.size() ||
        ServerObjects::fold(index.left(prefix.size())) != ServerObjects::fold(prefix))
        return false;
    const QStringView number = QStringView(index).mid(prefix.size());
    return std::all_of(number.begin(), number.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

void Schema::dropScratchTables(sql::Database& db) {
    const auto leftovers = db.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                                   "substr(name, 1, %1) = ?")
                                        .arg(scratchTablePrefix.size()),
                                    {scratchTablePrefix});
    for (const auto& r : leftovers)
        db.exec(QStringLiteral("DROP TABLE IF EXISTS ") + sql::Database::quoteIdentifier(r.at(0).toString()));
}
