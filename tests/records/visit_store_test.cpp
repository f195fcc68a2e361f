/*
 * Tests how visits are kept on the device together with the forms, status changes and executed
 * actions that refer to them by visit id. Fixture helpers put rows in the database, a handler call
 * then runs to its end through runTask, and the result is read back through a handler or by plain
 * SQL. The tests cover when a visit may be deleted, how day and upload lists are chosen and
 * ordered, and how ids are given without repeats. Negative ids stand for visits that have no
 * server id yet or for forms without a visit.
 */
#include <gtest/gtest.h>

#include "records/executed_action.h"
#include "records/form_instance.h"
#include "records/visit.h"
#include "records/visit_change_status.h"
#include "support/visit_fixture.h"

namespace {

class VisitStore : public VisitFixture {};

// One row of the delete rule: the flags say which pending work is stored before the delete, and
// deleted is the expected outcome.
struct DeleteCase {
    const char* name;
    bool queuedForm;      // top-level instance queued for upload
    bool unsentForm;      // instance still being filled
    bool queuedSubForm;   // queued instance of a sub-form
    bool ownChange;       // a recorded status change of the visit
    bool otherVisitStuff; // another visit's form and change
    bool deleted;
};

// A top-level form, queued or still being filled, or a recorded change keeps the visit. A queued
// sub-form alone does not, and neither does work that belongs to another visit.
TEST_F(VisitStore, DeleteRuleKeepsVisitsWithFormsOrChanges) {
    const DeleteCase cases[] = {
        {"nothing pending", false, false, false, false, false, true},
        {"queued top-level form", true, false, false, false, false, false},
        {"unsent form only", false, true, false, false, false, false},
        {"queued sub-form only", false, false, true, false, false, true},
        {"recorded status change", false, false, false, true, false, false},
        {"form and change", true, false, false, true, false, false},
        {"only another visit has pending work", false, false, false, false, true, true},
    };
    // Each case takes a fresh id, 9001 to 9007, because kept visits and their rows stay in the
    // database for the cases that follow. The other visit is id + 500, 9501 to 9507, so the two
    // ranges never meet.
    qint64 id = 9000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        store(serverVisit(id, "05/13/2024 08:00"));
        addExecutedAction(id, "G1");
        addExecutedAction(id + 500, "G9");
        if (c.queuedForm)
            addFormInstance(id, true);
        if (c.unsentForm)
            addFormInstance(id, false);
        if (c.queuedSubForm)
            addFormInstance(id, true, "table1");
        if (c.ownChange)
            addChange(id);
        if (c.otherVisitStuff) {
            addFormInstance(id + 500, true);
            addChange(id + 500);
        }
        runTask(VisitDatabaseHandler().delete_(serverVisit(id, "05/13/2024 08:00")));
        EXPECT_EQ(runTask(VisitDatabaseHandler().getById(id)).has_value(), !c.deleted);
        // Executed actions share the fate of their visit: gone with a deleted one, untouched with
        // a kept one. The other visit's action must survive in both cases.
        EXPECT_EQ(count("SELECT COUNT(*) FROM executedActions WHERE visitId = ?", {id}), c.deleted ? 0 : 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM executedActions WHERE visitId = ?", {id + 500}), 1);
    }
}

TEST_F(VisitStore, DeleteByLocalIdIgnoresTheRule) {
    // The recorded change would make delete_ keep this visit; deleting by local id removes it all
    // the same.
    const qint64 local = store(serverVisit(-7, "05/13/2024 08:00"));
    addChange(-7);
    runTask(VisitDatabaseHandler().deleteByLocalId(local));
    EXPECT_FALSE(runTask(VisitDatabaseHandler().getById(-7)).has_value());
}

struct ListRow {
    qint64 id;
    const char* start; // nullptr: empty
    // Breaks ties between visits whose start text is equal, lowest first.
    qint64 orden;
    // 1 takes the visit off the day list while its upload is under way.
    qint64 isSending;
};

TEST_F(VisitStore, DayListOrder) {
    const ListRow rows[] = {
        {1, "05/13/2024 05:30 PM", 0, 0}, // 17:30
        {2, "05/13/2024 08:00 AM", 0, 0}, // 08:00
        {3, "05/13/2024 09:15", 0, 0},    // 24-hour form, 09:15
        {4, "05/13/2024 13:00", 0, 0},    // 13:00, before 17:30
        {5, "05/13/2024 12:00 AM", 0, 0}, // midnight, first
        {6, "05/14/2024 07:00", 0, 0},    // another day
        {7, "05/13/2024 10:00", 0, 1},    // being sent
        {8, "not a date", 0, 0},          // unreadable: listed last
        {9, nullptr, 0, 0},               // empty: listed last
        {10, "05/13/2024", 0, 0},         // the day without a time: after the timed ones
        {11, "05/13/2024 08:00", 2, 0},   // same time as 2: orden decides
        {12, "05/13/2024 08:00", 1, 0},
    };
    for (const auto& r : rows) {
        Visit v = serverVisit(r.id, r.start ? QString::fromLatin1(r.start) : QString(), r.orden);
        if (!r.start)
            v.startScheduled.reset();
        v.isSending = r.isSending;
        store(v);
    }
    QList<qint64> ids;
    for (const auto& v : runTask(VisitDatabaseHandler().getByDate("05/13/2024")))
        ids << *v.serverId;
    // Equal times keep the stored order (start text, then orden); the untimed keep theirs at the end.
    const QList<qint64> expected = {5, 12, 11, 2, 3, 4, 1, 9, 10, 8};
    // Visits 2, 11 and 12 all start at 08:00, so their stored order decides. The text without "AM"
    // sorts before the one with it, and orden puts 12 (1) ahead of 11 (2), giving 12, 11, 2. At
    // the end the empty start comes first, then "05/13/2024", then "not a date". Visit 7 is
    // missing because it is being sent.
    EXPECT_EQ(ids, expected);

    ids.clear();
    for (const auto& v : runTask(VisitDatabaseHandler().getByDate("05/14/2024")))
        ids << *v.serverId;
    // Visits with an empty or unreadable start show up on every day asked for here, so 9 and 8
    // return. Visit 10 has a readable day and stays on the 13th.
    EXPECT_EQ(ids, (QList<qint64>{6, 9, 8}));
}

TEST_F(VisitStore, OfflineVisitIdsAreNeverGivenTwice) {
    // A store of an older version: its visits reach localId 6.
    store(serverVisit(10, "05/13/2024 08:00"));
    db->execute("UPDATE visits SET localId = 6");
    QSet<qint64> localIds;
    QSet<qint64> placeholders;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Each round deletes its row again, so the largest stored local id is back at 6 every
        // time. Taking that plus one would give 7 in all four rounds; the ids given before have to
        // be remembered apart from the rows.
        const qint64 local = VisitDatabaseHandler::giveLocalId(*db);
        const qint64 id = VisitDatabaseHandler::placeholderOf(local);
        EXPECT_GT(local, 6);
        EXPECT_TRUE(VisitDatabaseHandler::isPlaceholder(id));
        EXPECT_FALSE(localIds.contains(local));
        EXPECT_FALSE(placeholders.contains(id));
        localIds.insert(local);
        placeholders.insert(id);
        // The visit goes up and its row goes; once, the program is started again.
        Visit v = serverVisit(id, "05/13/2024 08:00");
        v.localId = local;
        db->insert("visits", v.toMap());
        db->execute("DELETE FROM visits WHERE localId = ?", {local});
        // Reopening after the second round shows that the memory of given ids lies in the database
        // and not in the process. The db pointer must be fetched anew, since the later rounds use
        // it.
        if (i == 1) {
            DatabaseHandler::closeForTesting();
            db = runTask(DatabaseHandler::database());
        }
    }
}

