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
#include "support/child_test.h"
#include "support/test_util.h"

// A statement of the server's runs in the statement runner (the program's own binary): SIGTERM
// (the desktop's log-out) ends the program within seconds while it runs, with code 0, whatever
// the statement is doing, and the runner goes with it.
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
        EXPECT_EQ(QCoreApplication::exec(), 0);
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
