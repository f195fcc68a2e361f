// What the budgets of statements from outside cost in time, the figures the tests leave to a quiet
// machine:
// - a formula and a row source stopped at their budget (a compile that doubles at each level):
//   the thread's CPU time they took, against the budget (goal: within 1.5 budgets);
// - the server's statements in the runner (an endless count stopped at its budget, a compile of
//   100,000 branches, an answer of 600,000 rows and 59.4 million characters): the window's longest
//   pause meanwhile, against the same loop left idle (goal: under 100 ms, a ratio near 1); and the
//   runner's CPU time for each, against its budget (the long answer must stay well inside it, so
//   that a loaded machine does not stop it).
#include "bench_support.h"
#include "forms/row_source.h"
#include "store/database_connection.h"
#include "store/database_handler.h"
#include "store/server_sql.h"
#include "store/server_sql_runner.h"
#include "support/cte_chain.h"
#include "support/test_util.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <ctime>
#include <map>
#include <string>

namespace {

qint64 processCpuMs(qint64 pid) {
    clockid_t clock{};
    timespec t{};
    if (pid <= 0 || ::clock_getcpuclockid(pid_t(pid), &clock) != 0 || ::clock_gettime(clock, &t) != 0)
        return 0;
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

void BM_FormulaStoppedAtItsBudget(benchmark::State& state) {
    const bool rowSource = state.range(0) == 1;
    const QString statement = cteChain(18);
    double cpuMs = 0;
    bool stopped = true;
    for (auto _ : state) {
        const qint64 before = sql::threadCpuNs();
        try {
            if (rowSource)
                runTask(RowSource::query(statement));
            else
                DatabaseConnection::evaluate(statement);
            stopped = false;
        } catch (const sql::SqlError&) {
        }
        cpuMs = std::max(cpuMs, double(sql::threadCpuNs() - before) / 1e6);
    }
    const auto& limits = rowSource ? DatabaseConnection::rowSourceLimits : DatabaseConnection::formulaLimits;
    state.counters["cpu_ms"] = cpuMs;
    state.counters["budget_ms"] = limits.budgetMs;
    state.counters["stopped"] = stopped ? 1 : 0;
}
BENCHMARK(BM_FormulaStoppedAtItsBudget)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// The reference: the window's loop with nothing else to do, watched the same way.
void BM_LoopIdle(benchmark::State& state) {
    qint64 longest = 0;
    for (auto _ : state) {
        TurnWatch watch;
        watch.start();
        waitUntil([] { return false; }, 2000);
        longest = std::max(longest, watch.stop());
    }
    state.counters["longest_gap_ms"] = double(longest);
}
BENCHMARK(BM_LoopIdle)->Iterations(3)->Unit(benchmark::kMillisecond);

QString statementOf(int which) {
    switch (which) {
    case 0:
        return QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                              "SELECT count(*) FROM c");
    case 1: {
        QString branches = QStringLiteral("SELECT CASE 99999");
        for (int i = 0; i < 100000; ++i)
            branches += QStringLiteral(" WHEN %1 THEN %1").arg(i);
        return branches + QStringLiteral(" END AS r");
    }
    default:
        return QStringLiteral(
            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 600000) "
            "SELECT printf('%.*c', 90, 'a') AS v FROM c");
    }
}

const char* const statementNames[] = {"endless count", "100,000 branches", "600,000-row answer"};

void BM_ServerStatementInTheRunner(benchmark::State& state) {
    const int which = int(state.range(0));
    const QString statement = statementOf(which);
    const QString store = DatabaseHandler::databasePath();
    // The runner is started before timing.
    runTask(ServerSqlRunner::answer(store, QStringLiteral("SELECT 1"), {}, {}, ServerSql::defaultLimits));
    qint64 longest = 0;
    double cpuMs = 0;
    double answered = 1;
    for (auto _ : state) {
        const qint64 cpuBefore = processCpuMs(ServerSqlRunner::processId());
        const qint64 pid = ServerSqlRunner::processId();
        TurnWatch watch;
        watch.start();
        try {
            runTask(ServerSqlRunner::answer(store, statement, QStringLiteral("q!~]SUCCESS!~]"),
                                            QStringLiteral("!~]"), ServerSql::defaultLimits));
        } catch (const sql::SqlError&) {
            answered = 0;
        }
        longest = std::max(longest, watch.stop());
        // A runner that was ended took its CPU time with it: the budget's kill margin is its bound.
        if (ServerSqlRunner::processId() == pid)
            cpuMs = std::max(cpuMs, double(processCpuMs(pid) - cpuBefore));
    }
    state.counters["longest_gap_ms"] = double(longest);
    state.counters["runner_cpu_ms"] = cpuMs;
    state.counters["answered"] = answered;
}
BENCHMARK(BM_ServerStatementInTheRunner)->DenseRange(0, 2)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int benchMain(int argc, char** argv) {
    return BenchSupport::run(
        argc, argv, [] { runTask(DatabaseHandler::database()); },
        [](std::ostream& out, const BenchSupport::Results& results) {
            for (const char* arg : {"0", "1"})
                if (const auto* r = results.find("BM_FormulaStoppedAtItsBudget", arg))
                    out << (arg == std::string("0") ? "formula" : "row source")
                        << " stopped: " << r->counter("cpu_ms") << " ms of CPU against its budget of "
                        << r->counter("budget_ms") << " ms, ratio "
                        << r->counter("cpu_ms") / r->counter("budget_ms") << " (goal <= 1.5)\n";
            const auto* idle = results.find("BM_LoopIdle");
            for (int i = 0; i < 3; ++i) {
                const auto* r = results.find("BM_ServerStatementInTheRunner", std::to_string(i));
                if (!r)
                    continue;
                out << statementNames[i] << ": the window's longest pause " << r->counter("longest_gap_ms")
                    << " ms (idle loop " << (idle ? idle->counter("longest_gap_ms") : 0)
                    << " ms; goal < 100 ms); the runner's CPU " << r->counter("runner_cpu_ms")
                    << " ms, ratio to its budget "
                    << r->counter("runner_cpu_ms") / ServerSql::defaultLimits.budgetMs << "; answered "
                    << (r->counter("answered") > 0 ? "with its rows" : "with an error") << "\n";
            }
        });
}
