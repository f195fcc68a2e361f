// A setting written on the main connection 0.3 s into a write of the server's that holds the store's
// lock for seconds (a push command's INSERT of many rows): the longest the window's event loop goes
// without a turn, from the write's start to the end of the server's write, and whether the write
// lands. The reference is the same loop while nothing writes (goal: no turn later than 100 ms).
#include "bench_support.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/server_sql.h"
#include "store/write_turn.h"
#include "support/test_util.h"

#include <QTimer>
#include <benchmark/benchmark.h>

#include <chrono>

namespace {
using Clock = std::chrono::steady_clock;

// The longest gap between two turns of the event loop while `until` is false, and its total time.
struct LoopWatch {
    double longestMs = 0;
    Clock::time_point last = Clock::now();
    QTimer timer;
    LoopWatch() {
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        });
        timer.start();
    }
};

void BM_LoopIdle(benchmark::State& state) {
    for (auto _ : state) {
        LoopWatch watch;
        waitUntil([] { return false; }, 3000);
        state.counters["longest_gap_ms"] = watch.longestMs;
    }
}

void BM_SettingWriteDuringServerWrite(benchmark::State& state) {
    auto* prefs = runTask(DatabasePreferences::getInstance());
    const ServerSql::Limits before = ServerSql::limits();
    ServerSql::limits().budgetMs = 60000;
    int round = 0;
    for (auto _ : state) {
        ++round;
        runTask(ServerSql::run(QStringLiteral("DROP TABLE IF EXISTS bench_rows")));
        runTask(ServerSql::run(QStringLiteral("CREATE TABLE bench_rows (x INTEGER, t TEXT)")));
        std::exception_ptr serverError, writeError;
        bool serverDone = false, writeDone = false;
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
        waitUntil([] { return false; }, 300);
        const bool held = WriteTurn::backgroundHolds() > 0;
        LoopWatch watch;
        const auto writeStart = Clock::now();
        auto write = detail::captureOutcome(
            [](DatabasePreferences* p, int n) -> QCoro::Task<> {
                co_await p->setString(QStringLiteral("benchProbe"), QString::number(n));
            }(prefs, round),
            writeError, writeDone);
        Clock::time_point landed;
        waitUntil(
            [&] {
                if (writeDone && landed == Clock::time_point())
                    landed = Clock::now();
                return writeDone && serverDone;
            },
            120000);
        const double serverMs = std::chrono::duration<double, std::milli>(Clock::now() - serverStart).count();
        const bool ok =
            !writeError && runTask(DatabaseHandler::database())
                                   ->query(QStringLiteral("SELECT value FROM app_settings WHERE key = "
                                                          "'benchProbe'"))
                                   .first()
                                   .at(0)
                                   .toString() == QString::number(round);
        state.counters["server_write_ms"] = serverMs;
        state.counters["lock_held_at_write"] = held ? 1 : 0;
        state.counters["write_wait_ms"] =
            std::chrono::duration<double, std::milli>(landed - writeStart).count();
        state.counters["longest_gap_ms"] = watch.longestMs;
        state.counters["write_landed"] = ok ? 1 : 0;
        if (serverError)
            state.SkipWithError("the server's write failed");
    }
    ServerSql::limits() = before;
}
} // namespace

BENCHMARK(BM_LoopIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Rows of the server's write: about five seconds on the machine the figures come from.
BENCHMARK(BM_SettingWriteDuringServerWrite)
    ->Arg(4000000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int benchMain(int argc, char** argv) {
    return BenchSupport::run(
        argc, argv, [] { runTask(DatabaseHandler::database()); },
        [](std::ostream& out, const BenchSupport::Results& results) {
            const auto* idle = results.find("BM_LoopIdle");
            const auto* w = results.find("BM_SettingWriteDuringServerWrite", "4000000");
            if (!idle || !w)
                return;
            out << "a setting written 0.3 s into a server write of " << w->counter("server_write_ms")
                << " ms: the window's loop went at most " << w->counter("longest_gap_ms")
                << " ms without a turn (idle loop " << idle->counter("longest_gap_ms")
                << " ms; goal <= 100 ms); the write waited " << w->counter("write_wait_ms")
                << " ms off the window's thread and landed: "
                << (w->counter("write_landed") > 0 ? "yes" : "no") << "\n";
        });
}