TEST_F(VisitStore, IndependentFormsAndOfflineVisitsNeverShareAnId) {
    // Left by an older version: an offline visit at -3 and an independent form at -2.
    store(serverVisit(-3, "05/13/2024 08:00"));
    addFormInstance(-2);
    QSet<qint64> taken{-2, -3};
    // Asks for an id and stores a form under it at once, so that the next request, of either kind,
    // meets it as taken. The id must not pass for an offline visit's placeholder.
    auto independentForm = [&] {
        const qint64 id = runTask(FormInstanceDatabaseHandler().nextIndependentVisitId());
        EXPECT_FALSE(VisitDatabaseHandler::isPlaceholder(id));
        addFormInstance(id);
        return id;
    };
    // Takes the same steps as for a new offline visit: a local id first, then the placeholder
    // worked out from it, then the row holding both.
    auto offlineVisit = [&] {
        const qint64 local = VisitDatabaseHandler::giveLocalId(*db);
        const qint64 id = VisitDatabaseHandler::placeholderOf(local);
        Visit v = serverVisit(id, "05/13/2024 08:00");
        v.localId = local;
        db->insert("visits", v.toMap());
        return id;
    };
    // Four forms and four visits, with repeats and changes of kind in both directions. The
    // QByteArray matters: looping over the bare literal would also visit its closing zero byte,
    // which would count as another visit.
    for (const char step : QByteArray("fvvffvfv")) {
        const qint64 id = step == 'f' ? independentForm() : offlineVisit();
        EXPECT_LT(id, -1);
        EXPECT_FALSE(taken.contains(id)) << id;
        taken.insert(id);
    }
}

