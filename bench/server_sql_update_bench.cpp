// One UPDATE over 100 MB of pages of a server table, through the statement runner at its usual heap
// cap, against its reference: the same UPDATE on the same table in autocommit, on a plain connection
// of this process. Reported: the ratio of their times, and the runner's peak memory over what it
// held before (the goal: done, within the cap; a statement journal held in memory took a page for
// every page the UPDATE touched). The table is within what a statement may write to disk (its
// statement journal and its log, each about the table's size, under the same 256 MB).
#include "bench_support.h"
#include "store/database_handler.h"
#include "store/server_sql.h"
#include "store/server_sql_runner.h"
#include "support/test_util.h"

#include <QElapsedTimer>
#include <QFile>
#include <benchmark/benchmark.h>

namespace {
constexpr int rowsOfPages = 25000; // of 4,000 bytes: 100 MB
double runnerMs = 0;
double referenceMs = 0;
qint64 runnerGrowthKb = -1;

qint64 statusKb(qint64 pid, const char* field) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

void fill(sql::Database& db) {
    db.exec(QStringLiteral("DROP TABLE IF EXISTS ds_pages"));
    db.exec(QStringLiteral("CREATE TABLE ds_pages (id INTEGER PRIMARY KEY, v BLOB)"));
    db.exec(QStringLiteral("INSERT INTO ds_pages (v) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                           "FROM c WHERE x < %1) SELECT zeroblob(4000) FROM c")
                .arg(rowsOfPages));
    db.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

void BM_UpdateThroughTheRunner(benchmark::State& state) {
    sql::Database* db = runTask(DatabaseHandler::database());
    ServerSql::limits().budgetMs = 600000;
    for (auto _ : state) {
        state.PauseTiming();
        fill(*db);
        runTask(ServerSql::run(QStringLiteral("SELECT 1")));
        const qint64 runner = ServerSqlRunner::processId();
        QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(runner));
        if (refs.open(QIODevice::WriteOnly))
            refs.write("5");
        refs.close();
        const qint64 held = statusKb(runner, "VmRSS:");
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        runTask(ServerSql::execute(QStringLiteral("UPDATE ds_pages SET v = zeroblob(4001)")));
        runnerMs = double(clock.elapsed());
        state.PauseTiming();
        runnerGrowthKb = statusKb(runner, "VmHWM:") - held;
        state.ResumeTiming();
    }
    ServerSql::limits() = ServerSql::defaultLimits;
    state.counters["runner_peak_over_held_MB"] = double(runnerGrowthKb) / 1024;
}

void BM_UpdateInAutocommitReference(benchmark::State& state) {
    sql::Database* db = runTask(DatabaseHandler::database());
    for (auto _ : state) {
        state.PauseTiming();
        fill(*db);
        sql::Database plain(DatabaseHandler::databasePath());
        DatabaseHandler::applyConnectionSettings(plain);
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        plain.exec(QStringLiteral("UPDATE ds_pages SET v = zeroblob(4001)"));
        referenceMs = double(clock.elapsed());
    }
}
} // namespace

BENCHMARK(BM_UpdateInAutocommitReference)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateThroughTheRunner)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int benchMain(int argc, char** argv) {
    return BenchSupport::run(
        argc, argv, [] { runTask(DatabaseHandler::database()); },
        [](std::ostream& out, const BenchSupport::Results&) {
            out << "UPDATE of 100 MB of pages through the runner / in autocommit: "
                << (referenceMs > 0 ? runnerMs / referenceMs : 0)
                << "; the runner's peak over what it held: " << runnerGrowthKb / 1024
                << " MB (its heap cap: " << ServerSql::defaultLimits.maxHeapBytes / (1024 * 1024) << " MB)\n";
        },
        [] {});
}
