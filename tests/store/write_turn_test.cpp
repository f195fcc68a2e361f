#include <gtest/gtest.h>

#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/query_notifier.h"
#include "store/server_sql.h"
#include "store/server_sql_runner.h"
#include "store/store_writer.h"
#include "store/write_turn.h"
#include "support/test_util.h"

#include <QFileInfo>
#include <QSet>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <sqlite3.h>
#include <thread>

// Every writer of the program's takes a turn at the store's lock, one at a time, the window's
// first: a write of the window's thread never meets the lock there (it waits for its turn without
// blocking), nothing fails with "database is locked", and every write lands.
namespace {
// A write that runs for a while: a few seconds on a quiet machine.
constexpr int kLongRows = 2000000;
QString longWrite(const QString& table) {
    return QStringLiteral("INSERT INTO %1 WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                          "WHERE x < %2) SELECT x, printf('%08d', x) FROM c")
        .arg(table)
        .arg(kLongRows);
}

QString setting(const QString& key) {
    const auto rows = runTask(DatabaseHandler::database())
                          ->query(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"), {key});
    return rows.isEmpty() ? QString() : rows.first().at(0).toString();
}

// The store's log once a long write has reached it: the writer holds the lock.
bool logGrew() {
    return QFileInfo(DatabaseHandler::databasePath() + QStringLiteral("-wal")).size() > 4 * 1024 * 1024;
}

// Writes settings on the main connection from the window's thread, as the screens do, and waits
// for them; the errors they raised.
std::vector<std::exception_ptr> windowWrites(const QString& prefix, int count) {
    auto* prefs = runTask(DatabasePreferences::getInstance());
    std::vector<std::exception_ptr> errors(count);
    std::unique_ptr<bool[]> done(new bool[count]());
    std::vector<QCoro::Task<>> writes;
    for (int i = 0; i < count; ++i)
        writes.push_back(detail::captureOutcome(
            [](DatabasePreferences* p, QString key, int n) -> QCoro::Task<> {
                co_await p->setString(key, QStringLiteral("landed %1").arg(n));
            }(prefs, prefix + QString::number(i), i),
            errors[i], done[i]));
    for (int i = 0; i < count; ++i)
        detail::spinUntil(done[i]);
    return errors;
}

} // namespace

// One turn at a time: the window's first, the others in the order they asked; a turn handed back
// goes straight to the next in line, so a writer that asks again at once queues behind them.
TEST(WriteTurns, TheWindowGoesFirstThenEachInTheOrderAskedAndATurnIsHandedOn) {
    std::mutex mutex;
    QStringList order;
    const auto note = [&](const QString& who) {
        std::lock_guard lock(mutex);
        order << who;
    };
    std::atomic<bool> letGo{false};
    std::thread first([&] {
        WriteTurn::Hold turn = WriteTurn::take();
        note(QStringLiteral("first"));
        while (!letGo)
            std::this_thread::yield();
        turn.release();
        WriteTurn::Hold again = WriteTurn::take();
        note(QStringLiteral("first again"));
    });
    ASSERT_TRUE(waitUntil([] { return WriteTurn::backgroundHolds() == 1; }));
    std::vector<std::thread> others;
    const auto ask = [&](const QString& who) {
        others.emplace_back([&note, who] {
            WriteTurn::Hold turn = WriteTurn::take();
            note(who);
        });
    };
    ask(QStringLiteral("second"));
    ASSERT_TRUE(waitUntil([] { return WriteTurn::waiting() == 1; }));
    ask(QStringLiteral("third"));
    ASSERT_TRUE(waitUntil([] { return WriteTurn::waiting() == 2; }));
    std::exception_ptr error;
    bool windowDone = false;
    auto window = detail::captureOutcome(
        [](std::function<void(QString)> note) -> QCoro::Task<> {
            co_await WriteTurn::window();
            note(QStringLiteral("window"));
        }(note),
        error, windowDone);
    ask(QStringLiteral("fourth"));
    ASSERT_TRUE(waitUntil([] { return WriteTurn::waiting() == 3; }));
    EXPECT_FALSE(windowDone) << "the window went on while another writer held the turn";
    letGo = true;
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return order.size() == 6;
    }));
    first.join();
    for (std::thread& t : others)
        t.join();
    EXPECT_EQ(order, QStringList({"first", "window", "second", "third", "fourth", "first again"}));
    EXPECT_EQ(WriteTurn::backgroundHolds(), 0);
    EXPECT_EQ(WriteTurn::waiting(), 0);
}

