/*
 * Checks the stored state machine of visits: its links, its nodes, the prerequisites of links, and
 * the batch insert used on the prerequisites table. Links are tested over nine fixed rows that the
 * fixture stores anew before each test, and the other tests empty their own table. The transition
 * query takes a category and the current node and answers the links that can be followed, by name.
 * Rows are found by GUID and cleared by category, and the last test settles what a refused row
 * does to the rest of its batch.
 */
#include <gtest/gtest.h>

#include "records/state_machine.h"
#include "records/table_batch.h"
#include "support/masterdata_tables.h"

namespace {

// An empty node argument leaves that member without a value instead of storing an empty text.
// Server ids are 100 above the key, so the two cannot be mistaken for each other.
StateMachineLink link(qint64 id, qint64 category, const QString& type, const QString& name,
                      const QString& node, const QString& nodeA, const QString& nodeB) {
    StateMachineLink l;
    l._id = id;
    l.serverId = 100 + id;
    l.serverVisitCategoryId = category;
    l.type = type;
    l.name = name;
    if (!node.isEmpty())
        l.nodeGUID = node;
    if (!nodeA.isEmpty())
        l.nodeAGUID = nodeA;
    if (!nodeB.isEmpty())
        l.nodeBGUID = nodeB;
    l.linkGUID = QStringLiteral("L-%1").arg(id);
    return l;
}

QStringList names(const QList<StateMachineLink>& links) {
    QStringList out;
    for (const auto& l : links)
        out << l.name.value_or(QString());
    return out;
}

class StateMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        openMasterDataDatabase();
        StateMachineLinkDatabaseHandler h;
        runTask(h.deleteAll());
        // Rows are there to be left out as much as to be found: 5 has another category, 9 a type
        // in lower case, and 6 is an entry action on N1 that must not show among the links of N1.
        // Names run against the keys, so A (2) before B (1) proves the order by name.
        runTask(h.bulkInsert({
            link(1, 4, "Link", "B", "", "N1", "N2"),
            link(2, 4, "Link", "A", "", "N1", "N3"),
            link(3, 4, "SelfLink", "C", "N1", "", ""),
            link(4, 4, "Link", "D", "", "N2", "N3"),
            link(5, 5, "Link", "E", "", "N1", "N2"),
            link(6, 4, "StartLink", "Zeta", "N1", "", ""),
            link(7, 4, "StartLink", "Alfa", "N2", "", ""),
            link(8, 4, "Link", "Q", "", "it's", "N1"),
            link(9, 4, "link", "lower-case type", "", "N1", "N2"),
        }));
    }
};

TEST_F(StateMachineTest, TransitionQueryAnswersByCategoryNodeAndName) {
    // Links count from their A end only: N3 is just a B end and gives nothing, and Q, which leads
    // into N1, is not among N1's answers. A self link is found by nodeGUID instead.
    struct Case {
        qint64 category;
        QString node;
        QStringList expected;
    } cases[] = {
        {4, "N1", {"A", "B", "C"}}, // links and self links of the node, by name, not the other category's
        {4, "N2", {"D"}},
        {4, "", {"Alfa", "Zeta"}}, // no node yet: the entry actions only
        {5, "", {}},               // a category without entry actions: finished
        {4, "N3", {}},             // final node
        {4, "it's", {"Q"}},        // a quote in the node id is just a value
        {-1, "", {}},              // visit without category
    };
    for (const auto& c : cases) {
        const auto links =
            runTask(StateMachineLinkDatabaseHandler::getAllByCategoryIdAndNodeGUID(c.category, c.node));
        EXPECT_EQ(names(links), c.expected) << c.category << " " << c.node.toStdString();
    }
}

TEST_F(StateMachineTest, LinkReadsBackWithAbsentMembers) {
    const auto l = runTask(StateMachineLinkDatabaseHandler::getByGUID("L-3"));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->type, "SelfLink");
    EXPECT_EQ(l->nodeGUID, "N1");
    EXPECT_FALSE(l->nodeAGUID.has_value());
    EXPECT_FALSE(l->maxLatitude.has_value());
    EXPECT_FALSE(runTask(StateMachineLinkDatabaseHandler::getByGUID("nope")).has_value());
    EXPECT_EQ(runTask(StateMachineLinkDatabaseHandler::getCount()), 9);

    StateMachineLinkDatabaseHandler h;
    // Every row but number 5 is of category 4, whatever its type, so eight go and one stays.
    EXPECT_EQ(runTask(h.deleteAllByCategoryId(4)), 8);
    EXPECT_EQ(runTask(StateMachineLinkDatabaseHandler::getCount()), 1);
}

