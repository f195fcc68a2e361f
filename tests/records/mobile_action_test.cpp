/*
 * Checks how the rules for mobile actions are kept in their table, without a server. Each test
 * opens the master-data database and clears the table first, because the keys, counts and lists it
 * expects depend on exactly the rows it adds. Rules are written through a handler object and read
 * back by server id or by form.
 */
#include <gtest/gtest.h>

#include "records/mobile_action.h"
#include "support/masterdata_tables.h"

namespace {

// A local id of -1 asks add() to assign the key.
MobileAction action(qint64 localId, qint64 serverId, qint64 form, qint64 orden) {
    MobileAction a;
    a.localId = localId;
    a.serverId = serverId;
    a.originalFormId = form;
    a.orden = orden;
    a.whenCondition = QStringLiteral("onFormShow");
    a.type = QStringLiteral("localQuery");
    a.sqlStatement = QStringLiteral("UPDATE x SET y = [f.value]");
    return a;
}

QList<qint64> serverIds(const QList<MobileAction>& list) {
    QList<qint64> out;
    for (const auto& a : list)
        out << a.serverId;
    return out;
}

TEST(MobileActions, PushedRulesGetTheNextLocalKeyAndKeepItOnUpdate) {
    openMasterDataDatabase();
    MobileActionDatabaseHandler h;
    runTask(h.deleteAll());
    EXPECT_EQ(runTask(h.add(action(-1, 100, 1, 1))), 1);
    runTask(h.bulkInsert({action(7, 101, 1, 2)}));
    // The next key follows the highest one in use: after the bulk insert of key 7 it is 8, not 2.
    EXPECT_EQ(runTask(h.add(action(-1, 102, 1, 3))), 8);

    auto pushed = action(-1, 101, 1, 2);
    const auto stored = runTask(MobileActionDatabaseHandler::getById(101));
    ASSERT_TRUE(stored);
    // The pushed rule arrives without a local key, so it takes over the stored one before
    // update().
    pushed.localId = stored->localId;
    pushed.showMessage = QStringLiteral("Hola");
    EXPECT_EQ(runTask(h.update(pushed)), 1);
    EXPECT_EQ(runTask(MobileActionDatabaseHandler::getById(101))->localId, 7);
    EXPECT_EQ(runTask(MobileActionDatabaseHandler::getById(101))->showMessage, "Hola");

    EXPECT_EQ(runTask(h.delete_(100)), 1);
    EXPECT_FALSE(runTask(MobileActionDatabaseHandler::getById(100)));
    EXPECT_EQ(runTask(MobileActionDatabaseHandler::getCount()), 2);
}

TEST(MobileActions, RulesOfAFormByOrden) {
    openMasterDataDatabase();
    MobileActionDatabaseHandler h;
    runTask(h.deleteAll());
    runTask(
        h.bulkInsert({action(1, 10, 5, 3), action(2, 11, 5, 1), action(3, 12, 6, 0), action(4, 13, 5, 2)}));
    // Sorted by orden 1, 2, 3; the rule of form 6 stays out.
    EXPECT_EQ(serverIds(runTask(MobileActionDatabaseHandler::getByFormId(5))), QList<qint64>({11, 13, 10}));
    EXPECT_TRUE(runTask(MobileActionDatabaseHandler::getByFormId(9)).isEmpty());
}

TEST(MobileActions, EveryColumnIsRequired) {
    auto* db = openMasterDataDatabase();
    db->execute("DELETE FROM mobileActions");
    db->execute("INSERT INTO mobileActions (localId, serverId, originalFormId, orden) VALUES (1, 1, 1, 1)");
    // The columns left out of the insert are null, and reading such a row raises an error.
    EXPECT_THROW(runTask(MobileActionDatabaseHandler::getById(1)), PelmoError);
}

} // namespace
