// A save of the seller's made 0.3 s into a write of the server's that would hold the store's lock
// for about ten seconds (a push command's INSERT of many rows): a setting written on the main
// connection (the window's thread) and a job of the field-state writer (a keystroke's field
// state), each timed from the moment it is made until it is in the store; the longest the window's
// event loop goes without a turn meanwhile, what the server's write was answered, whether its rows
// landed once, and how long it took in all (it gives way to the saves and runs again); then the
// same saves made during the 3 s after the write is answered (while the store is tidied after it). The
// reference is the same two saves with nothing else running. (The same saves during a catalogue
// download: catalogue_bench's WritesDuringDownload.)
#include "bench_support.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/server_sql.h"
#include "store/server_sql_runner.h"
#include "store/store_writer.h"
#include "store/write_turn.h"
#include "support/test_util.h"

#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// The longest gap between two turns of the event loop while it lives.
struct LoopWatch {
    double longestMs = 0;
    Clock::time_point last = Clock::now();
    QTimer timer;
    LoopWatch() {
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            longestMs = std::max(longestMs, msSince(last));
            last = Clock::now();
        });
        timer.start();
    }
};

// The two saves made now; each one's time until it is in the store (ms), or -1 if it failed.
struct Saves {
    double settingMs = -1;
    double keystrokeMs = -1;
};
Saves save(int n) {
    auto* prefs = runTask(DatabasePreferences::getInstance());
    Saves out;
    std::exception_ptr settingError, keystrokeError;
    bool settingDone = false, keystrokeDone = false;
    const auto start = Clock::now();
    auto setting = detail::captureOutcome(
        [](DatabasePreferences* p, int n, Clock::time_point start, double* ms) -> QCoro::Task<> {
            co_await p->setString(QStringLiteral("benchProbe"), QString::number(n));
            *ms = msSince(start);
        }(prefs, n, start, &out.settingMs),
        settingError, settingDone);
    auto keystroke = detail::captureOutcome(
        [](int n, Clock::time_point start, double* ms) -> QCoro::Task<> {
            co_await StoreWriter::run([n](sql::Database& db) {
                db.execute(QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value) VALUES "
                                          "('benchKeystroke', ?)"),
                           {n});
            });
            *ms = msSince(start);
        }(n, start, &out.keystrokeMs),
        keystrokeError, keystrokeDone);
    waitUntil([&] { return settingDone && keystrokeDone; }, 120000);
    if (settingError)
        out.settingMs = -1;
    if (keystrokeError)
        out.keystrokeMs = -1;
    return out;
}

void BM_SavesIdle(benchmark::State& state) {
    int n = 0;
    double setting = 0, keystroke = 0;
    for (auto _ : state) {
        const Saves s = save(++n);
        setting = std::max(setting, s.settingMs);
        keystroke = std::max(keystroke, s.keystrokeMs);
        waitUntil([] { return false; }, 50);
    }
    state.counters["setting_ms"] = setting;
    state.counters["keystroke_ms"] = keystroke;
}

