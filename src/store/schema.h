#pragma once
#include "store/sqlite_db.h"

#include <QStringList>

// The local schema: the 30 fixed tables and the settings table, created in a fixed order, and the
// upgrade steps of older files. Every step runs on the caller's connection (inside its
// transaction when there is one) and raises on the first failing statement.
class Schema {
public:
    // The 31 creation steps in order; the version argument is not used.
    static void _onCreate(sql::Database& db, int version);
    static void onCreate(sql::Database& db, int version) { _onCreate(db, version); }
    // Brings a file of version 1 to 4 up to date; the new version is always the current one.
    static void upgradeTable(sql::Database& db, int oldVersion, int newVersion);

    static void onCreateForms(sql::Database& db);
    static void onCreateFormLinks(sql::Database& db);
    static void onCreatePeople(sql::Database& db);
    static void onCreatePointOfSales(sql::Database& db);
    static void onCreateProduct(sql::Database& db);
    static void onCreateSocialGroups(sql::Database& db);
    static void onCreateVisitCategories(sql::Database& db);
    static void onCreateProductUnits(sql::Database& db);
    static void onCreateFormInstances(sql::Database& db);
    static void onCreateVisitChangeStatus(sql::Database& db);
    static void onCreateStateMachineLink(sql::Database& db);
    static void onCreateStateMachineNode(sql::Database& db);
    static void onCreateVisit(sql::Database& db);
    static void onCreateLinkPrerequisite(sql::Database& db);
    static void onCreateExecutedAction(sql::Database& db);
    static void onCreateAttendanceStateMachine(sql::Database& db);
    static void onCreateWarehouse(sql::Database& db);
    static void onCreateMoneyUnit(sql::Database& db);
    static void onCreateAttendance(sql::Database& db);
    static void onCreateGeolocate(sql::Database& db);
    static void onCreateAttendanceStatus(sql::Database& db);
    static void onCreateDatasources(sql::Database& db);
    static void onCreateFormField(sql::Database& db);
    static void onCreateMobileAction(sql::Database& db);
    static void onCreatePrice(sql::Database& db);
    static void onCreateInvoiceHeader(sql::Database& db);
    static void onCreateInvoiceDetail(sql::Database& db);
    static void onCreateAccountsReceivable(sql::Database& db);
    static void onCreatePaymentChannel(sql::Database& db);
    static void onCreateBank(sql::Database& db);

    // The 30 fixed tables in creation order (app_settings is not one of them).
    static const QStringList& fixedTables();
    // True for a name that server-defined tables must never take: a fixed table, app_settings or
    // an SQLite internal name. SQLite compares table names without regard to ASCII case.
    static bool isReservedTableName(const QString& name);
};
