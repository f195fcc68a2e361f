#include <gtest/gtest.h>

#include <QFile>

#include "store/database_handler.h"
#include "store/server_sql.h"
#include "store/server_sql_runner.h"
#include "store/settings_db_handler.h"
#include "store/write_turn.h"
#include "support/test_util.h"

#include <csignal>
#include <sqlite3.h>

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

// A runner frozen in the middle of a write is ended (at its deadline of wall time, or sooner, as the
// window's write waits for its turn): the write is rolled back and answered as stopped, no record
// of it stays, and a window write that waited for it (without blocking the window) lands once the
// runner is gone.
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
        EXPECT_EQ(e.code(), SQLITE_INTERRUPT);
        EXPECT_TRUE(e.message().startsWith("stopped")) << e.message().toStdString();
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

namespace {
qint64 statusKb(qint64 pid, const char* field) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}
} // namespace

// An UPDATE that SQLite runs in a few megabytes in autocommit does so in the runner too, inside the
// write's own transaction (where SQLite keeps a statement journal of every page it touches): one
// over pages several times the heap cap is done, and the runner's memory stays within the cap.
// The bench server_sql_update_bench runs the same over 100 MB of pages at the usual cap.
TEST(ServerSqlRunner, AnUpdateOverPagesPastTheHeapCapIsDoneWithinIt) {
    sql::Database* db = runTask(DatabaseHandler::database());
    db->exec("CREATE TABLE ds_pages (id INTEGER PRIMARY KEY, v BLOB)");
    // 48 MB of pages.
    db->exec("INSERT INTO ds_pages (v) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
             "WHERE x < 12000) SELECT zeroblob(4000) FROM c");
    const ServerSql::Limits before = ServerSql::limits();
    ServerSql::limits().maxHeapBytes = 16LL * 1024 * 1024;
    ServerSql::limits().budgetMs = 60000;
    runTask(ServerSql::run("SELECT 1")); // a runner is there
    const qint64 runner = ServerSqlRunner::processId();
    ASSERT_GT(runner, 0);
    QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(runner));
    ASSERT_TRUE(refs.open(QIODevice::WriteOnly));
    refs.write("5"); // its peak starts again from what it holds now
    refs.close();
    const qint64 heldKb = statusKb(runner, "VmRSS:");
    std::exception_ptr error;
    bool done = false;
    auto update =
        detail::captureOutcome(ServerSql::execute("UPDATE ds_pages SET v = zeroblob(4001)"), error, done);
    qint64 peakKb = 0;
    while (!done) {
        peakKb = std::max(peakKb, statusKb(runner, "VmHWM:"));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ServerSql::limits() = before;
    EXPECT_FALSE(error);
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    EXPECT_EQ(db->query("SELECT count(*) FROM ds_pages WHERE length(v) = 4001").first().at(0).toLongLong(),
              12000);
    EXPECT_EQ(ServerSqlRunner::processId(), runner);
    EXPECT_LT(peakKb - heldKb, 16 * 1024) << "held " << heldKb << " kB, peak " << peakKb << " kB";
}
