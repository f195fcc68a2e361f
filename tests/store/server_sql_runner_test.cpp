#include <gtest/gtest.h>

#include <QFile>

#include "store/database_handler.h"
#include "store/server_sql.h"
#include "store/server_sql_runner.h"
#include "support/test_util.h"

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
