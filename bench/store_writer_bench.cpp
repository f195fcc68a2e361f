// How long a write on the main connection (a status change the window saves) waits when it comes
// 5 ms after the field-state writer began committing a large job: 1,600 states of 20 KB, as a big
// form or table stores them. The reference is the same write with the writer idle; the same job committed
// whole (the commit limits lifted) shows what the pieces save. Ratios to the idle write are what counts.
#include "bench_support.h"
#include "records/form_field.h"
#include "store/database_handler.h"
#include "support/test_util.h"

#include <QThread>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <climits>

namespace {
constexpr int kStates = 1600;
const QByteArray kValue(20 * 1024, 'v');

std::atomic<long long> commitsSeen{0};
std::atomic<long long> transactionsStarted{0};
std::atomic<qint64> largestCommit{0};

QList<EncodedFormField> largeJob(int round) {
    QList<EncodedFormField> states;
    states.reserve(kStates);
    for (int i = 0; i < kStates; ++i)
        states << EncodedFormField{
            FormField::keyJson(QStringLiteral("f%1").arg(i), 900, round, "null", "-1", 1, "w-1", -1),
            "{\"value\":\"" + kValue + '"', QStringLiteral("PelmoTextField"), "{}"};
    return states;
}

// One status change on the main connection, in its own durable transaction; its time in seconds.
double mainWrite(sql::Database& db, int n) {
    const auto start = std::chrono::steady_clock::now();
    db.transaction([&] {
        db.execute(QStringLiteral("INSERT INTO visitChangeStatus (visitId, linkName) VALUES (?, ?)"),
                   {n, QStringLiteral("EN CURSO")});
    });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void writeBehind(benchmark::State& state, bool behindJob) {
    sql::Database* db = runTask(DatabaseHandler::database());
    int round = 0;
    long long commits = 0;
    for (auto _ : state) {
        ++round;
        if (!behindJob) {
            state.SetIterationTime(mainWrite(*db, round));
            continue;
        }
        const long long before = commitsSeen.load();
        const long long started = transactionsStarted.load();
        auto job = FormFieldDatabaseHandler().storeAll(largeJob(round));
        // The write comes a few milliseconds after the job's first transaction began.
        waitUntil([&] { return transactionsStarted.load() > started; }, 60000);
        QThread::msleep(5);
        state.SetIterationTime(mainWrite(*db, round));
        runTask(std::move(job));
        commits += commitsSeen.load() - before;
        // A job of the writer too: it has landed when this returns.
        runTask(FormFieldDatabaseHandler().deleteAllForFormInstanceId(round));
    }
    if (behindJob)
        state.counters["commits per job"] = double(commits) / double(state.iterations());
    state.counters["largest commit KiB"] = double(largestCommit.load()) / 1024.0;
    largestCommit = 0;
}

void BM_MainWriteIdle(benchmark::State& state) {
    writeBehind(state, false);
}
void BM_MainWriteBehindLargeJobInPieces(benchmark::State& state) {
    writeBehind(state, true);
}
// The job committed whole, as one transaction (the commit limits lifted).
void BM_MainWriteBehindLargeJobWhole(benchmark::State& state) {
    const int rows = StoreWriter::commitRowLimit();
    const qint64 bytes = StoreWriter::commitByteLimit();
    StoreWriter::setCommitLimits(INT_MAX, LLONG_MAX);
    writeBehind(state, true);
    StoreWriter::setCommitLimits(rows, bytes);
}
} // namespace

BENCHMARK(BM_MainWriteIdle)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_MainWriteBehindLargeJobInPieces)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_MainWriteBehindLargeJobWhole)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

int benchMain(int argc, char** argv) {
    return BenchSupport::run(
        argc, argv,
        [] {
            runTask(DatabaseHandler::database());
            StoreWriter::setBeforeEachTransactionForTesting([](sql::Database&) { ++transactionsStarted; });
            StoreWriter::setCommitObserver([](const StoreWriter::Commit& c) {
                ++commitsSeen;
                qint64 seen = largestCommit.load();
                while (c.bytes > seen && !largestCommit.compare_exchange_weak(seen, c.bytes)) {
                }
            });
        },
        [](std::ostream& out, const BenchSupport::Results& results) {
            const auto* idle = results.find("BM_MainWriteIdle");
            const auto* pieces = results.find("BM_MainWriteBehindLargeJobInPieces");
            const auto* whole = results.find("BM_MainWriteBehindLargeJobWhole");
            if (!idle || !pieces || !whole)
                return;
            out << "main write idle " << idle->ms() << " ms; behind a job of " << kStates
                << " states of 20 KB in pieces " << pieces->ms() << " ms (ratio " << pieces->ms() / idle->ms()
                << ", " << pieces->counter("commits per job") << " commits, largest "
                << pieces->counter("largest commit KiB") << " KiB); behind the same job whole " << whole->ms()
                << " ms (ratio " << whole->ms() / idle->ms() << ")\n";
        },
        [] {
            StoreWriter::setCommitObserver({});
            StoreWriter::setBeforeEachTransactionForTesting({});
        });
}