// The window keeps its turn until its event loop's next turn, however long that takes: a writer
// that asks meanwhile gets it only then, and the window's write in its turn meets no lock.
TEST(WriteTurns, AWriterBesideTheWindowsTurnWaitsUntilItIsHandedBack) {
    runTask(DatabaseHandler::database());
    const qint64 lockWaitBefore = sql::Database::lastLockWaitNs();
    std::atomic<bool> asked{false}, landed{false}, windowHeldWhenGiven{true};
    std::thread writer;
    auto window = [&]() -> QCoro::Task<> {
        sql::Database* db = co_await DatabaseHandler::database();
        writer = std::thread([&] {
            sql::Database own(DatabaseHandler::databasePath());
            DatabaseHandler::applyConnectionSettings(own);
            asked = true;
            WriteTurn::Hold turn = WriteTurn::take();
            windowHeldWhenGiven = WriteTurn::windowHolds();
            own.transaction([&] {
                own.execute(QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value) VALUES "
                                           "('besideTurn', 'landed')"));
                // It holds the lock for a while: a window's write that met it would wait.
                std::this_thread::sleep_for(std::chrono::milliseconds(800));
            });
            landed = true;
        });
        // A long turn of the window's, longer than any patience, then a write in it.
        while (!asked)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        db->execute(QStringLiteral(
            "INSERT OR REPLACE INTO app_settings (key, value) VALUES ('windowInTurn', 'landed')"));
    };
    runTask(window());
    ASSERT_TRUE(waitUntil([&] { return landed.load(); }, 60000));
    writer.join();
    EXPECT_FALSE(windowHeldWhenGiven) << "the writer went on while the window held its turn";
    EXPECT_EQ(sql::Database::lastLockWaitNs(), lockWaitBefore) << "the main connection met the lock";
    EXPECT_EQ(setting(QStringLiteral("besideTurn")), QStringLiteral("landed"));
    EXPECT_EQ(setting(QStringLiteral("windowInTurn")), QStringLiteral("landed"));
}

// The SQL console writes on a connection of its own, in its turn: the window's writes made while
// it writes wait for it without blocking the window, and both land.
TEST(WriteTurns, AConsoleWriteTakesItsTurnAndTheWindowsWritesWaitForItWithoutBlocking) {
    runTask(DatabaseHandler::database())
        ->exec(QStringLiteral("CREATE TABLE console_rows (x INTEGER, t TEXT)"));
    const qint64 lockWaitBefore = sql::Database::lastLockWaitNs();
    QueryNotifier console;
    std::exception_ptr consoleError;
    bool consoleDone = false;
    auto run = detail::captureOutcome(console.executeQuery(longWrite(QStringLiteral("console_rows"))),
                                      consoleError, consoleDone);
    ASSERT_TRUE(
        waitUntil([&] { return (WriteTurn::backgroundHolds() > 0 && logGrew()) || consoleDone; }, 30000));
    ASSERT_FALSE(consoleDone) << "the console's write ended before the window's writes were made";
    const auto errors = windowWrites(QStringLiteral("console"), 5);
    detail::spinUntil(consoleDone);
    EXPECT_EQ(sql::Database::lastLockWaitNs(), lockWaitBefore) << "the main connection met the lock";
    for (std::size_t i = 0; i < errors.size(); ++i) {
        EXPECT_FALSE(errors[i]) << "write " << i << " failed";
        EXPECT_EQ(setting(QStringLiteral("console%1").arg(i)), QStringLiteral("landed %1").arg(i));
    }
    EXPECT_FALSE(consoleError);
    EXPECT_TRUE(console.error().isEmpty()) << console.error().toStdString();
    EXPECT_EQ(runTask(DatabaseHandler::database())
                  ->query(QStringLiteral("SELECT count(*) FROM console_rows"))
                  .first()
                  .at(0)
                  .toLongLong(),
              kLongRows);
}

