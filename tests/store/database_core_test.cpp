/*
 * Checks that queued database tasks run one after another in the order given, that an exception
 * reaches only the caller awaiting the task that threw, and that opening the database leaves a
 * file on disk at the current schema version.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "store/database_handler.h"
#include "support/test_util.h"

TEST(DatabaseQueue, RunsInOrderAndSurvivesAFailingTask) {
    DatabaseQueue queue;
    QStringList order;
    auto a = queue.enqueue([&]() -> QCoro::Task<int> {
        order << "A";
        co_return 1;
    });
    auto b = queue.enqueue([&]() -> QCoro::Task<int> {
        order << "B";
        // The exception must come out of b alone: c still runs afterwards and gives 3.
        throw PelmoError("B failed");
        co_return 2;
    });
    auto c = queue.enqueue([&]() -> QCoro::Task<int> {
        order << "C";
        co_return 3;
    });
    EXPECT_EQ(runTask(std::move(a)), 1);
    EXPECT_THROW(runTask(std::move(b)), PelmoError);
    EXPECT_EQ(runTask(std::move(c)), 3);
    EXPECT_EQ(order, QStringList({"A", "B", "C"}));
}

TEST(DatabaseHandler, OpensOnceAndSetsVersion) {
    auto* db = runTask(DatabaseHandler::database());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->userVersion(), DatabaseHandler::schemaVersion);
    EXPECT_TRUE(QFile::exists(DatabaseHandler::databasePath()));
}
