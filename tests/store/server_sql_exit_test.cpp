#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTimer>
#include <csignal>
#include <unistd.h>

#include "core/guarded.h"
#include "core/quit_on_signal.h"
#include "store/database_handler.h"
#include "store/server_sql.h"
#include "store/server_sql_runner.h"
#include "store/write_turn.h"
#include "support/child_test.h"
#include "support/test_util.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

// A statement of the server's runs in the statement runner (the program's own binary): SIGTERM
// (the desktop's log-out) ends the program within seconds while it runs, in order (its event loop
// ends with SIGTERM's status), whatever the statement is doing, and the runner goes with it.
namespace {
const QStringList statements{
    // The compile of 100,000 branches.
    [] {
        QString text = "SELECT CASE 99999";
        for (int i = 0; i < 100000; ++i)
            text += QString(" WHEN %1 THEN %1").arg(i);
        return text + " END";
    }(),
    "UPDATE ds_wide SET v = printf('%.*c', 3000, 'x')",
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM (SELECT DISTINCT x "
    "FROM c)",
    "SELECT printf('%.60000000f', 1)",
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 600000) "
    "SELECT printf('%.*c', 90, 'a') FROM c",
};
} // namespace

TEST(ServerSqlExit, SigtermEndsTheProgramWhileAStatementRuns) {
    if (qEnvironmentVariableIsSet("PELMO_SERVER_SQL_EXIT_CHILD")) {
        // Only the program's end stops this one: its budget is far longer than the parent waits.
        ServerSql::limits().budgetMs = 600000;
        QuitOnSignal::install();
        sql::Database* db = runTask(DatabaseHandler::database());
        db->exec("CREATE TABLE ds_wide (id INTEGER PRIMARY KEY, v TEXT)");
        db->exec("INSERT INTO ds_wide (v) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                 "WHERE x < 200000) SELECT 'short' FROM c");
        const QString statement = statements.at(qEnvironmentVariableIntValue("PELMO_SERVER_SQL_EXIT_CASE"));
        auto run = [statement]() -> QCoro::Task<> {
            try {
                co_await ServerSql::run(statement);
            } catch (...) {
            }
        };
        Guarded::start(run(), QStringLiteral("statement"));
        // Once the runner has the statement, a moment into it.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&poll] {
            if (const qint64 pid = ServerSqlRunner::processId()) {
                poll.stop();
                fprintf(stderr, "runner %lld\n", pid);
                QTimer::singleShot(300, [] { ::kill(::getpid(), SIGTERM); });
            }
        });
        poll.start(20);
        EXPECT_EQ(QCoreApplication::exec(), 128 + SIGTERM);
        return;
    }
    for (int i = 0; i < statements.size(); ++i) {
        SCOPED_TRACE(statements.at(i).left(100).toStdString());
        qputenv("PELMO_SERVER_SQL_EXIT_CASE", QByteArray::number(i));
        const ChildRun run = runChildTest("PELMO_SERVER_SQL_EXIT_CHILD", QStringLiteral("ServerSqlExit.*"));
        EXPECT_TRUE(run.finished) << run.errors.toStdString();
        EXPECT_EQ(run.status, QProcess::NormalExit) << run.errors.toStdString();
        EXPECT_EQ(run.code, 0) << run.errors.toStdString();
        // The runner was running the statement, and it ended with the program.
        const auto found = QRegularExpression("runner (\\d+)").match(run.errors);
        ASSERT_TRUE(found.hasMatch()) << run.errors.toStdString();
        const qint64 pid = found.captured(1).toLongLong();
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(waitUntil([&] { return !QDir(QString("/proc/%1").arg(pid)).exists(); }, 5000));
    }
    qunsetenv("PELMO_SERVER_SQL_EXIT_CASE");
}