void BM_SavesDuringServerWrite(benchmark::State& state) {
    const ServerSql::Limits before = ServerSql::limits();
    ServerSql::limits().budgetMs = 60000;
    int round = 0;
    double setting = 0, keystroke = 0, gap = 0, serverMs = 0, afterSetting = 0, afterKeystroke = 0;
    int stopped = 0, failed = 0, runners = 0, wrongRows = 0;
    for (auto _ : state) {
        ++round;
        runTask(ServerSql::run(QStringLiteral("DROP TABLE IF EXISTS bench_rows")));
        runTask(ServerSql::run(QStringLiteral("CREATE TABLE bench_rows (x INTEGER, t TEXT)")));
        std::exception_ptr serverError;
        bool serverDone = false;
        const auto serverStart = Clock::now();
        auto server = detail::captureOutcome(
            [](int rows) -> QCoro::Task<> {
                co_await ServerSql::run(
                    QStringLiteral(
                        "INSERT INTO bench_rows WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                        "FROM c WHERE x < %1) SELECT x, printf('%08d', x) FROM c")
                        .arg(rows));
            }(int(state.range(0))),
            serverError, serverDone);
        waitUntil([] { return WriteTurn::backgroundHolds() > 0; }, 30000);
        waitUntil([] { return false; }, 300);
        LoopWatch watch;
        const qint64 firstRunner = ServerSqlRunner::processId();
        const Saves s = save(100 + round);
        const qint64 runnerAfterSaves = ServerSqlRunner::processId();
        waitUntil([&] { return serverDone; }, 120000);
        serverMs = std::max(serverMs, msSince(serverStart));
        // Made every 100 ms for 3 s once it is answered: the store is tidied after a large write.
        for (int i = 0; i < 30; ++i) {
            const Saves after = save(200 + 100 * round + i);
            afterSetting = std::max(afterSetting, after.settingMs);
            afterKeystroke = std::max(afterKeystroke, after.keystrokeMs);
            waitUntil([] { return false; }, 100);
        }
        gap = std::max(gap, watch.longestMs);
        if (s.settingMs < 0 || s.keystrokeMs < 0)
            ++failed;
        setting = std::max(setting, s.settingMs);
        keystroke = std::max(keystroke, s.keystrokeMs);
        if (serverError)
            ++stopped;
        if (runnerAfterSaves != firstRunner)
            ++runners;
        const auto rows = runTask(DatabaseHandler::database())
                              ->query(QStringLiteral("SELECT count(*) FROM bench_rows"))
                              .first()
                              .at(0)
                              .toLongLong();
        if (rows != state.range(0))
            ++wrongRows;
    }
    state.counters["setting_ms"] = setting;
    state.counters["keystroke_ms"] = keystroke;
    state.counters["longest_gap_ms"] = gap;
    state.counters["after_setting_ms"] = afterSetting;
    state.counters["after_keystroke_ms"] = afterKeystroke;
    state.counters["server_writes_stopped"] = stopped;
    state.counters["server_writes_run_again"] = runners;
    state.counters["server_writes_wrong_rows"] = wrongRows;
    state.counters["server_write_ms"] = serverMs;
    state.counters["saves_failed"] = failed;
    ServerSql::limits() = before;
}

// The server's write alone: how long it holds the lock when nobody waits.
void BM_ServerWriteAlone(benchmark::State& state) {
    const ServerSql::Limits before = ServerSql::limits();
    ServerSql::limits().budgetMs = 60000;
    for (auto _ : state) {
        runTask(ServerSql::run(QStringLiteral("DROP TABLE IF EXISTS bench_rows")));
        runTask(ServerSql::run(QStringLiteral("CREATE TABLE bench_rows (x INTEGER, t TEXT)")));
        runTask(ServerSql::run(
            QStringLiteral("INSERT INTO bench_rows WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                           "FROM c WHERE x < %1) SELECT x, printf('%08d', x) FROM c")
                .arg(int(state.range(0)))));
    }
    ServerSql::limits() = before;
}
} // namespace

// Rows of the server's write: about ten seconds alone on the machine the figures come from.
constexpr int kServerRows = 8000000;
// The idle saves first: nothing of a server write is being tidied then.
BENCHMARK(BM_SavesIdle)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerWriteAlone)->Arg(kServerRows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SavesDuringServerWrite)
    ->Arg(kServerRows)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int benchMain(int argc, char** argv) {
    return BenchSupport::run(
        argc, argv, [] { runTask(DatabaseHandler::database()); },
        [](std::ostream& out, const BenchSupport::Results& results) {
            const auto* alone = results.find("BM_ServerWriteAlone", std::to_string(kServerRows));
            const auto* idle = results.find("BM_SavesIdle");
            const auto* w = results.find("BM_SavesDuringServerWrite", std::to_string(kServerRows));
            if (!alone || !idle || !w)
                return;
            out << "saves made 0.3 s into a server write of " << alone->ms()
                << " ms (alone): longest time until in the store, setting " << w->counter("setting_ms")
                << " ms, keystroke " << w->counter("keystroke_ms")
                << " ms (idle: " << idle->counter("setting_ms") << " / " << idle->counter("keystroke_ms")
                << " ms; goal 300 ms); the window's loop went at most " << w->counter("longest_gap_ms")
                << " ms without a turn; server writes that gave way and ran again: "
                << w->counter("server_writes_run_again")
                << " of 3, answered as failed: " << w->counter("server_writes_stopped")
                << ", rows not there exactly once: " << w->counter("server_writes_wrong_rows")
                << ", longest in all " << w->counter("server_write_ms")
                << " ms; the same saves made every 100 ms for 3 s once it is answered: "
                << w->counter("after_setting_ms") << " / " << w->counter("after_keystroke_ms")
                << " ms; saves failed: " << w->counter("saves_failed") << "\n";
        });
}
