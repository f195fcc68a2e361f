/*
 * Tests the store of visit categories: how it gives keys, orders the active ones, and finds,
 * updates or deletes by server id. The table is emptied before rows go in, so expected keys and
 * counts depend only on the test's own rows. A record lists key, server id, name and active flag.
 */
#include <gtest/gtest.h>

#include "records/visit_category.h"
#include "support/masterdata_tables.h"

namespace {

QStringList names(const QList<VisitCategory>& list) {
    QStringList out;
    for (const auto& c : list)
        out << c.name;
    return out;
}

TEST(VisitCategories, AddNumbersAfterTheLargestKeyWhateverTheRecordSays) {
    openMasterDataDatabase();
    VisitCategoryDatabaseHandler h;
    runTask(h.deleteAll());
    // The table is empty, so the first key is 1 and the record's 55 is ignored.
    EXPECT_EQ(runTask(h.add({55, 300, "Visita", true})), 1);
    runTask(h.bulkInsert({{9, 301, "Otra", true}}));
    // bulkInsert kept its key 9, so the next is 9 + 1 = 10, not the record's 2.
    EXPECT_EQ(runTask(h.add({2, 302, "Tercera", false})), 10);
    const auto c = runTask(VisitCategoryDatabaseHandler::getById(302));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->_id, 10);
    EXPECT_FALSE(c->active);
    EXPECT_EQ(runTask(VisitCategoryDatabaseHandler::getCount()), 3);
}

TEST(VisitCategories, ActiveOnesByNameCapitalsFirst) {
    openMasterDataDatabase();
    VisitCategoryDatabaseHandler h;
    runTask(h.deleteAll());
    runTask(h.bulkInsert({{1, 1, "cobro", true},
                          {2, 2, "Cobro", true},
                          {3, 3, "Auditoría", false},
                          {4, 4, "Entrega", true},
                          {5, 5, "Árbol", true}}));
    // Names sort by character code, not alphabet: C (67) and E (69) precede c (99), and Á (193)
    // comes last.
    EXPECT_EQ(names(runTask(VisitCategoryDatabaseHandler::getAllActive())),
              QStringList({"Cobro", "Entrega", "cobro", "Árbol"}));
}

TEST(VisitCategories, PushOperationsWorkByServerId) {
    openMasterDataDatabase();
    VisitCategoryDatabaseHandler h;
    runTask(h.deleteAll());
    runTask(h.bulkInsert({{1, 40, "Visita", true}}));
    EXPECT_EQ(runTask(h.update({1, 40, "Visita nueva", false})), 1);
    EXPECT_EQ(runTask(h.update({1, 41, "Nadie", true})), 0); // not stored: nothing changes
    EXPECT_EQ(runTask(VisitCategoryDatabaseHandler::getById(40))->name, "Visita nueva");
    EXPECT_TRUE(runTask(VisitCategoryDatabaseHandler::getAllActive()).isEmpty());
    EXPECT_EQ(runTask(h.deleteByCategoryServerId(40)), 1);
    EXPECT_FALSE(runTask(VisitCategoryDatabaseHandler::getById(40)));
}

TEST(VisitCategories, ActiveMeansExactlyOne) {
    auto* db = openMasterDataDatabase();
    db->execute("DELETE FROM visitCategories");
    // The active column holds 2, which must read as false.
    db->execute("INSERT INTO visitCategories VALUES (1, 7, 'x', 2)");
    EXPECT_FALSE(runTask(VisitCategoryDatabaseHandler::getById(7))->active);
    // A NULL name must make the read throw, not give a nameless category.
    db->execute("INSERT INTO visitCategories VALUES (2, 8, NULL, 1)");
    EXPECT_THROW(runTask(VisitCategoryDatabaseHandler::getById(8)), PelmoError);
}

} // namespace