TEST_F(VisitStore, AddGivesNextLocalIdAndRefusesAStoredServerId) {
    store(serverVisit(10, "05/13/2024 08:00"));
    db->execute("UPDATE visits SET localId = 6");
    Visit v = serverVisit(11, "05/13/2024 09:00");
    // The largest local id is 6, so the new visit gets 7. add also writes it into the caller's
    // record, which therefore has to be a variable.
    EXPECT_EQ(runTask(VisitDatabaseHandler().add(v)), 7);
    EXPECT_EQ(v.localId, 7);
    Visit clash = serverVisit(11, "05/13/2024 10:00");
    // Server id 11 is already stored: add returns -1 and leaves the stored visit as it was, still
    // starting at 09:00.
    EXPECT_EQ(runTask(VisitDatabaseHandler().add(clash)), -1);
    EXPECT_EQ(runTask(VisitDatabaseHandler().getById(11))->startScheduled, "05/13/2024 09:00");
}

TEST_F(VisitStore, AddAdoptsTheNodeOfTheLatestChange) {
    addNode(3, "N2", "En curso");
    addNode(3, "N3", "Cerrada");
    addLink(3, "L-start", "", "N1", "Iniciar");
    addLink(3, "L-go", "N1", "N2", "Avanzar");
    addLink(3, "L-close", "N2", "N3", "Cerrar");
    addChange(9051, "L-close"); // older
    addChange(9051, "L-go");    // latest
    Visit v = serverVisit(9051, "05/13/2024 08:00");
    v.nodeGUID = "N1";
    v.nodeName = "Nueva";
    // The visit arrives at N1, but the latest recorded change, L-go, leads from N1 to N2. add
    // stores N2 and takes its name from the node table, so a server copy does not undo a change
    // made on the device. Going by the older L-close would give N3.
    runTask(VisitDatabaseHandler().add(v));
    auto stored = runTask(VisitDatabaseHandler().getById(9051));
    EXPECT_EQ(stored->nodeGUID, "N2");
    EXPECT_EQ(stored->nodeName, "En curso");

    // A start link holds its target outside nodeBGUID, and an unknown link has none: the node stays.
    const char* latest[] = {"L-start", "L-unknown"};
    qint64 id = 9060;
    for (const char* link : latest) {
        addChange(++id, link);
        Visit w = serverVisit(id, "05/13/2024 08:00");
        w.nodeGUID = "N7";
        runTask(VisitDatabaseHandler().add(w));
        EXPECT_EQ(runTask(VisitDatabaseHandler().getById(id))->nodeGUID, "N7") << link;
    }
}

TEST_F(VisitStore, EqualityLeavesOutUploadMarks) {
    Visit a = serverVisit(1, "05/13/2024 08:00");
    Visit b = a;
    b.syncStatus = 0;
    b.createdOffline = 1;
    EXPECT_EQ(a, b);
    // Equal visits must hash alike, so the hash has to leave out the same marks as the comparison.
    EXPECT_EQ(a.hashCode(), b.hashCode());
    b.isSending = 1;
    EXPECT_NE(a, b);
    // isEquivalentTo is looser than ==: it also overlooks isSending, but a different version still
    // counts.
    EXPECT_TRUE(a.isEquivalentTo(b));
    b.version = 2;
    EXPECT_FALSE(a.isEquivalentTo(b));
}

TEST_F(VisitStore, RoundTripAndUnreadableVersion) {
    Visit v = serverVisit(9051, "05/13/2024 08:00");
    v.latitude = 4.6;
    v.description = "Entrega";
    store(v);
    auto back = runTask(VisitDatabaseHandler().getById(9051));
    ASSERT_TRUE(back.has_value());
    // The store chose the local id, so it is copied over before the two are compared.
    v.localId = back->localId;
    EXPECT_EQ(*back, v);
    EXPECT_FALSE(back->endScheduled.has_value());

    // A version that is NULL or not a number makes the read throw instead of falling back to a
    // default.
    db->execute("UPDATE visits SET version = NULL");
    EXPECT_THROW(runTask(VisitDatabaseHandler().getById(9051)), PelmoError);
    db->execute("UPDATE visits SET version = 'x'");
    EXPECT_THROW(runTask(VisitDatabaseHandler().getById(9051)), PelmoError);
}