TEST(StateMachineNodes, AddUpdateFindAndDeleteByCategory) {
    openMasterDataDatabase();
    StateMachineNodeDatabaseHandler h;
    runTask(h.deleteAll());
    EXPECT_EQ(runTask(h.add({7, 70, 4, "Abierta", "G-1"})), 7);
    EXPECT_EQ(runTask(h.add({8, 71, 5, "Cerrada", "G-2"})), 8);
    // Key 7 is taken, and add neither replaces the stored node nor picks another key.
    EXPECT_THROW(runTask(h.add({7, 72, 4, "Otra", "G-3"})), sql::SqlError); // the caller chooses _id

    EXPECT_EQ(runTask(h.update({7, 70, 4, "En curso", "G-1"})), 1);
    // Update goes by _id: server id 70 and G-1 exist, but no row has key 99, so nothing changes.
    EXPECT_EQ(runTask(h.update({99, 70, 4, "x", "G-1"})), 0);
    const auto n = runTask(StateMachineNodeDatabaseHandler::getByGUID("G-1"));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->name, "En curso");
    EXPECT_EQ(n->serverId, 70);
    EXPECT_FALSE(runTask(StateMachineNodeDatabaseHandler::getByGUID("G-9")));

    EXPECT_EQ(runTask(h.deleteAllByCategoryId(4)), 1);
    EXPECT_EQ(runTask(StateMachineNodeDatabaseHandler::getCount()), 1);
}

// The NULL name is planted with SQL, and reading the node throws instead of giving an empty name.
TEST(StateMachineNodes, ANodeWithAnEmptyMemberCannotBeRead) {
    auto* db = openMasterDataDatabase();
    db->execute("INSERT INTO stateMachineNodes (_id, serverId, serverVisitCategoryId, name, nodeGUID) VALUES "
                "(1, 2, 3, "
                "NULL, 'G-N')");
    EXPECT_THROW(runTask(StateMachineNodeDatabaseHandler::getByGUID("G-N")), PelmoError);
}

TEST(LinkPrerequisites, ListedByLinkInTableOrder) {
    openMasterDataDatabase();
    LinkPrerequisiteDatabaseHandler h;
    runTask(h.deleteAll());
    // The links of L-2 are stored with server id 30 before 10 and come back as 10, 30, so the
    // order of insertion does not count.
    runTask(h.bulkInsert({{1, 30, "L-2", "L-1"}, {2, 10, "L-2", "L-0"}, {3, 20, "L-3", "L-2"}}));
    const auto p = runTask(LinkPrerequisiteDatabaseHandler::getAllPrerequisitesOfLink("L-2"));
    ASSERT_EQ(p.size(), 2);
    EXPECT_EQ(p[0].serverId, 10); // keyed by serverId
    EXPECT_EQ(p[1].prerequisiteLinkGUID, "L-1");
    // GUIDs are compared with their case: "l-2" does not find L-2.
    EXPECT_TRUE(runTask(LinkPrerequisiteDatabaseHandler::getAllPrerequisitesOfLink("l-2")).isEmpty());
    EXPECT_TRUE(runTask(LinkPrerequisiteDatabaseHandler::getAllPrerequisitesOfLink("L-9")).isEmpty());
}

TEST(TableBatch, StopsModeKeepsNothingAndSkipsModeLeavesOutTheBadRow) {
    auto* db = openMasterDataDatabase();
    // Three rows of which only the middle one varies: a text as its serverId makes the database
    // refuse it, a number makes it a good row.
    auto rows = [](const QVariant& bad) {
        return QList<sql::ColumnValues>{
            {{"localId", 1}, {"serverId", 1}, {"linkGUID", "a"}, {"prerequisiteLinkGUID", "b"}},
            {{"localId", 2}, {"serverId", bad}, {"linkGUID", "a"}, {"prerequisiteLinkGUID", "b"}},
            {{"localId", 3}, {"serverId", 3}, {"linkGUID", "a"}, {"prerequisiteLinkGUID", "b"}}};
    };
    db->execute("DELETE FROM prerequisiteLinks");
    EXPECT_THROW(TableBatch::insert(*db, "prerequisiteLinks", rows("not a key"), catalogue::BadRow::Stops),
                 sql::SqlError);
    // Row 1 went in ahead of the refused one and is undone with it.
    EXPECT_EQ(TableBatch::firstInteger(*db, "SELECT COUNT(*) FROM prerequisiteLinks"), 0);
    // The batch closes the transaction it opened, also when it throws, or the next one on this
    // connection would run inside it.
    EXPECT_FALSE(db->inTransaction());

    // The same rows now leave 1 and 3 stored: the one after the bad row is still inserted.
    TableBatch::insert(*db, "prerequisiteLinks", rows("not a key"), catalogue::BadRow::Skips);
    EXPECT_EQ(TableBatch::firstInteger(*db, "SELECT COUNT(*) FROM prerequisiteLinks"), 2);
    EXPECT_FALSE(db->inTransaction());

    // Inside a caller's transaction the batch is part of it.
    db->exec("BEGIN");
    // Server ids 1 and 3 are stored already, and that does not stop the batch. Only row 2 is new,
    // so a count of 2 after the rollback shows that the batch did not commit by itself; otherwise
    // there would be 3.
    TableBatch::insert(*db, "prerequisiteLinks", rows(2), catalogue::BadRow::Stops);
    db->exec("ROLLBACK");
    EXPECT_EQ(TableBatch::firstInteger(*db, "SELECT COUNT(*) FROM prerequisiteLinks"), 2);
}

} // namespace
