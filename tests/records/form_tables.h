#pragma once
// Opens "Pelmo.db" for a records test and makes sure the form tables exist as the schema
// declares them.
#include "store/database_handler.h"
#include "support/test_util.h"

inline sql::Database* openFormTables() {
    auto* db = runTask(DatabaseHandler::database());
    db->exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS forms (_id INTEGER PRIMARY KEY, serverId INTEGER, formVersion INTEGER, "
        "formName TEXT, formDescription TEXT, formXML TEXT, published INTEGER, active INTEGER, hasTableField INTEGER, "
        "originalFormId INTEGER, canOpenMultipleIndependentForms INTEGER, canShare INTEGER);"
        "CREATE TABLE IF NOT EXISTS formLinks (_id INTEGER PRIMARY KEY, serverId INTEGER, originalFormId INTEGER, "
        "whoCanSeeForm INTEGER, socialGroupId INTEGER, personId INTEGER, howToShowForm INTEGER, "
        "attendanceStatusId INTEGER, visitCategoryId INTEGER, actionGUID TEXT, customerVisibility INTEGER, "
        "customerPOSTypeId INTEGER, customerPOSId INTEGER, active INTEGER);"
        "CREATE TABLE IF NOT EXISTS formInstances (localId INTEGER PRIMARY KEY AUTOINCREMENT, originalFormId INTEGER, "
        "formLinkId INTEGER, subFormFieldId TEXT, row INTEGER, formXML TEXT, pendingToSend INTEGER, latitude REAL, "
        "longitude REAL, filledDate TEXT, isSending INTEGER, uniqueId TEXT, visitId INTEGER, customerPOSId INTEGER, "
        "hasBeenSend INTEGER, isEditedForm INTEGER, editedFormInstanceId INTEGER, fromMockProvider TEXT, "
        "providerLoc TEXT, formLinkIdUsedToOpenTheForm INT, delay INTEGER);"
        "CREATE TABLE IF NOT EXISTS formFields (_id INTEGER PRIMARY KEY, key TEXT, json TEXT, className TEXT, "
        "parentForm TEXT);"
        "CREATE TABLE IF NOT EXISTS socialGroups (_id INTEGER PRIMARY KEY, serverId INTEGER, name TEXT, "
        "belongsToGroup INTEGER, includeAllUsersFromCompany INTEGER);"));
    return db;
}
