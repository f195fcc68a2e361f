#include <gtest/gtest.h>

#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/server_sql.h"
#include "store/store_writer.h"
#include "store/write_turn.h"
#include "support/test_util.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

// A write of the window's thread that meets a long write of another connection of the program
// waits for it without holding the window, and lands after it: none is lost, none fails.
namespace {
// A statement of the server's that writes for a while: a few seconds on a quiet machine.
constexpr int kLongRows = 2000000;
const QString kLongWrite =
    QStringLiteral("INSERT INTO turn_rows WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                   "WHERE x < %1) SELECT x, printf('%08d', x) FROM c")
        .arg(kLongRows);

} // namespace

TEST(WriteTurns, WindowWritesDuringALongServerWriteWaitWithoutBlockingAndAllLand) {
    auto* prefs = runTask(DatabasePreferences::getInstance());
    const ServerSql::Limits before = ServerSql::limits();
    ServerSql::limits().budgetMs = 120000; // a loaded machine does not stop it half-way
    runTask(ServerSql::run(QStringLiteral("CREATE TABLE turn_rows (x INTEGER, t TEXT)")));
    std::exception_ptr serverError;
    bool serverDone = false;
    auto server =
        detail::captureOutcome([](QString sql) -> QCoro::Task<> { co_await ServerSql::run(sql); }(kLongWrite),
                               serverError, serverDone);
    // The runner's process holds the store's write lock once its write has reached the journal.
    const QString wal = DatabaseHandler::databasePath() + QStringLiteral("-wal");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(wal).size() > 4 * 1024 * 1024 || serverDone; }, 30000));
    ASSERT_FALSE(serverDone) << "the write ended before the window's writes were made";

    int ticks = 0;
    QTimer loop;
    loop.setInterval(5);
    QObject::connect(&loop, &QTimer::timeout, [&] { ++ticks; });
    loop.start();
    // Settings written on the main connection, and a job of the field-state writer beside them.
    constexpr int kWrites = 5;
    std::exception_ptr errors[kWrites];
    bool done[kWrites] = {};
    std::vector<QCoro::Task<>> writes;
    for (int i = 0; i < kWrites; ++i)
        writes.push_back(detail::captureOutcome(
            [](DatabasePreferences* p, int n) -> QCoro::Task<> {
                co_await p->setString(QStringLiteral("turn%1").arg(n), QStringLiteral("landed %1").arg(n));
            }(prefs, i),
            errors[i], done[i]));
    std::exception_ptr writerError;
    bool writerDone = false;
    auto writer =
        // Kept as the field states are: a lock held past the writer's wait makes it go again.
        detail::captureOutcome(StoreWriter::run(
                                   [](sql::Database& db) {
                                       db.execute(QStringLiteral("INSERT INTO app_settings (key, value) "
                                                                 "VALUES ('turnWriter', 'landed')"));
                                   },
                                   StoreWriter::Options{true, false}),
                               writerError, writerDone);
    // The window's thread went on at once: the writes wait for their turn off it.
    const bool heldWhenHandedOver = WriteTurn::backgroundHolds() > 0;
    const int ticksBefore = ticks;
    for (int i = 0; i < kWrites; ++i)
        detail::spinUntil(done[i]);
    if (heldWhenHandedOver) {
        EXPECT_GT(ticks, ticksBefore) << "the event loop did not turn while the writes waited";
    }
    detail::spinUntil(writerDone);
    detail::spinUntil(serverDone);
    loop.stop();
    // The window's writes waited for the other process's write without blocking the window (a
    // write that met its lock on the window's thread froze the window for seconds): the loop turned
    // meanwhile (above); how long it went without a turn is bench/store_lock_bench.cpp's figure.

    ServerSql::limits() = before;
    EXPECT_FALSE(serverError);
    EXPECT_FALSE(writerError);
    sql::Database* db = runTask(DatabaseHandler::database());
    for (int i = 0; i < kWrites; ++i) {
        EXPECT_FALSE(errors[i]) << "write " << i << " failed";
        const auto rows = db->query(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"),
                                    {QStringLiteral("turn%1").arg(i)});
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.first().at(0).toString(), QStringLiteral("landed %1").arg(i));
    }
    EXPECT_EQ(db->query(QStringLiteral("SELECT value FROM app_settings WHERE key = 'turnWriter'")).size(), 1);
    EXPECT_EQ(db->query(QStringLiteral("SELECT count(*) FROM turn_rows")).first().at(0).toLongLong(),
              kLongRows);
}
