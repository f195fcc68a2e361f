// The upload of queued visit status changes against the stand-in server.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "core/notices.h"
#include "records/form_instance.h"
#include "records/visit.h"
#include "records/visit_change_status.h"
#include "store/user.h"
#include "support/qstring_printer.h"
#include "support/standin_server.h"
#include "support/visit_fixture.h"

namespace {

const QString changeUpload = QStringLiteral("UploadEntityCompressed:changeVisitStatusStateMachineV4");

class StatusUpload : public VisitServerFixture {
protected:
    void SetUp() override {
        VisitServerFixture::SetUp();
        Notices::setSink([this](const Notice& n) { notices << n; });
        // Category 3: N1 -> N2 -> N3 (final).
        addNode(3, "N1", "Abierta");
        addNode(3, "N2", "En curso");
        addNode(3, "N3", "Cerrada");
        addLink(3, "L-go", "N1", "N2");
        addLink(3, "L-close", "N2", "N3");
    }
    void TearDown() override { Notices::setSink({}); }

    void storeAt(qint64 id, const QString& node) {
        Visit v = serverVisit(id, "05/13/2024 08:00");
        v.nodeGUID = node;
        store(v);
    }

    // The link GUIDs of the uploaded changes, in the order the server received them.
    QStringList sentLinks() {
        QStringList out;
        for (const auto& r : server.requests(changeUpload))
            out << r.toObject().value("decoded").toString().split("!~]").value(5);
        return out;
    }

    QList<Notice> notices;
};

TEST_F(StatusUpload, RecordOfOneChange) {
    VisitChangeStatus c;
    c.localId = 1;
    c.visitId = 9051;
    c.personId = 77;
    c.changeDate = "05/13/2024 10:15";
    c.linkGUID = "L7";
    c.linkName = "Iniciar";
    c.uniqueID = "0b0c5a56-5f4e-4a8e-9f55-7e0e9d1c2a33";
    c.timeMillis = 1715595300000;
    c.pendingToSend = 1;
    EXPECT_EQ(c.toRecord(), "9051!~]77!~]05/13/2024 10:15!~]0.0!~]0.0!~]L7!~]Iniciar!~]"
                            "0b0c5a56-5f4e-4a8e-9f55-7e0e9d1c2a33!~]1715595300000!~]");
    c.latitude = 4.61;
    c.personId.reset();
    EXPECT_EQ(c.toRecord().split("!~]").mid(1, 4), (QStringList{"null", "05/13/2024 10:15", "4.61", "0.0"}));

    runTask(VisitChangeStatusDatabaseHandler().add(c));
    const WebserviceResult sent = runTask(VisitChangeStatus::sendVisitChangeStatusToServer(c));
    EXPECT_TRUE(sent.success);
    EXPECT_EQ(runTask(VisitChangeStatusDatabaseHandler().getCount()), 0);
    const auto received = server.requests(changeUpload);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first().toObject().value("params").toObject().value("imei").toString(), "device-1");
}

TEST_F(StatusUpload, AFailureHoldsBackOnlyThatVisit) {
    storeAt(9051, "N2");
    storeAt(9052, "N2");
    addChange(9051, "A");
    addChange(9052, "B");
    addChange(9051, "C"); // must not overtake A
    server.misbehave(
        changeUpload, "reply",
        {{"times", 1}, {"reply", QJsonObject{{"success", false}, {"details", "Visita cerrada"}}}});
    runTask(VisitChangeStatus::sendPendingToServer());
    EXPECT_EQ(sentLinks(), (QStringList{"A", "B"}));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first().text, "Visita cerrada");
    EXPECT_EQ(notices.first().kind, NoticeKind::Error);
    EXPECT_EQ(notices.first().place, NoticePlace::Bottom);
    QStringList left;
    for (const auto& c : runTask(VisitChangeStatusDatabaseHandler().getAllPendingToSend()))
        left << *c.linkGUID;
    EXPECT_EQ(left, (QStringList{"A", "C"}));

    runTask(VisitChangeStatus::sendPendingToServer());
    EXPECT_EQ(sentLinks(), (QStringList{"A", "B", "A", "C"}));
    EXPECT_EQ(runTask(VisitChangeStatusDatabaseHandler().getCount()), 0);
}

