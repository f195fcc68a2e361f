#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <csignal>
#include <unistd.h>

#include "core/guarded.h"
#include "core/quit_on_signal.h"
#include "store/database_handler.h"
#include "store/server_sql.h"
#include "support/child_test.h"
#include "support/test_util.h"

// A statement of the server's runs off the window's thread: SIGTERM (the desktop's log-out) ends
// the program within seconds while it runs, with code 0, the statement interrupted at the end.
TEST(ServerSqlExit, SigtermEndsTheProgramWhileAStatementRuns) {
    if (qEnvironmentVariableIsSet("PELMO_SERVER_SQL_EXIT_CHILD")) {
        // Only the program's end stops this one: its budget is far longer than the parent waits.
        ServerSql::limits().budgetMs = 600000;
        QuitOnSignal::install();
        runTask(DatabaseHandler::database());
        auto endless = []() -> QCoro::Task<> {
            try {
                co_await ServerSql::run(QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                                                       "SELECT x + 1 FROM c) SELECT count(*) FROM c"));
            } catch (...) {
            }
        };
        Guarded::start(endless(), QStringLiteral("endless statement"));
        QTimer::singleShot(300, [] { ::kill(::getpid(), SIGTERM); });
        EXPECT_EQ(QCoreApplication::exec(), 0);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    const ChildRun run = runChildTest("PELMO_SERVER_SQL_EXIT_CHILD", QStringLiteral("ServerSqlExit.*"));
    EXPECT_TRUE(run.finished) << run.errors.toStdString();
    EXPECT_EQ(run.status, QProcess::NormalExit) << run.errors.toStdString();
    EXPECT_EQ(run.code, 0) << run.errors.toStdString();
    // A generous bound on a loaded machine: the end waits at most a few seconds for the statement.
    EXPECT_LT(clock.elapsed(), 30000);
}
