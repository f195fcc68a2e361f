// Visits going up to the server and day lists coming down, against the stand-in server.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QSemaphore>
#include <QThread>
#include <sqlite3.h>

#include <atomic>

#include "core/record_text.h"
#include "net/soap_call.h"
#include "records/executed_action.h"
#include "records/state_machine.h"
#include "records/visit.h"
#include "records/visit_change_status.h"
#include "store/store_writer.h"
#include "store/user.h"
#include "support/qstring_printer.h"
#include "support/standin_server.h"
#include "support/visit_fixture.h"

namespace {

const QString addVisit = QStringLiteral("UploadEntityCompressed:addVisitV2");

class VisitSync : public VisitServerFixture {
protected:
    void SetUp() override {
        VisitServerFixture::SetUp();
        db->exec("INSERT INTO pointsOfSales (serverId) VALUES (12); INSERT INTO visitCategories (serverId) "
                 "VALUES (3);");
    }

    // A visit made on the device without a connection, as the creation screen completes it.
    Visit offlineVisit(const QString& start = QStringLiteral("05/13/2024 08:00")) {
        server.misbehave("connectivity", "status", {{"status", 503}});
        Visit v;
        v.posId = 12;
        v.description = QStringLiteral("Entrega");
        v.categoryId = 3;
        v.startScheduled = start;
        v.endScheduled = QStringLiteral("05/13/2024 09:00");
        v.personId = 77;
        v.version = 0;
        EXPECT_GE(runTask(VisitDatabaseHandler().addWithOfflineSupport(v)), 0);
        server.clearMisbehaviour("connectivity");
        return v;
    }

