#include <gtest/gtest.h>

#include <QFile>

#include "store/database_handler.h"
#include "store/server_sql.h"
#include "store/server_sql_runner.h"
#include "store/settings_db_handler.h"
#include "store/write_turn.h"
#include "support/test_util.h"

#include <csignal>

// The rows of a server statement come from the runner's process as SQLite gave them, and the
// runner follows the store when its file is made again.
TEST(ServerSqlRunner, RowsComeBackWithTheirStorageClassesAndColumnOrder) {
    runTask(DatabaseHandler::database());
    const QList<sql::Row> rows = runTask(ServerSql::run(
        "SELECT 7 AS i, 1.5 AS r, 'ñandú' AS t, '' AS e, x'00ff' AS b, NULL AS n UNION ALL "
        "SELECT ?, ?, ?, ?, ?, ?",
        {QVariant(-9223372036854775807LL - 1), 0.1, QString("x"), QString(), QByteArray(), QVariant()}));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].columns(), QStringList({"i", "r", "t", "e", "b", "n"}));
    const QVariantList first = rows[0].values();
    EXPECT_EQ(first.at(0).metaType().id(), QMetaType::LongLong);
    EXPECT_EQ(first.at(0).toLongLong(), 7);
    EXPECT_EQ(first.at(1).metaType().id(), QMetaType::Double);
    EXPECT_EQ(first.at(1).toDouble(), 1.5);
    EXPECT_EQ(first.at(2), QVariant(QString("ñandú")));
    EXPECT_EQ(first.at(3).metaType().id(), QMetaType::QString);
    EXPECT_EQ(first.at(4), QVariant(QByteArray("\x00\xff", 2)));
    EXPECT_FALSE(first.at(5).isValid());
    EXPECT_EQ(rows[1].at(0).toLongLong(), std::numeric_limits<qint64>::min());
    EXPECT_EQ(rows[1].at(1).toDouble(), 0.1);
    EXPECT_EQ(rows[1].columns(), rows[0].columns());
}

TEST(ServerSqlRunner, AStoreMadeAgainIsTheOneTheNextStatementSees) {
    sql::Database* db = runTask(DatabaseHandler::database());
    db->exec("CREATE TABLE ds_old (x)");
    EXPECT_EQ(runTask(ServerSql::run("SELECT count(*) FROM ds_old")).size(), 1);
    const qint64 before = ServerSqlRunner::processId();
    EXPECT_GT(before, 0);
    // The file removed and made again under the same name.
    const QString path = DatabaseHandler::databasePath();
    DatabaseHandler::closeForTesting();
    for (const QString& suffix : {"", "-wal", "-shm"})
        QFile::remove(path + suffix);
    runTask(DatabaseHandler::database());
    EXPECT_THROW(runTask(ServerSql::run("SELECT count(*) FROM ds_old")), sql::SqlError);
    EXPECT_NE(ServerSqlRunner::processId(), before);
    EXPECT_EQ(runTask(ServerSql::run("SELECT count(*) AS n FROM people")).first().at(0).toLongLong(), 0);
}

// A runner frozen in the middle of a write is ended at its deadline of wall time: the write is
// rolled back and answered as stopped, no record of it stays, and a window write that waited for
// it (without blocking the window) lands once the runner is gone.
TEST(ServerSqlRunner, AWriteEndedMidWayIsAnsweredStoppedAndTheWindowsWriteLands) {
    sql::Database* db = runTask(DatabaseHandler::database());
    db->exec("CREATE TABLE ds_cut (b BLOB)");
    const ServerSql::Limits before = ServerSql::limits();
    ServerSql::limits().budgetMs = 1000;
    std::exception_ptr error;
    bool done = false;
    auto write = detail::captureOutcome(
        [](QString statement) -> QCoro::Task<> {
            co_await ServerSql::execute(statement);
        }("INSERT INTO ds_cut WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
          "SELECT randomblob(100) FROM c"),
        error, done);
    // The program let it write: it holds a turn for it. Then the runner stops moving.
    ASSERT_TRUE(waitUntil([] { return WriteTurn::backgroundHolds() > 0; }, 20000));
    const qint64 frozen = ServerSqlRunner::processId();
    ASSERT_GT(frozen, 0);
    ASSERT_EQ(::kill(pid_t(frozen), SIGSTOP), 0);

    SettingsDbHandler settings;
    runTask(settings.setString("afterTheCut", "landed"));
    detail::spinUntil(done);
    ServerSql::limits() = before;

    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const sql::SqlError& e) {
        // Ended by its wall time, not its CPU time, and the answer names that one limit.
        EXPECT_EQ(e.message(), QStringLiteral("stopped after %1 ms of wall time, its time limit")
                                   .arg(ServerSqlRunner::wallBudgets * 1000 + ServerSqlRunner::killMarginMs));
    }
    EXPECT_NE(ServerSqlRunner::processId(), frozen);
    EXPECT_EQ(runTask(settings.getString("afterTheCut")).value_or(""), "landed");
    EXPECT_EQ(db->query("SELECT count(*) FROM ds_cut").first().at(0).toLongLong(), 0);
    const auto records = db->query(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = '%1'")
                                       .arg(ServerSqlRunner::commitTable));
    if (records.first().at(0).toLongLong() > 0)
        EXPECT_EQ(db->query(QStringLiteral("SELECT count(*) FROM ") + ServerSqlRunner::commitTable)
                      .first()
                      .at(0)
                      .toLongLong(),
                  0);
}