// The seller's saves made during a long write of the server's wait behind it, off the window's
// thread: the write is never stopped for them (one runner, answered done, every row), and the
// window's writes and a job of the field-state writer land after its commit, in order.
TEST(WriteTurns, TheSellersSavesDuringALongServerWriteWaitBehindItAndLandAfterIt) {
    const ServerSql::Limits before = ServerSql::limits();
    ServerSql::limits().budgetMs = 120000; // a loaded machine does not stop it at its budget
    runTask(ServerSql::run(QStringLiteral("CREATE TABLE turn_rows (x INTEGER, t TEXT)")));
    const qint64 lockWaitBefore = sql::Database::lastLockWaitNs();
    std::exception_ptr serverError;
    bool serverDone = false;
    auto server = detail::captureOutcome([](QString sql) -> QCoro::Task<> { co_await ServerSql::run(sql); }(
                                                             longWrite(QStringLiteral("turn_rows"))),
                                         serverError, serverDone);
    // The program holds a turn for the runner's write, which then writes for a while.
    ASSERT_TRUE(waitUntil([&] { return WriteTurn::backgroundHolds() > 0 || serverDone; }, 30000));
    waitUntil([] { return false; }, 300);
    ASSERT_FALSE(serverDone) << "the write ended before the window's writes were made";
    const qint64 runner = ServerSqlRunner::processId();
    // What each save sees of the write once it has landed.
    std::vector<qint64> seen;
    std::exception_ptr writerError;
    bool writerDone = false;
    std::atomic<qint64> writerSaw{-1};
    auto writer = detail::captureOutcome(
        StoreWriter::run([&writerSaw](sql::Database& db) {
            db.execute(QStringLiteral("INSERT INTO app_settings (key, value) "
                                      "VALUES ('turnWriter', 'landed')"));
            writerSaw = db.query(QStringLiteral("SELECT count(*) FROM turn_rows")).first().at(0).toLongLong();
        }),
        writerError, writerDone);
    constexpr int saves = 5;
    std::vector<std::exception_ptr> errors(saves);
    std::unique_ptr<bool[]> done(new bool[saves]());
    std::vector<QCoro::Task<>> writes;
    int order = 0;
    std::vector<int> landedAs(saves, -1);
    for (int i = 0; i < saves; ++i)
        writes.push_back(detail::captureOutcome(
            [](int n, std::vector<qint64>* seen, int* order, int* landedAs) -> QCoro::Task<> {
                sql::Database* db = co_await DatabaseHandler::database();
                db->execute(QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?, ?)"),
                            {QStringLiteral("turn%1").arg(n), QStringLiteral("landed %1").arg(n)});
                *landedAs = (*order)++;
                seen->push_back(
                    db->query(QStringLiteral("SELECT count(*) FROM turn_rows")).first().at(0).toLongLong());
            }(i, &seen, &order, &landedAs[size_t(i)]),
            errors[size_t(i)], done[i]));
    // The window's loop turns meanwhile: the saves wait without blocking it.
    EXPECT_FALSE(serverDone);
    for (int i = 0; i < saves; ++i)
        detail::spinUntil(done[i]);
    detail::spinUntil(writerDone);
    detail::spinUntil(serverDone);
    ServerSql::limits() = before;
    EXPECT_EQ(sql::Database::lastLockWaitNs(), lockWaitBefore) << "the main connection met the lock";
    EXPECT_EQ(ServerSqlRunner::processId(), runner) << "the server's write was stopped and run again";
    for (int i = 0; i < saves; ++i) {
        EXPECT_FALSE(errors[size_t(i)]) << "write " << i << " failed";
        EXPECT_EQ(landedAs[size_t(i)], i) << "the window's writes landed out of order";
        EXPECT_EQ(setting(QStringLiteral("turn%1").arg(i)), QStringLiteral("landed %1").arg(i));
    }
    EXPECT_FALSE(writerError);
    EXPECT_EQ(setting(QStringLiteral("turnWriter")), QStringLiteral("landed"));
    seen.push_back(writerSaw.load());
    ASSERT_EQ(seen.size(), size_t(saves + 1));
    for (const qint64 rows : seen)
        EXPECT_EQ(rows, kLongRows) << "a save landed before the server's write";
    EXPECT_FALSE(serverError) << "the server's write was answered as failed";
    EXPECT_EQ(runTask(DatabaseHandler::database())
                  ->query(QStringLiteral("SELECT count(*), count(DISTINCT x) FROM turn_rows"))
                  .first()
                  .values(),
              QVariantList({kLongRows, kLongRows}));
}