TEST_F(StatusUpload, VisitThatCannotBeSentHoldsBackOnlyItsChanges) {
    struct Case {
        const char* name;
        std::function<void(Visit&)> spoil;
    };
    const Case cases[] = {
        {"no category", [](Visit& v) { v.categoryId.reset(); }},
        {"no node", [](Visit& v) { v.nodeGUID.reset(); }},
    };
    qint64 id = 9100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reset();
        db->exec("DELETE FROM visitChangeStatus");
        Visit broken = serverVisit(++id, "05/13/2024 08:00");
        broken.nodeGUID = "N1";
        c.spoil(broken);
        store(broken);
        storeAt(id + 50, "N1");
        addChange(id, "X1");
        addChange(id + 50, "Y1");
        addChange(id, "X2");
        EXPECT_NO_THROW(runTask(VisitChangeStatus::sendPendingToServer()));
        EXPECT_EQ(sentLinks(), QStringList{"Y1"});
        EXPECT_EQ(runTask(VisitChangeStatusDatabaseHandler().getByVisitId(id)).size(), 2);
    }
}

TEST_F(StatusUpload, FinishedVisitLeavesAfterItsLastChange) {
    storeAt(9051, "N3"); // final: no link leaves N3
    addExecutedAction(9051, "L-close");
    addChange(9051, "L-go");
    addChange(9051, "L-close");
    // The first change fails: the visit is marked as being sent and stays with both changes.
    server.misbehave(changeUpload, "status", {{"status", 500}, {"times", 1}});
    int deleted = 0;
    runTask(VisitChangeStatus::sendPendingToServer([&] { ++deleted; }));
    auto visit = runTask(VisitDatabaseHandler().getById(9051));
    ASSERT_TRUE(visit.has_value());
    EXPECT_EQ(visit->isSending, 1);
    EXPECT_TRUE(runTask(VisitDatabaseHandler().getByDate("05/13/2024")).isEmpty());
    EXPECT_EQ(deleted, 0);

    runTask(VisitChangeStatus::sendPendingToServer([&] { ++deleted; }));
    EXPECT_EQ(sentLinks(), (QStringList{"L-go", "L-go", "L-close"}));
    EXPECT_FALSE(runTask(VisitDatabaseHandler().getById(9051)).has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM executedActions WHERE visitId = 9051"), 0);
    EXPECT_EQ(deleted, 2); // after each change; the delete rule kept the visit after the first
}

TEST_F(StatusUpload, QueuedFormsOfAVisitGoBeforeItsChanges) {
    db->execute("INSERT INTO forms (_id, serverId, formVersion, formName, formDescription, formXML, "
                "published, active, "
                "hasTableField, originalFormId, canOpenMultipleIndependentForms, canShare) "
                "VALUES (1, 50, 3, 'Encuesta', '', '<form/>', 1, 1, 0, 5, 0, 0)");
    storeAt(9051, "N3");
    addFormInstance(9051, true);
    addChange(9051, "L-go");
    addChange(9051, "L-close");
    int deleted = 0;
    runTask(VisitChangeStatus::sendPendingToServer([&] { ++deleted; }));
    // Once the form has gone, this run sends the changes, or the run that the form upload starts
    // when its queue is through: each change goes once, in order, after the form.
    ASSERT_TRUE(waitUntil([&] { return !runTask(VisitDatabaseHandler().getById(9051)).has_value(); }));

    QStringList order;
    for (const auto& r : server.requests()) {
        const QString entity = r.toObject().value("entityName").toString();
        if (entity == "formInstanceV5")
            order << entity;
        else if (entity == "changeVisitStatusStateMachineV4")
            order << r.toObject().value("decoded").toString().split("!~]").value(5);
    }
    EXPECT_EQ(order, (QStringList{"formInstanceV5", "L-go", "L-close"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM formInstances"), 0);
}

// The form screen sends its form in the background and records the action's change at once: the
// change run waits for that upload and sends the change right after it, in the same run.
TEST_F(StatusUpload, AChangeFollowsItsFormWhoseUploadIsOnItsWay) {
    storeAt(9051, "N1");
    const qint64 form = addFormInstance(9051, true);
    addChange(9051, "L-go");
    server.misbehave("UploadEntityCompressed:formInstanceV5", "slow", {{"delayMs", 400}, {"times", 1}});
    // As the form screen does: deleted once the server has it.
    auto background = [](qint64 id) -> QCoro::Task<> {
        const QString name = QStringLiteral("Encuesta");
        const QString xml = QStringLiteral("<form/>");
        const WebserviceResult result = co_await FormInstance::sendFormToServer(3, name, 8, xml, id);
        if (result.success)
            co_await FormInstance::deleteFormFromDevice(id);
    };
    auto upload = background(form);
    ASSERT_TRUE(FormInstance::isUploading(form));

    runTask(VisitChangeStatus::sendPendingToServer());
    EXPECT_EQ(sentLinks(), QStringList{"L-go"});
    EXPECT_EQ(runTask(VisitChangeStatusDatabaseHandler().getCount()), 0);
    runTask(std::move(upload));
    QStringList order;
    for (const auto& r : server.requests())
        order << r.toObject().value("entityName").toString();
    order.removeAll(QString());
    EXPECT_EQ(order, (QStringList{"formInstanceV5", "changeVisitStatusStateMachineV4"}));

    // A queued form that cannot go (its form is not on the device) holds the change for a later run.
    addFormInstance(9051, true);
    addChange(9051, "L-close");
    runTask(VisitChangeStatus::sendPendingToServer());
    EXPECT_EQ(sentLinks(), QStringList{"L-go"});
    EXPECT_EQ(runTask(VisitChangeStatusDatabaseHandler().getCount()), 1);
}

TEST_F(StatusUpload, ChangeOfAVisitNoLongerStoredIsSent) {
    addChange(9999, "L1");
    runTask(VisitChangeStatus::sendPendingToServer());
    EXPECT_EQ(sentLinks(), QStringList{"L1"});
    EXPECT_EQ(runTask(VisitChangeStatusDatabaseHandler().getCount()), 0);
}

TEST_F(StatusUpload, ChangesOfAVisitWithoutServerIdWaitForItsUpload) {
    Visit v = serverVisit(-7, "05/13/2024 08:00");
    v.nodeGUID = "N1";
    store(v);
    addChange(-7, "L-go");
    runTask(VisitChangeStatus::sendPendingToServer());
    EXPECT_TRUE(sentLinks().isEmpty());
    EXPECT_EQ(runTask(VisitChangeStatusDatabaseHandler().getCount()), 1);
}

TEST_F(StatusUpload, OverlappingRunsSendEachChangeOnce) {
    for (qint64 id : {9051, 9052, 9053}) {
        storeAt(id, "N1");
        addChange(id, QStringLiteral("A%1").arg(id));
        addChange(id, QStringLiteral("B%1").arg(id));
    }
    server.misbehave(changeUpload, "slow", {{"delayMs", 150}});
    int done = 0;
    auto run = [&]() -> QCoro::Task<> {
        co_await VisitChangeStatus::sendPendingToServer();
        ++done;
    };
    auto first = run();
    auto second = run();
    auto third = run();
    ASSERT_TRUE(waitUntil([&] { return done == 3; }, 20000));
    runTask(VisitChangeStatus::sendPendingToServer());

    QStringList sent = sentLinks();
    EXPECT_EQ(sent.size(), 6);
    EXPECT_EQ(QSet<QString>(sent.begin(), sent.end()).size(), 6);
    for (qint64 id : {9051, 9052, 9053}) // each visit's changes in their order
        EXPECT_LT(sent.indexOf(QStringLiteral("A%1").arg(id)), sent.indexOf(QStringLiteral("B%1").arg(id)));
    EXPECT_EQ(runTask(VisitChangeStatusDatabaseHandler().getCount()), 0);
}

// A run that waits for a visit's forms must not send, under an old entry of its list, a newer
// change that took that entry's local id meanwhile: here one of a visit made on the device, which
// has to wait for that visit's upload.
TEST_F(StatusUpload, ALocalIdTakenByANewerChangeIsNotSentUnderTheOldEntry) {
    db->execute("INSERT INTO forms (_id, serverId, formVersion, formName, formDescription, formXML, "
                "published, active, "
                "hasTableField, originalFormId, canOpenMultipleIndependentForms, canShare) "
                "VALUES (1, 50, 3, 'Encuesta', '', '<form/>', 1, 1, 0, 5, 0, 0)");
    storeAt(9051, "N1");
    addFormInstance(9051, true);
    addChange(9051, "L-go");
    storeAt(9052, "N1");
    const qint64 second = addChange(9052, "L-second");
    server.misbehave("UploadEntityCompressed:formInstanceV5", "slow", {{"delayMs", 400}});
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        co_await VisitChangeStatus::sendPendingToServer();
        done = true;
    };
    auto first = run();
    ASSERT_TRUE(
        waitUntil([&] { return !server.requests("UploadEntityCompressed:formInstanceV5").isEmpty(); }));
    // Meanwhile another run sent the second change, and a new change took its local id.
    db->execute("DELETE FROM visitChangeStatus WHERE localId = ?", {second});
    VisitChangeStatus offline;
    offline.localId = second;
    offline.visitId = -7;
    offline.personId = 77;
    offline.changeDate = "05/13/2024 10:20";
    offline.pendingToSend = 1;
    offline.linkGUID = "L-offline";
    offline.linkName = "Iniciar";
    offline.uniqueID = "u-offline";
    offline.timeMillis = 1715595600000;
    runTask(VisitChangeStatusDatabaseHandler().add(offline));
    ASSERT_TRUE(waitUntil([&] { return done; }, 20000));

    EXPECT_FALSE(sentLinks().contains("L-offline"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM visitChangeStatus WHERE uniqueID = 'u-offline'"), 1);
}

} // namespace
