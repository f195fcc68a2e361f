/*
 * Exercises the queries over the attendance transition table, where a row names a status and also
 * the status it can be reached from. The fixture empties the table before each of its tests, which
 * then insert their own rows and compare server ids in order. Several rows may share one server
 * id, so the tests also fix which of them describes the status.
 */
#include <gtest/gtest.h>

#include "records/attendance_status.h"
#include "support/masterdata_tables.h"

namespace {

// localId, serverId, name, available, default, next, from
AttendanceStateMachine row(qint64 localId, qint64 serverId, const QString& name, qint64 isDefault,
                           qint64 next, qint64 from) {
    return {localId, serverId, name, 1, isDefault, next, from};
}

// Keeps order and repeats, so a comparison also checks sorting and whether duplicates were merged.
QList<qint64> ids(const QList<AttendanceStateMachine>& list) {
    QList<qint64> out;
    for (const auto& r : list)
        out << r.serverId;
    return out;
}

class AttendanceMachine : public ::testing::Test {
protected:
    void SetUp() override {
        openMasterDataDatabase();
        runTask(h.deleteAll());
    }
    AttendanceStateMachineDatabaseHandler h;
};

TEST_F(AttendanceMachine, QueriesAnswerByDefaultNameAndTransition) {
    runTask(h.bulkInsert({
        row(1, 1, "Entrada", 1, 1, -1), row(2, 2, "Almuerzo", 0, 2, 1), row(3, 4, "Salida", 0, 4, 1),
        row(4, 3, "Regreso", 0, 3, 2), row(5, 4, "Salida", 0, 4, 3), row(6, 5, "A inicio", 1, 5, -1),
        row(7, 2, "Almuerzo (otra)", 0, 2, 1), // leads from 1 to 2 again: resolved once
    }));

    // The queries run while this array is being built, so the rows must already be inserted. From
    // status 1, rows 2, 3 and 7 lead to 2, 4 and 2, and the result is 2, 4. The full list keeps
    // both rows for 2 and both for 4.
    struct Case {
        const char* what;
        QList<qint64> actual;
        QList<qint64> expected;
    } cases[] = {
        {"all, defaults first then name",
         ids(runTask(AttendanceStateMachineDatabaseHandler::getAll())),
         {5, 1, 2, 2, 3, 4, 4}},
        {"defaults", ids(runTask(AttendanceStateMachineDatabaseHandler::getDefaultStatus())), {5, 1}},
        {"next from 1", ids(runTask(AttendanceStateMachineDatabaseHandler::getAllNextEstatus(1))), {2, 4}},
        {"next from 3", ids(runTask(AttendanceStateMachineDatabaseHandler::getAllNextEstatus(3))), {4}},
        {"next from nowhere", ids(runTask(AttendanceStateMachineDatabaseHandler::getAllNextEstatus(77))), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;

    // A next status is described by the first row of its own id.
    EXPECT_EQ(runTask(AttendanceStateMachineDatabaseHandler::getAllNextEstatus(1))[0].name, "Almuerzo");
    EXPECT_EQ(runTask(AttendanceStateMachineDatabaseHandler::getById(4))->name, "Salida");
    EXPECT_FALSE(runTask(AttendanceStateMachineDatabaseHandler::getById(42)));
}

TEST_F(AttendanceMachine, DefaultRowsSharingAStatusKeepTheFirstByName) {
    // Both rows are defaults with server id 7. They merge into one, and A wins by name although it
    // was inserted second.
    runTask(h.bulkInsert({row(1, 7, "B", 1, 0, 0), row(2, 7, "A", 1, 0, 0)}));
    const auto d = runTask(AttendanceStateMachineDatabaseHandler::getDefaultStatus());
    ASSERT_EQ(d.size(), 1);
    EXPECT_EQ(d[0].name, "A");
}

TEST_F(AttendanceMachine, NoDefaultsGiveAnEmptyListAndAMissingNextStatusRaises) {
    // The row leads from 1 to 8, but no row has server id 8 to describe that status, so the lookup
    // raises instead of skipping it.
    runTask(h.bulkInsert({row(1, 1, "Entrada", 0, 8, 1)}));
    EXPECT_TRUE(runTask(AttendanceStateMachineDatabaseHandler::getDefaultStatus()).isEmpty());
    EXPECT_THROW(runTask(AttendanceStateMachineDatabaseHandler::getAllNextEstatus(1)), PelmoError);
}

TEST(AttendanceStatuses, StoredAndCounted) {
    // This test does not use the fixture, so it opens the database and empties its table itself.
    openMasterDataDatabase();
    AttendanceStatusDatabaseHandler h;
    runTask(h.deleteAll());
    runTask(h.bulkInsert({{1, 5, "Disponible", 1, 1}}));
    EXPECT_EQ(runTask(AttendanceStatusDatabaseHandler::getCount()), 1);
}

} // namespace