    QStringList decodedUploads(const QString& operation) {
        QStringList out;
        for (const auto& r : server.requests(operation))
            out << r.toObject().value("decoded").toString();
        return out;
    }
};

TEST_F(VisitSync, OfflineVisitUploadsAsAddVisitAndTakesTheServerId) {
    Visit v = offlineVisit();
    const qint64 offlineId = *v.serverId;
    EXPECT_LT(offlineId, -1);
    EXPECT_EQ(v.createdOffline, 1);
    EXPECT_EQ(v.syncStatus, 0);
    EXPECT_EQ(v.pendingToSend, 1);
    addChange(offlineId, "L1");
    addExecutedAction(offlineId, "L1");
    addFormInstance(offlineId, true);
    addFormInstance(offlineId, false);

    runTask(Visit::syncAllPendingVisits());

    EXPECT_EQ(decodedUploads(addVisit),
              QStringList{
                  "12!~]Entrega!~]3!~]05/13/2024 08:00!~]05/13/2024 09:00!~]77!~]null!~]null!~]true!~]0!~]"});
    auto uploaded = runTask(VisitDatabaseHandler().getById(9051));
    ASSERT_TRUE(uploaded.has_value());
    EXPECT_EQ(uploaded->localId, v.localId);
    EXPECT_EQ(uploaded->syncStatus, 2);
    EXPECT_EQ(uploaded->pendingToSend, 0);
    EXPECT_FALSE(runTask(VisitDatabaseHandler().getById(offlineId)).has_value());
    for (const char* table : {"visitChangeStatus", "executedActions", "formInstances"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE visitId = ?").arg(table), {offlineId}),
                  0);
        EXPECT_GT(count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE visitId = 9051").arg(table)), 0);
    }

    // Uploaded once: a second run finds nothing to send.
    runTask(Visit::syncAllPendingVisits());
    EXPECT_EQ(server.requests(addVisit).size(), 1);
}

TEST_F(VisitSync, UnsuccessfulUploadLeavesTheVisitWaiting) {
    struct Case {
        const char* name;
        QJsonObject misbehaviour; // of the upload
    };
    const Case cases[] = {
        {"refused", {{"mode", "status"}, {"status", 500}}},
        {"no id in the reply",
         {{"mode", "reply"}, {"reply", QJsonObject{{"success", true}, {"objects", ""}}}}},
        {"id that is no number",
         {{"mode", "reply"}, {"reply", QJsonObject{{"success", true}, {"objects", "abc!~]"}}}}},
        {"connection dropped", {{"mode", "close"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db->exec("DELETE FROM visits; DELETE FROM visitChangeStatus;");
        Visit v = offlineVisit();
        addChange(*v.serverId); // keeps the local copy after an upload the server took
        server.misbehave(addVisit, c.misbehaviour.value("mode").toString(), c.misbehaviour);
        EXPECT_FALSE(runTask(Visit::syncSingleVisit(v)));
        server.clearMisbehaviour(addVisit);
        const auto stored = runTask(VisitDatabaseHandler().getByLocalId(*v.localId));
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->syncStatus, 0);
        EXPECT_EQ(stored->serverId, v.serverId);
    }
}

TEST_F(VisitSync, LocalCopyAfterUploadFollowsTheDeleteRule) {
    addNode(3, "N1", "Abierta");
    addLink(3, "L-go", "N1", "N2");
    struct Case {
        const char* name;
        qint64 serverId;
        const char* node;
        bool change;
        bool stays;
    };
    const Case cases[] = {
        {"made offline, nothing pending", -7, "N1", false, false},
        {"made offline with a status change", -8, "N1", true, true},
        {"server visit whose node offers actions", 2500, "N1", false, true},
        {"server visit at a final node", 2501, "N2", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Visit v = serverVisit(c.serverId, "05/13/2024 08:00");
        v.nodeGUID = QString::fromLatin1(c.node);
        store(v);
        if (c.change)
            addChange(c.serverId);
        EXPECT_TRUE(runTask(Visit::createVisitInServer(v)).success);
        EXPECT_EQ(runTask(VisitDatabaseHandler().getById(c.serverId)).has_value(), c.stays);
    }
}

TEST_F(VisitSync, OverlappingRunsSendEachVisitOnce) {
    QList<qint64> localIds;
    for (int i = 0; i < 3; ++i)
        localIds << *offlineVisit().localId;
    server.misbehave(addVisit, "slow", {{"delayMs", 300}});
    int done = 0;
    auto sync = [&]() -> QCoro::Task<> {
        co_await Visit::syncAllPendingVisits();
        ++done;
    };
    auto batch = [&]() -> QCoro::Task<> {
        co_await Visit::sendPendingAddVisitsToServer();
        ++done;
    };
    auto first = sync();
    auto second = sync();
    auto third = batch();
    ASSERT_TRUE(waitUntil([&] { return done == 3; }, 20000));
    runTask(Visit::syncAllPendingVisits()); // nothing is left for a later run either

    EXPECT_EQ(decodedUploads(addVisit).size(), 3);
    // Without pending work the local copies went; the server lists the visits from now on.
    for (qint64 local : localIds)
        EXPECT_FALSE(runTask(VisitDatabaseHandler().getByLocalId(local)).has_value());
    const auto created = server.control("visits").toObject().value("created").toArray();
    EXPECT_EQ(created.size(), 3);
}

TEST_F(VisitSync, UploadMarkLeftByAStoppedProgramIsTakenUpAgain) {
    Visit v = offlineVisit();
    addChange(*v.serverId);
    db->execute("UPDATE visits SET syncStatus = 1");
    runTask(Visit::syncAllPendingVisits());
    EXPECT_EQ(server.requests(addVisit).size(), 1);
    EXPECT_EQ(runTask(VisitDatabaseHandler().getByLocalId(*v.localId))->serverId, 9051);
}

TEST_F(VisitSync, BatchSendsOnlyUnsyncedVisitsMadeOnTheDevice) {
    Visit waiting = serverVisit(9000, "05/13/2024 07:00");
    waiting.isSending = 1; // a server visit that waits for its last status changes
    store(waiting);
    addChange(9000);
    Visit a = offlineVisit("05/13/2024 08:00");
    addChange(*a.serverId);
    Visit b = offlineVisit("05/13/2024 09:00");
    addChange(*b.serverId);

    server.misbehave(addVisit, "status", {{"status", 500}, {"times", 1}});
    const WebserviceResult refused = runTask(Visit::sendPendingAddVisitsToServer());
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(server.requests(addVisit).size(), 1); // stopped at the first failure
    EXPECT_EQ(runTask(VisitDatabaseHandler().getByLocalId(*a.localId))->syncStatus, 0);
    // A server error may have made it: nothing sends it again before the next connect, which reads
    // the server's day first.
    const QStringList before = decodedUploads(addVisit);
    runTask(Visit::sendPendingAddVisitsToServer());
    EXPECT_EQ(decodedUploads(addVisit).size(), before.size() + 1) << "only the next visit went";
    Visit::beginUploadRound();

    const WebserviceResult done = runTask(Visit::sendPendingAddVisitsToServer());
    EXPECT_TRUE(done.success);
    EXPECT_TRUE(done.details.isEmpty());
    const QStringList sent = decodedUploads(addVisit);
    ASSERT_EQ(sent.size(), 3);
    EXPECT_TRUE(sent.at(1).contains("05/13/2024 09:00"));
    EXPECT_TRUE(sent.at(2).contains("05/13/2024 08:00"));
    // The day read before the second went again lists the first: its row is the server's copy now.
    EXPECT_TRUE(runTask(VisitDatabaseHandler().getById(9051)).has_value());
    EXPECT_EQ(runTask(VisitDatabaseHandler().getByLocalId(*a.localId))->serverId, 9052);
    EXPECT_TRUE(runTask(VisitDatabaseHandler().getById(9000)).has_value());
}

TEST(VisitRecords, UploadRecordAndReplyId) {
    Visit v;
    v.posId = 12;
    v.description = QStringLiteral("Entrega");
    v.categoryId = 3;
    v.startScheduled = QStringLiteral("05/13/2024 08:00");
    v.endScheduled = QStringLiteral("05/13/2024 09:00");
    v.personId = 77;
    v.version = 0;
    EXPECT_EQ(Visit::sqlToCSV(v),
              "12!~]Entrega!~]3!~]05/13/2024 08:00!~]05/13/2024 09:00!~]77!~]null!~]null!~]true!~]0!~]");
    v.latitude = 4.0;
    v.longitude = -74.0817;
    v.description.reset();
    EXPECT_EQ(Visit::sqlToCSV(v),
              "12!~]null!~]3!~]05/13/2024 08:00!~]05/13/2024 09:00!~]77!~]4.0!~]-74.0817!~]true!~]0!~]");

    const std::pair<const char*, qint64> replies[] = {
        {"", -1}, {"9051!~]", 9051}, {"9051!~]x!~]", 9051}, {"abc!~]", -1}, {"9051", 9051}};
    for (const auto& [text, id] : replies)
        EXPECT_EQ(Visit::parseServerIdFromResponse(text), id) << text;
}

TEST(VisitRecords, DayListParsing) {
    User::personId = 77;
    const QString one =
        "9051!~]05/13/2024 08:00 AM!~]05/13/2024 09:00 AM!~]3!~]Entrega!~]12!~]N1!~]Abierta!~]info!~]"
        "pass!~]<fill/>!~]2!~]x!~]4!~]";
    const QString two =
        "9052!~]05/13/2024 10:00 AM!~]05/13/2024 11:00 AM!~]3!~]!~]13!~]!~]!~]!~]!~]!~]1!~]!~]1!~]";
    const auto visits = Visit::parseServerResponse(one + two);
    ASSERT_EQ(visits.size(), 2);
    const Visit& v = visits.first();
    EXPECT_EQ(v.serverId, 9051);
    EXPECT_EQ(v.startScheduled, "05/13/2024 08:00 AM");
    EXPECT_EQ(v.categoryId, 3);
    EXPECT_EQ(v.posId, 12);
    EXPECT_EQ(v.nodeGUID, "N1");
    EXPECT_EQ(v.fillInfo, "<fill/>");
    EXPECT_EQ(v.orden, 2);
    EXPECT_EQ(v.version, 4);
    EXPECT_EQ(v.personId, 77);
    EXPECT_EQ(v.syncStatus, 0);
    EXPECT_EQ(v.createdOffline, 0);
    EXPECT_FALSE(v.localId || v.latitude || v.isSending || v.pendingToSend || v.ongoing);
    EXPECT_EQ(visits.at(1).description, "");

    EXPECT_TRUE(Visit::parseServerResponse("").isEmpty());
    const QStringList fields = two.split("!~]");
    const QString cutAfter12 = one + QStringList(fields.mid(0, 12)).join("!~]") + "!~]";
    const QString cutAfter13 = one + QStringList(fields.mid(0, 13)).join("!~]") + "!~]";
    const QString badInteger = QString(two).replace("9052", "x9052");
    for (const auto& bad : {cutAfter12, cutAfter13, badInteger})
        EXPECT_THROW(Visit::parseServerResponse(bad), PelmoError);
}

class VisitRefresh : public VisitSync {
protected:
    // One day-list record of the server.
    static QStringList record(qint64 id, const QString& start, qint64 version,
                              const QString& description = "Visita", const QString& node = "N1") {
        return {QString::number(id), start, start, "3", description, "12", node,
                "Abierta",           "",    "",    "",  "1",         "",   QString::number(version)};
    }
    void serverDay(const QList<QStringList>& records) {
        server.setFixtureRecords("visits-05-13-2024", records);
    }
    static QDateTime day() { return QDateTime(QDate(2024, 5, 13), QTime(0, 0)); }
};

TEST_F(VisitRefresh, MergesTheServerDay) {
    addNode(3, "N1", "Abierta");
    addLink(3, "L-go", "N1", "N2");
    Visit older = serverVisit(9052, "05/13/2024 09:00 AM");
    older.nodeGUID = "N1";
    older.pendingToSend = 1;
    older.ongoing = 1;
    store(older);
    Visit sameVersion = serverVisit(9053, "05/13/2024 10:00 AM");
    sameVersion.version = 2;
    store(sameVersion);
    store(serverVisit(9054, "05/12/2024 10:00 AM")); // the server moved it to the 13th
    store(serverVisit(9060, "05/13/2024 11:00 AM")); // no longer listed
    store(serverVisit(9061, "05/13/2024 11:30 AM")); // no longer listed, but a form waits
    addFormInstance(9061, true);
    store(serverVisit(9062, "05/14/2024 11:00 AM")); // another day
    Visit mine = offlineVisit("05/13/2024 12:00");   // made on the device, not uploaded yet

    serverDay({record(9051, "05/13/2024 08:00 AM", 1), record(9052, "05/13/2024 09:00 AM", 2, "Cambiada"),
               record(9053, "05/13/2024 10:00 AM", 2, "Distinta"), record(9054, "05/13/2024 01:00 PM", 2)});
    runTask(Visit::refresh(day()));

    const auto added = runTask(VisitDatabaseHandler().getById(9051));
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->syncStatus, 2);
    EXPECT_EQ(added->personId, 77);
    const auto updated = runTask(VisitDatabaseHandler().getById(9052));
    EXPECT_EQ(updated->description, "Cambiada");
    EXPECT_EQ(updated->pendingToSend, 1); // kept from the stored copy
    EXPECT_EQ(updated->version, 2);
    EXPECT_FALSE(runTask(VisitDatabaseHandler().getById(9053))->description.has_value()); // same version
    EXPECT_EQ(runTask(VisitDatabaseHandler().getById(9054))->startScheduled, "05/13/2024 01:00 PM");
    EXPECT_FALSE(runTask(VisitDatabaseHandler().getById(9060)).has_value());
    EXPECT_TRUE(runTask(VisitDatabaseHandler().getById(9061)).has_value());
    EXPECT_TRUE(runTask(VisitDatabaseHandler().getById(9062)).has_value());
    EXPECT_TRUE(runTask(VisitDatabaseHandler().getById(*mine.serverId)).has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM visits WHERE serverId = 9054"), 1);
}

TEST_F(VisitRefresh, NewerCopyAtAFinalNodeLeaves) {
    addNode(3, "N1", "Abierta");
    addLink(3, "L-go", "N1", "N2");
    store(serverVisit(9051, "05/13/2024 08:00 AM"));
    serverDay({record(9051, "05/13/2024 08:00 AM", 2, "Visita", "N2")});
    runTask(Visit::refresh(day()));
    EXPECT_FALSE(runTask(VisitDatabaseHandler().getById(9051)).has_value());
}

// A day list answered before the seller's steps reached the server does not know them: merged
// after them, it leaves the device's node in place (a step still queued, a step that landed) and
// does not bring back a visit that its last step closed; the rest of the answer is taken.
TEST_F(VisitRefresh, AnAnswerOlderThanTheSellersStepsKeepsTheirNodes) {
    addNode(3, "N1", "Abierta");
    addNode(3, "N2", "En curso");
    addNode(3, "N3", "Cerrada"); // final: no action leaves it
    addLink(3, "L-go", "N1", "N2");
    addLink(3, "L-close", "N2", "N3");
    for (qint64 id : {9051, 9052, 9053}) {
        Visit v = serverVisit(id, "05/13/2024 08:00 AM");
        v.nodeGUID = id == 9052 ? "N2" : "N1";
        store(v);
    }
    serverDay({record(9051, "05/13/2024 08:00 AM", 2, "Cambiada", "N1"),
               record(9052, "05/13/2024 08:00 AM", 2, "Cambiada", "N2"),
               record(9053, "05/13/2024 08:00 AM", 2, "Cambiada", "N1")});

    // The answer is held once it is in hand, until the seller's steps are taken.
    QSemaphore inHand, stepsTaken;
    Visit::setDayListObserverForTesting([&] {
        inHand.release();
        stepsTaken.acquire();
    });
    bool merged = false;
    auto refreshing = [&]() -> QCoro::Task<> {
        co_await Visit::refresh(day());
        merged = true;
    };
    QCoro::Task<> running = refreshing();
    ASSERT_TRUE(waitUntil([&] { return inHand.available() > 0; }, 60000));
    const auto step = [&](qint64 id, const char* linkGuid, const char* node) {
        const auto link = runTask(StateMachineLinkDatabaseHandler::getByGUID(linkGuid));
        const auto target = runTask(StateMachineNodeDatabaseHandler::getByGUID(node));
        const auto visit = runTask(VisitDatabaseHandler().getById(id));
        ASSERT_TRUE(link && target && visit);
        runTask(VisitChangeStatus::recordMove(*visit, *target, *link));
    };
    step(9052, "L-close", "N3"); // closed, sent, and removed by the delete rule
    runTask(VisitChangeStatus::sendPendingToServer());
    ASSERT_EQ(server.requests("UploadEntityCompressed:changeVisitStatusStateMachineV4").size(), 1);
    ASSERT_FALSE(runTask(VisitDatabaseHandler().getById(9052)).has_value());
    step(9051, "L-go", "N2"); // still queued
    stepsTaken.release();
    ASSERT_TRUE(waitUntil([&] { return merged; }, 60000));
    Visit::setDayListObserverForTesting({});

    const auto queued = runTask(VisitDatabaseHandler().getById(9051));
    ASSERT_TRUE(queued.has_value());
    EXPECT_EQ(queued->nodeGUID, "N2");
    EXPECT_EQ(queued->nodeName, "En curso");
    EXPECT_EQ(queued->description, "Cambiada");
    EXPECT_EQ(queued->version, 1); // a list that knows the step is still newer
    EXPECT_FALSE(runTask(VisitDatabaseHandler().getById(9052)).has_value());
    const auto untouched = runTask(VisitDatabaseHandler().getById(9053));
    ASSERT_TRUE(untouched.has_value());
    EXPECT_EQ(untouched->description, "Cambiada");
    EXPECT_EQ(untouched->version, 2);

    // A list asked after the step landed is taken as it comes.
    serverDay({record(9052, "05/13/2024 08:00 AM", 3, "Reabierta", "N1")});
    runTask(Visit::refresh(day()));
    const auto listedAgain = runTask(VisitDatabaseHandler().getById(9052));
    ASSERT_TRUE(listedAgain.has_value());
    EXPECT_EQ(listedAgain->nodeGUID, "N1");
}

TEST_F(VisitRefresh, FailuresChangeNothing) {
    store(serverVisit(9060, "05/13/2024 11:00 AM"));
    // Without a connection: nothing happens, nothing is raised.
    server.misbehave("connectivity", "status", {{"status", 503}});
    serverDay({});
    EXPECT_NO_THROW(runTask(Visit::refresh(day())));
    EXPECT_TRUE(server.requests("ListVisitsWithFillInfoV3").isEmpty());
    server.clearMisbehaviour("connectivity");

    // A malformed list is raised before anything is written.
    QStringList cut = record(9051, "05/13/2024 08:00 AM", 1);
    cut.removeLast();
    const QString malformed = (record(9052, "05/13/2024 09:00 AM", 1) + cut).join("!~]") + "!~]";
    server.misbehave("ListVisitsWithFillInfoV3", "reply",
                     {{"times", 1}, {"reply", QJsonObject{{"success", true}, {"objects", malformed}}}});
    EXPECT_THROW(runTask(Visit::refresh(day())), PelmoError);
    // The server's refusal is raised with its text.
    server.misbehave("ListVisitsWithFillInfoV3", "reply",
                     {{"reply", QJsonObject{{"success", false}, {"details", "Sin agenda"}}}});
    try {
        runTask(Visit::refresh(day()));
        ADD_FAILURE() << "no error";
    } catch (const PelmoError& e) {
        EXPECT_EQ(e.message(), "Sin agenda");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM visits"), 1);
    EXPECT_TRUE(runTask(VisitDatabaseHandler().getById(9060)).has_value());
}

// The day's answer is read on a pool thread and its visits written by the store writer: the
// window's thread neither reads the long texts nor writes a visit row, and what lands is whole.
TEST_F(VisitRefresh, LongTextsAreReadAndStoredOffTheWindowsThread) {
    addNode(3, "N1", "Abierta");
    addNode(3, "N2", "En curso");
    addLink(3, "L-go", "N1", "N2");
    addLink(3, "L-on", "N2", "N3");
    addChange(9052, "L-go"); // a step the seller recorded before the visit came down
    Visit older = serverVisit(9053, "05/13/2024 09:00 AM");
    older.pendingToSend = 1;
    store(older);
    store(serverVisit(9060, "05/13/2024 11:00 AM")); // no longer listed
    const QString longText = QString(1 << 20, QChar(0x00e9)) + QStringLiteral("fin");
    QStringList withLongTexts = record(9051, "05/13/2024 08:00 AM", 1, longText);
    withLongTexts[8] = longText; // showInfo
    serverDay({withLongTexts, record(9052, "05/13/2024 08:30 AM", 1),
               record(9053, "05/13/2024 09:00 AM", 2, longText)});

    const Qt::HANDLE window = QThread::currentThreadId();
    std::atomic<int> listsRead{0}, listsReadOnWindow{0}, commits{0}, commitsOnWindow{0};
    std::atomic<int> pieces{0}, piecesOnWindow{0};
    soap::setReceiveObserverForTesting([&] {
        ++pieces;
        piecesOnWindow += QThread::currentThreadId() == window ? 1 : 0;
    });
    Visit::setDayListObserverForTesting([&] {
        ++listsRead;
        listsReadOnWindow += QThread::currentThreadId() == window ? 1 : 0;
    });
    StoreWriter::setCommitObserver([&](const StoreWriter::Commit&) {
        ++commits;
        commitsOnWindow += QThread::currentThreadId() == window ? 1 : 0;
    });
    // Rows of `visits` the window's own connection inserts or updates.
    struct Writes {
        int visits = 0;
    } onWindow;
    sqlite3_update_hook(
        db->handle(),
        [](void* writes, int op, const char*, const char* table, sqlite3_int64) {
            if (op != SQLITE_DELETE && QByteArray(table) == "visits")
                ++static_cast<Writes*>(writes)->visits;
        },
        &onWindow);
    runTask(Visit::refresh(day()));
    sqlite3_update_hook(db->handle(), nullptr, nullptr);
    Visit::setDayListObserverForTesting({});
    StoreWriter::setCommitObserver({});
    soap::setReceiveObserverForTesting({});

    EXPECT_GT(pieces, 0); // the answer is received, decompressed and gathered off the window's thread
    EXPECT_EQ(piecesOnWindow, 0);
    EXPECT_EQ(listsRead, 1);
    EXPECT_EQ(listsReadOnWindow, 0);
    EXPECT_GE(commits, 1);
    EXPECT_EQ(commitsOnWindow, 0);
    EXPECT_EQ(onWindow.visits, 0);

    const auto added = runTask(VisitDatabaseHandler().getById(9051));
    ASSERT_TRUE(added.has_value());
    EXPECT_TRUE(added->description == longText); // whole, not printed when it differs
    EXPECT_TRUE(added->showInfo == longText);
    EXPECT_EQ(added->personId, 77);
    EXPECT_EQ(added->syncStatus, 2);
    EXPECT_TRUE(added->localId.has_value());
    const auto stepped = runTask(VisitDatabaseHandler().getById(9052));
    EXPECT_EQ(stepped->nodeGUID, "N2"); // the node of its latest recorded step
    EXPECT_EQ(stepped->nodeName, "En curso");
    const auto updated = runTask(VisitDatabaseHandler().getById(9053));
    EXPECT_TRUE(updated->description == longText);
    EXPECT_EQ(updated->version, 2);
    EXPECT_EQ(updated->pendingToSend, 1);
    EXPECT_FALSE(runTask(VisitDatabaseHandler().getById(9060)).has_value());
    EXPECT_EQ(db->query("PRAGMA integrity_check").first().at(0).toString(), "ok");
}

TEST_F(VisitSync, ExecutedActionsFromTheServerAreStoredOnce) {
    server.setFixtureJson("executedActions", QJsonObject{{"9051", QJsonArray{"G1", "G2"}}});
    addExecutedAction(9051, "G1");
    addExecutedAction(9052, "G9");
    ExecutedActionDatabaseHandler handler;
    auto first = runTask(handler.getByVisitId(9051));
    auto second = runTask(handler.getByVisitId(9051));
    QStringList guids;
    for (const auto& a : second)
        guids << a.linkGuid;
    EXPECT_EQ(guids, (QStringList{"G1", "G2"}));
    EXPECT_EQ(first.size(), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM executedActions WHERE visitId = 9052"), 1);

    // Without a connection the actions recorded on the device answer.
    server.stop();
    EXPECT_EQ(runTask(handler.getByVisitId(9052)).size(), 1);
}

} // namespace

namespace {
// A server visit of the day list, and the state of the device's visit whose creation went out.
struct TakeCase {
    const char* name;
    QStringList server;                // the day-list record (id 9051)
    const char* deviceState = nullptr; // SQL run on the device's visit (`?` its localId) before the list
    bool taken;
    QStringList alsoListed = {}; // a second record of the day list
};

QStringList listed(const QString& start, const QString& end, const QString& category,
                   const QString& description, const QString& pos) {
    return {"9051", start, end, category, description, pos, "N1", "Abierta", "", "", "", "1", "", "1"};
}

const QString am8 = QStringLiteral("05/13/2024 08:00 AM");
const QString am9 = QStringLiteral("05/13/2024 09:00 AM");

const TakeCase takeCases[] = {
    {"SameVisitInTheServersTimeForm", listed(am8, am9, "3", "Entrega", "12"), nullptr, true},
    {"SameVisitInTheDevicesTimeForm", listed("05/13/2024 08:00", "05/13/2024 09:00", "3", "Entrega", "12"),
     nullptr, true},
    {"OtherPointOfSale", listed(am8, am9, "3", "Entrega", "13"), nullptr, false},
    {"OtherCategory", listed(am8, am9, "4", "Entrega", "12"), nullptr, false},
    {"OtherDescription", listed(am8, am9, "3", "Entrega ", "12"), nullptr, false},
    {"OtherStart", listed("05/13/2024 08:01 AM", am9, "3", "Entrega", "12"), nullptr, false},
    {"OtherEnd", listed(am8, "05/13/2024 09:00 PM", "3", "Entrega", "12"), nullptr, false},
    {"UnreadableStart", listed("08:00 mañana", am9, "3", "Entrega", "12"), nullptr, false},
    {"StartAtOtherSeconds", listed("05/13/2024 08:00:30 AM", am9, "3", "Entrega", "12"), nullptr, false},
    {"StartWithTextAfterIt", listed("05/13/2024 08:00 AM x", am9, "3", "Entrega", "12"), nullptr, false},
    {"SameSecondsWritten", listed("05/13/2024 08:00:00 AM", "05/13/2024 09:00:00 AM", "3", "Entrega", "12"),
     nullptr, true},
    {"CreationAnsweredByARefusal", listed(am8, am9, "3", "Entrega", "12"),
     "UPDATE visits SET creationUnanswered = 0 WHERE localId = ?", false},
    // A mark of an upload under way that no run stands behind: a stopped program left it.
    {"UploadMarkOfAStoppedProgram", listed(am8, am9, "3", "Entrega", "12"),
     "UPDATE visits SET syncStatus = 1 WHERE localId = ?", true},
    // Not one visit: two of the server's could be it, or it could be either of two of the device's.
    {"TwoServerVisitsCouldBeIt",
     listed(am8, am9, "3", "Entrega", "12"),
     nullptr,
     false,
     {"9052", am8, am9, "3", "Entrega", "12", "N1", "Abierta", "", "", "", "1", "", "1"}},
    {"TwoDeviceVisitsCouldBeIt", listed(am8, am9, "3", "Entrega", "12"),
     "INSERT INTO visits (localId, serverId, startScheduled, endScheduled, categoryId, description, posId, "
     "version, syncStatus, createdOffline, pendingToSend, creationUnanswered) SELECT ? + 100, serverId - "
     "100, "
     "startScheduled, endScheduled, categoryId, description, posId, 0, 0, 1, 1, 1 FROM visits LIMIT 1",
     false},
    {"IdHeldByAnotherVisitOfTheDevice", listed(am8, am9, "3", "Entrega", "12"),
     "INSERT INTO visits (localId, serverId, startScheduled, endScheduled, categoryId, description, posId, "
     "version, syncStatus, createdOffline, pendingToSend) SELECT ? + 100, 9051, startScheduled, "
     "endScheduled, "
     "categoryId, 'Otra', posId, 1, 2, 1, 0 FROM visits LIMIT 1",
     false},
};
} // namespace

class UnansweredCreationTaken : public VisitRefresh, public ::testing::WithParamInterface<TakeCase> {};

// The device's visit whose creation got no reply takes the id of the server visit that matches it
// in every compared value, with its step; any other server visit is stored beside it.
TEST_P(UnansweredCreationTaken, OnlyAServerVisitThatMatchesIsTakenAsTheDevicesVisit) {
    const TakeCase& c = GetParam();
    const Visit mine = offlineVisit();
    const qint64 localId = *mine.localId;
    const qint64 placeholder = *mine.serverId;
    addChange(placeholder, "L-go");
    // As an upload that got no reply leaves it.
    db->execute("UPDATE visits SET creationUnanswered = 1 WHERE localId = ?", {localId});
    if (c.deviceState)
        db->execute(QString::fromLatin1(c.deviceState), {localId});
    if (c.alsoListed.isEmpty())
        serverDay({c.server});
    else
        serverDay({c.server, c.alsoListed});
    runTask(Visit::refresh(day()));

    const auto row = runTask(VisitDatabaseHandler().getByLocalId(localId));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->serverId, c.taken ? 9051 : placeholder);
    EXPECT_EQ(row->description, "Entrega");
    EXPECT_EQ(count("SELECT COUNT(*) FROM visits WHERE serverId = 9051"), 1);
    // The step follows the visit; once it has the server's id, what waited on it may go at once.
    const auto stepsUnder = [&](qint64 id) {
        return count("SELECT COUNT(*) FROM visitChangeStatus WHERE visitId = ?", {id});
    };
    EXPECT_EQ(stepsUnder(placeholder), c.taken ? 0 : 1);
    if (c.taken)
        EXPECT_TRUE(waitUntil([&] {
            const QStringList sent = decodedUploads("UploadEntityCompressed:changeVisitStatusStateMachineV4");
            return stepsUnder(9051) == 1 || (sent.size() == 1 && sent.first().startsWith("9051!~]"));
        }));
    if (c.taken) {
        EXPECT_EQ(count("SELECT pendingToSend FROM visits WHERE localId = ?", {localId}), 0);
        EXPECT_EQ(count("SELECT creationUnanswered FROM visits WHERE localId = ?", {localId}), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, UnansweredCreationTaken, ::testing::ValuesIn(takeCases),
                         [](const ::testing::TestParamInfo<TakeCase>& info) {
                             return std::string(info.param.name);
                         });