// A seller who saves without pause does not stop a server's write: it runs to its end, answered
// done once, with every row, in the one runner; every save lands, none failed, the last one typed
// is the one stored.
TEST(WriteTurns, AServerWriteRunsToItsEndWhileTheSellerKeepsSaving) {
    const ServerSql::Limits before = ServerSql::limits();
    ServerSql::limits().budgetMs = 30000; // a loaded machine does not stop it at its budget
    runTask(ServerSql::run(QStringLiteral("CREATE TABLE bounded_rows (x INTEGER, t TEXT)")));
    constexpr int rows = 2000000;
    const QString write =
        QStringLiteral("INSERT INTO bounded_rows WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                       "FROM c WHERE x < %1) SELECT x, printf('%08d', x) FROM c")
            .arg(rows);
    std::exception_ptr serverError;
    bool serverDone = false;
    auto server = detail::captureOutcome(
        [](QString sql) -> QCoro::Task<> { co_await ServerSql::run(sql); }(write), serverError, serverDone);
    // A keystroke's field state every 50 ms until the server's write has been answered.
    int typed = 0, saved = 0, failed = 0;
    std::vector<QCoro::Task<>> keystrokes;
    QTimer typing;
    QObject::connect(&typing, &QTimer::timeout, [&] {
        const int n = ++typed;
        keystrokes.push_back([](int n, int* saved, int* failed) -> QCoro::Task<> {
            try {
                co_await StoreWriter::run([n](sql::Database& db) {
                    db.execute(QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value) VALUES "
                                              "('typed', ?)"),
                               {n});
                });
                ++*saved;
            } catch (...) {
                ++*failed;
            }
        }(n, &saved, &failed));
    });
    typing.start(50);
    QSet<qint64> runners;
    waitUntil(
        [&] {
            if (const qint64 pid = ServerSqlRunner::processId())
                runners.insert(pid);
            return serverDone;
        },
        120000);
    typing.stop();
    ASSERT_TRUE(waitUntil([&] { return saved + failed == typed; }, 30000));
    ServerSql::limits() = before;
    ASSERT_TRUE(serverDone) << "the server's write was never answered";
    EXPECT_FALSE(serverError) << "the server's write was stopped";
    EXPECT_EQ(runners.size(), 1) << "the server's write was stopped and run again";
    EXPECT_EQ(failed, 0);
    EXPECT_GT(typed, 5) << "the seller typed while the write ran";
    EXPECT_EQ(setting(QStringLiteral("typed")), QString::number(typed));
    EXPECT_EQ(runTask(DatabaseHandler::database())
                  ->query(QStringLiteral("SELECT count(*) FROM bounded_rows"))
                  .first()
                  .at(0)
                  .toLongLong(),
              rows);
    EXPECT_EQ(
        runTask(DatabaseHandler::database())->query(QStringLiteral("PRAGMA integrity_check")).first().at(0),
        QStringLiteral("ok"));
}