// The program ends while a window write waits behind a server write that holds the turn: the end
// ends the runner (SQLite rolls its write back) and hands the turn to the window through an event
// loop that no longer turns. The end runs the window's write itself, so the program ends with the
// store whole and every write answered done in it.
namespace {
const char* stopChildVariable = "PELMO_SERVER_SQL_STOP_CHILD";
const char* stopDataVariable = "PELMO_SERVER_SQL_STOP_DATA";

bool stopWindowDone = false;

// At the program's end, before the service stops: a window write asked for while the server's
// write holds the turn. It waits behind the write.
void askWhileTheServerWrites() {
    // The window's last turn ends here (the event loop's next turn would have ended it).
    WriteTurn::releaseWindow();
    const bool held = WriteTurn::backgroundHolds() == 1;
    Guarded::start(
        []() -> QCoro::Task<> {
            auto opening = DatabaseHandler::database();
            sql::Database* main = co_await opening;
            main->exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('stopProbe', 'window')");
            stopWindowDone = true;
        }(),
        QStringLiteral("window write"));
    const bool waits = !stopWindowDone && WriteTurn::windowWaits();
    std::fprintf(stderr, "%s\n",
                 held && waits ? "a window write waits behind the server's write"
                               : "the window write did not wait behind the server's write");
}
} // namespace

TEST(ServerSqlExit, TheProgramEndsWhileAWindowWriteWaitsBehindAServerWrite) {
    if (qEnvironmentVariableIsSet(stopChildVariable)) {
        qputenv("XDG_DATA_HOME", qgetenv(stopDataVariable));
        qputenv("PELMO_TEST_ENDS_AS_THE_PROGRAM", "1");
        // Last at the end, once the service has stopped: what was answered done.
        qAddPostRoutine(
            [] { std::fprintf(stderr, "window write %s\n", stopWindowDone ? "done" : "not done"); });
        ServerSql::limits().budgetMs = 600000; // only the end stops the long write
        runTask(DatabaseHandler::database());
        runTask(ServerSql::execute("DROP TABLE IF EXISTS stop_rows"));
        runTask(ServerSql::execute("CREATE TABLE stop_rows (who TEXT, n INTEGER)"));
        runTask(ServerSql::execute("INSERT INTO stop_rows VALUES ('answered', 1)"));
        // A write that would run until its budget, holding the turn all along.
        Guarded::start(
            []() -> QCoro::Task<> {
                try {
                    auto write = ServerSql::execute(
                        "INSERT INTO stop_rows SELECT 'long', count(*) FROM "
                        "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c)");
                    co_await write;
                } catch (...) {
                }
            }(),
            QStringLiteral("long write"));
        ASSERT_TRUE(waitUntil([] { return WriteTurn::backgroundHolds() == 1; }, 30000));
        qAddPostRoutine(askWhileTheServerWrites); // after the service's: it runs before the service stops
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        return;
    }
    runTask(DatabaseHandler::database());
    DatabaseHandler::closeForTesting();
    qputenv(stopDataVariable, qgetenv("XDG_DATA_HOME"));
    // A child that hangs is killed at the bound, far past what the end takes.
    const ChildRun run = runChildTest(stopChildVariable,
                                      QStringLiteral("ServerSqlExit.TheProgramEndsWhileAWindowWriteWaits*"));
    qunsetenv(stopDataVariable);
    const std::string errors = run.errors.toStdString();
    ASSERT_TRUE(run.finished) << "the program did not end: " << errors;
    EXPECT_EQ(run.status, QProcess::NormalExit) << errors;
    EXPECT_EQ(run.code, 0) << errors;
    // The end met what it must survive, and answered the window's write.
    EXPECT_TRUE(run.errors.contains("a window write waits behind the server's write")) << errors;
    EXPECT_TRUE(run.errors.contains("window write done")) << errors;

    sql::Database* db = runTask(DatabaseHandler::database());
    EXPECT_EQ(db->query("PRAGMA integrity_check").first().at(0).toString(), "ok");
    EXPECT_EQ(db->query("SELECT count(*) FROM stop_rows WHERE who = 'answered'").first().at(0).toLongLong(),
              1);
    const auto probe = db->query("SELECT value FROM app_settings WHERE key = 'stopProbe'");
    EXPECT_EQ(probe.isEmpty() ? QString() : probe.first().at(0).toString(), "window");
}
