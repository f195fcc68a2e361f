/*
 * Gives tests an open database and builders that insert rows with fixed, matching values, so a
 * test states only what matters to it. Visits are built in memory and then stored; the other
 * builders write their row at once. The builders need the database pointer that SetUp fetches. A
 * second fixture adds a running server and a signed-in user on top of the first.
 */
#pragma once
// A real "Pelmo.db" with small builders for the rows the visit records touch.
#include <gtest/gtest.h>

#include "records/visit.h"
#include "records/visit_change_status.h"
#include "store/database_handler.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"

// A visit of the server as the refresh stores it.
inline Visit serverVisitRow(qint64 serverId, const QString& start, qint64 orden = 0) {
    // The person (77) and the category (3) are what the other builders must match: addChange uses
    // the same person, and links or nodes for this visit need category 3. The localId is left
    // unset until store() assigns it.
    Visit v;
    v.serverId = serverId;
    v.startScheduled = start;
    v.categoryId = 3;
    v.posId = 12;
    v.personId = 77;
    v.orden = orden;
    v.isSending = 0;
    v.version = 1;
    v.syncStatus = 2;
    v.createdOffline = 0;
    return v;
}

class VisitFixture : public ::testing::Test {
protected:
    // The pointer is borrowed: the fixture never deletes the database, nor does it remove the rows
    // a test leaves.
    void SetUp() override { db = runTask(DatabaseHandler::database()); }

    static Visit serverVisit(qint64 serverId, const QString& start, qint64 orden = 0) {
        return serverVisitRow(serverId, start, orden);
    }

    qint64 store(Visit v) {
        // Any localId the visit came with is replaced. The visit was passed by value, so the
        // caller learns the new id only from the return value.
        v.localId = DatabaseHandler::nextId(*db, QStringLiteral("visits"), QStringLiteral("localId"), 0);
        db->insert(QStringLiteral("visits"), v.toMap());
        return *v.localId;
    }

    qint64 addChange(qint64 visitId, const QString& linkGuid = QStringLiteral("L1")) {
        VisitChangeStatus c;
        c.visitId = visitId;
        c.personId = 77;
        c.changeDate = QStringLiteral("05/13/2024 10:15");
        c.pendingToSend = 1;
        c.linkGUID = linkGuid;
        c.linkName = QStringLiteral("Iniciar");
        // The id follows from the arguments: visit 3 with the default link gives "u-3-L1". Two
        // changes of one visit need different link guids to have different ids.
        c.uniqueID = QStringLiteral("u-%1-%2").arg(visitId).arg(linkGuid);
        // The same moment as changeDate when that is read as UTC: 10:15 on 13 May 2024.
        c.timeMillis = 1715595300000;
        return runTask(VisitChangeStatusDatabaseHandler().add(c));
    }

    // A form instance of a visit: queued (pendingToSend 1) or still being filled.
    qint64 addFormInstance(qint64 visitId, bool queued = true, const QString& subFormFieldId = {}) {
        // A queued instance has its XML and pendingToSend 1; one still being filled has a null
        // text and 0. Every row gets the same uniqueId, so tell several instances apart by the
        // returned value or the visit.
        return db->insert(QStringLiteral("formInstances"),
                          {{"originalFormId", 5},
                           {"formLinkId", 8},
                           {"subFormFieldId", subFormFieldId},
                           {"row", 0},
                           {"formXML", queued ? QStringLiteral("<form/>") : QString()},
                           {"pendingToSend", queued ? 1 : 0},
                           {"latitude", 0.0},
                           {"longitude", 0.0},
                           {"filledDate", "05/13/2024 10:00"},
                           {"isSending", 0},
                           {"uniqueId", "fi-uuid"},
                           {"visitId", visitId},
                           {"customerPOSId", 0},
                           {"hasBeenSend", 0},
                           {"isEditedForm", 0},
                           {"editedFormInstanceId", 0},
                           {"fromMockProvider", "false"},
                           {"providerLoc", " "},
                           {"formLinkIdUsedToOpenTheForm", 8}});
    }

    void addExecutedAction(qint64 visitId, const QString& guid) {
        db->insert(QStringLiteral("executedActions"), {{"linkGuid", guid}, {"visitId", visitId}});
    }

    // Link of `category` from node `from` to node `to` (type "Link"), or a start link when `from` is empty.
    void addLink(qint64 category, const QString& guid, const QString& from, const QString& to,
                 const QString& name = QStringLiteral("Avanzar")) {
        // A start link names its target in nodeGUID and leaves both ends empty; any other link
        // leaves nodeGUID empty and uses the A and B ends. So from "" to "N1" fills only nodeGUID,
        // while from "N1" to "N2" fills nodeAGUID and nodeBGUID.
        db->insert(QStringLiteral("stateMachineLinks"),
                   {{"serverId", 100},
                    {"serverVisitCategoryId", category},
                    {"type", from.isEmpty() ? QStringLiteral("StartLink") : QStringLiteral("Link")},
                    {"name", name},
                    {"nodeGUID", from.isEmpty() ? to : QString()},
                    {"nodeAGUID", from},
                    {"nodeBGUID", from.isEmpty() ? QString() : to},
                    {"linkGUID", guid}});
    }

    // The guid is what addLink takes as `from` or `to`; neither builder checks that the other's
    // row exists.
    void addNode(qint64 category, const QString& guid, const QString& name) {
        db->insert(
            QStringLiteral("stateMachineNodes"),
            {{"serverId", 200}, {"serverVisitCategoryId", category}, {"name", name}, {"nodeGUID", guid}});
    }

    // The statement must return at least one row, as SELECT count(*) does even on an empty table,
    // since the first row is read without a check.
    qint64 count(const QString& sql, const QVariantList& args = {}) {
        return db->query(sql, args).first().at(0).toLongLong();
    }

    sql::Database* db = nullptr;
};

// The same with the stand-in server as the client's server and a signed-in device.
class VisitServerFixture : public VisitFixture {
protected:
    // The base SetUp has to be called by hand, or db stays null. The user's fields are static and
    // keep these values after the test; person 77 is the one the builders use.
    void SetUp() override {
        VisitFixture::SetUp();
        runTask(server.useForClient());
        User::deviceId = QStringLiteral("device-1");
        User::personId = 77;
    }

    // GoogleTest builds a new fixture object for each test, so each gets its own server, started
    // before SetUp and stopped when the fixture is destroyed.
    StandinServer server;
};
