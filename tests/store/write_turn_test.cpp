#include <gtest/gtest.h>

#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/server_sql.h"
#include "store/store_writer.h"
#include "store/write_turn.h"
#include "support/test_util.h"

#include <QTimer>

// A write of the window's thread that meets a long write of another connection of the program
// waits for it without holding the window, and lands after it: none is lost, none fails.
namespace {
// A statement of the server's that writes for a while: a second or so on a quiet machine.
const QString kLongWrite = QStringLiteral(
    "INSERT INTO turn_rows WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 600000) "
    "SELECT x, printf('%08d', x) FROM c");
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
    ASSERT_TRUE(waitUntil([] { return WriteTurn::backgroundHolds() > 0; }, 30000));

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
        detail::captureOutcome(StoreWriter::run([](sql::Database& db) {
                                   db.execute(QStringLiteral("INSERT INTO app_settings (key, value) "
                                                             "VALUES ('turnWriter', 'landed')"));
                               }),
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
    EXPECT_EQ(db->query(QStringLiteral("SELECT count(*) FROM turn_rows")).first().at(0).toLongLong(), 600000);
}