TEST_F(VisitStore, PendingAndOngoingQueries) {
    db->exec("INSERT INTO pointsOfSales (serverId) VALUES (12); INSERT INTO visitCategories (serverId) "
             "VALUES (3);");
    Visit pending = serverVisit(-7, "05/13/2024 09:00");
    pending.pendingToSend = 1;
    pending.syncStatus = 0;
    store(pending);
    // No point of sale 99 is stored, which keeps this visit off the pending list although it is
    // marked for sending.
    Visit noPos = serverVisit(-8, "05/13/2024 08:00");
    noPos.pendingToSend = 1;
    noPos.posId = 99;
    store(noPos);
    Visit sending = serverVisit(9051, "05/13/2024 07:00");
    sending.isSending = 1;
    sending.ongoing = 1;
    const qint64 sendingLocal = store(sending);
    Visit ongoing = serverVisit(9052, "05/13/2024 07:00");
    ongoing.ongoing = 1;
    store(ongoing);
    db->execute("INSERT INTO visits (serverId, ongoing, version) VALUES (9999, 1, 1)"); // no localId

    QList<qint64> ids;
    for (const auto& v : runTask(VisitDatabaseHandler().getAllPendingToSend()))
        ids << *v.serverId;
    // 9051 is listed because it is being sent. It precedes -7, which was stored earlier but starts
    // later, at 09:00 against 07:00.
    EXPECT_EQ(ids, (QList<qint64>{9051, -7}));

    ids.clear();
    for (const auto& v : runTask(VisitDatabaseHandler().getOngoing(sendingLocal)))
        ids << *v.serverId;
    // The visit whose local id is passed in is left out, and so is 9999, which has no local id.
    EXPECT_EQ(ids, (QList<qint64>{9052}));

    ids.clear();
    for (const auto& v : runTask(VisitDatabaseHandler().getAllUnsynced()))
        ids << *v.serverId;
    EXPECT_EQ(ids, (QList<qint64>{-7}));
}

TEST_F(VisitStore, ReKeyingMovesOnlyTheOldId) {
    addChange(-7, "A");
    addChange(-7, "B");
    addChange(9052, "C");
    addExecutedAction(-7, "A");
    addExecutedAction(9052, "C");
    // Changes and executed actions lie in separate tables, so each handler has to move its own
    // rows to the new id.
    runTask(VisitChangeStatusDatabaseHandler().updateVisitId(-7, 9051));
    runTask(ExecutedActionDatabaseHandler().updateVisitId(-7, 9051));
    EXPECT_EQ(runTask(VisitChangeStatusDatabaseHandler().getByVisitId(9051)).size(), 2);
    EXPECT_EQ(runTask(VisitChangeStatusDatabaseHandler().getByVisitId(9052)).size(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM executedActions WHERE visitId = 9051"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM executedActions WHERE visitId = 9052"), 1);
}

// The two visits alternate, so grouping by visit id would show up as B, A, C.
TEST_F(VisitStore, PendingChangesComeOldestFirst) {
    addChange(9052, "A");
    addChange(9051, "B");
    addChange(9052, "C");
    QStringList order;
    for (const auto& c : runTask(VisitChangeStatusDatabaseHandler().getAllPendingToSend()))
        order << *c.linkGUID;
    EXPECT_EQ(order, (QStringList{"A", "B", "C"}));
}

TEST_F(VisitStore, ServerActionsAreAddedOnce) {
    addExecutedAction(9051, "G1");
    addExecutedAction(9052, "G2");
    // G1 is already stored and G2 is listed twice, so only one G2 and one G3 are added. The G2 of
    // visit 9052 does not count as present for 9051. The second call finds all three and adds
    // nothing.
    runTask(ExecutedActionDatabaseHandler().addMissing(9051, {"G1", "G2", "G2", "G3"}));
    runTask(ExecutedActionDatabaseHandler().addMissing(9051, {"G1", "G2", "G3"}));
    QStringList guids;
    for (const auto& r :
         db->query("SELECT linkGuid FROM executedActions WHERE visitId = 9051 ORDER BY linkGuid"))
        guids << r.at(0).toString();
    EXPECT_EQ(guids, (QStringList{"G1", "G2", "G3"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM executedActions WHERE visitId = 9052"), 1);
}

} // namespace
