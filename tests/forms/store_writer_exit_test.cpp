// The field-state writer is stopped (at the program's end, or closed) while a job of several commits
// holds the turn at the store's lock and a window write waits for it: the job's next commit then
// waits for a turn handed to the window through an event loop that does not turn while the window
// blocks in the stop. The stop runs the window's write itself, so the job and the write land and
// the program ends. The writer runs in a child process (this test binary started again with the
// child's test selected); the parent reads the store after it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include "core/guarded.h"
#include "store/database_handler.h"
#include "store/store_writer.h"
#include "store/write_turn.h"
#include "support/child_test.h"
#include "support/test_util.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

const char* childVariable = "PELMO_STORE_WRITER_EXIT_CHILD";
const char* childDataVariable = "PELMO_STORE_WRITER_EXIT_DATA";
const char* childEndVariable = "PELMO_STORE_WRITER_EXIT_END";
constexpr int kParts = 40;
constexpr int kHoldingPart = 5;

std::atomic<bool> holding{false}; // the job is in the part that holds the turn
bool jobLanded = false;
bool windowDone = false;

// One row a commit. The part kHoldingPart keeps its transaction, and so the turn, until a window
// write waits for the turn; the parts after it ask for the turn again.
class PartsJob : public StoreWriter::Job {
public:
    bool writeSome(sql::Database& db, StoreWriter::Budget& budget) override {
        db.execute(QStringLiteral("INSERT INTO exit_parts (part) VALUES (?)"), {_next});
        budget.add(1, 0);
        if (_next == kHoldingPart) {
            holding = true;
            waitBlocking([] { return WriteTurn::windowWaits(); });
        }
        return _next == kParts;
    }
    void landed() override { ++_next; }

private:
    int _next = 1;
};

void windowWrite(const QString& end) {
    Guarded::start(
        [](QString end) -> QCoro::Task<> {
            auto opening = DatabaseHandler::database();
            sql::Database* main = co_await opening;
            main->execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('exitProbe', ?)", {end});
            windowDone = true;
        }(end),
        QStringLiteral("window write"));
}

// On the window's thread, its event loop not turning: a window write asked for while the job
// holds the turn.
void askWhileTheJobHolds() {
    // The window's last turn ends here (the event loop's next turn would have ended it).
    WriteTurn::releaseWindow();
    const bool held = waitBlocking([] { return holding.load(); });
    windowWrite(qEnvironmentVariable(childEndVariable));
    std::fprintf(stderr, "%s\n",
                 held && !windowDone ? "a window write waits for the turn the job holds"
                                     : "the job held no turn");
}

// Last at the program's end, once the writer has stopped: what was answered done.
void report() {
    std::fprintf(stderr, "job %s, window write %s\n", jobLanded ? "landed" : "not answered",
                 windowDone ? "done" : "not done");
}

// The child: hands the job over, then ends the program or closes the writer while the job holds
// the turn a window write waits for.
TEST(StoreWriterExitChild, StopsTheWriterAsItIsTold) {
    if (!qEnvironmentVariableIsSet(childVariable))
        GTEST_SKIP() << "runs only as the child process of StoreWriterExit";
    qputenv("XDG_DATA_HOME", qgetenv(childDataVariable));
    qputenv("PELMO_TEST_ENDS_AS_THE_PROGRAM", "1"); // not waiting for the writer as the suite would
    qAddPostRoutine(report);                        // before the writer's: it runs after it
    runTask(DatabaseHandler::database());
    runTask(StoreWriter::run([](sql::Database& db) {
        db.exec(QStringLiteral("DROP TABLE IF EXISTS exit_parts"));
        db.exec(QStringLiteral("CREATE TABLE exit_parts (part INTEGER PRIMARY KEY)"));
    }));
    Guarded::start(
        []() -> QCoro::Task<> {
            auto job = StoreWriter::run(std::make_unique<PartsJob>());
            co_await job;
            jobLanded = true;
        }(),
        QStringLiteral("job"));
    if (qgetenv(childEndVariable) == "close") {
        askWhileTheJobHolds();
        StoreWriter::close();
        std::fprintf(stderr, "closed\n");
        waitUntil([] { return jobLanded; });
        return;
    }
    qAddPostRoutine(askWhileTheJobHolds); // after the writer's: it runs before the writer stops
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

TEST(StoreWriterExit, AWriterStoppedWhileAWindowWriteWaitsForItsTurnEndsAndLosesNothing) {
    runTask(DatabaseHandler::database());
    qputenv(childDataVariable, qgetenv("XDG_DATA_HOME"));
    for (const char* end : {"program", "close"}) {
        SCOPED_TRACE(end);
        DatabaseHandler::closeForTesting();
        qputenv(childEndVariable, end);
        // A child that hangs is killed at the bound, far past what the job takes.
        const ChildRun run = runChildTest(childVariable, QStringLiteral("StoreWriterExitChild.*"));
        const std::string errors = run.errors.toStdString();
        if (!run.finished) {
            ADD_FAILURE() << "the child did not end: " << errors;
            continue;
        }
        EXPECT_EQ(run.status, QProcess::NormalExit) << errors;
        EXPECT_EQ(run.code, 0) << errors;
        // The stop met what it must survive, and answered the job and the write.
        EXPECT_TRUE(run.errors.contains("a window write waits for the turn the job holds")) << errors;
        EXPECT_TRUE(run.errors.contains("job landed, window write done")) << errors;

        sql::Database* db = runTask(DatabaseHandler::database());
        EXPECT_EQ(db->query("PRAGMA integrity_check").first().at(0).toString(), "ok");
        EXPECT_EQ(db->query("SELECT count(*), min(part), max(part) FROM exit_parts").first().values(),
                  QVariantList({kParts, 1, kParts}));
        const auto probe = db->query("SELECT value FROM app_settings WHERE key = 'exitProbe'");
        EXPECT_EQ(probe.isEmpty() ? QString() : probe.first().at(0).toString(), end);
    }
    qunsetenv(childEndVariable);
    qunsetenv(childDataVariable);
}

} // namespace
