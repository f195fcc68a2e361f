// The seller's saves beside a write of the server's that would hold the store's lock for seconds (a
// push command's INSERT of 3M rows), at the default budget. Each save is a setting written on the
// main connection (the window's thread) and a job of the field-state writer (a keystroke's field
// state), each timed from the moment it is made until it is in the store.
// - Through the write: the saves made every 250 ms from the write's submission until 3 s after it is
//   answered (the store is tidied then): the longest and the median wait, the longest the window's
//   event loop went without a turn, what the write was answered (done, or stopped with why) and
//   when, against the same write alone, and whether its rows landed whole or not at all.
// - One save 0.3 s into the write: the write gives way, runs again and is answered done; its answer
//   time against the write alone.
// The reference of the saves is the same two saves with nothing else running; that of the write is
// the same write with nobody saving. (The same saves during a catalogue download: catalogue_bench's
// WritesDuringDownload.)
#include "bench_support.h"
#include "core/errors.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/server_sql.h"
#include "store/server_sql_runner.h"
#include "store/store_writer.h"
#include "store/write_turn.h"
#include "support/test_util.h"

#include <QSet>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <limits>
#include <list>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// The rows of the server's write: about 3 s alone on the machine the figures come from.
constexpr int kServerRows = 3000000;
constexpr int kSaveEveryMs = 250;
constexpr int kSavesAfterMs = 3000;

QString serverWrite(int rows) {
    return QStringLiteral("INSERT INTO bench_rows WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                          "FROM c WHERE x < %1) SELECT x, printf('%08d', x) FROM c")
        .arg(rows);
}

void freshTable() {
    runTask(ServerSql::run(QStringLiteral("DROP TABLE IF EXISTS bench_rows")));
    runTask(ServerSql::run(QStringLiteral("CREATE TABLE bench_rows (x INTEGER, t TEXT)")));
}

qint64 rowsLanded() {
    return runTask(DatabaseHandler::database())
        ->query(QStringLiteral("SELECT count(*) FROM bench_rows"))
        .first()
        .at(0)
        .toLongLong();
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

// The seller: the two saves, made together, once or every `everyMs` until stop(); each one's time
// until it is in the store.
class Seller {
public:
    std::vector<double> settingMs, keystrokeMs;
    int failed = 0;
    // Saves made from now on count as made after the write's answer.
    void markAnswered() { _answeredAt = _made; }
    double longestAfterAnswer = 0;

    void saveNow() {
        const int n = ++_made;
        const auto start = Clock::now();
        _tasks.push_back(setting(n, start));
        _tasks.push_back(keystroke(n, start));
    }
    void start(int everyMs) {
        QObject::connect(&_timer, &QTimer::timeout, [this] { saveNow(); });
        _timer.start(everyMs);
        saveNow();
    }
    // Stops making saves and waits for those made.
    void stop() {
        _timer.stop();
        BenchSupport::waitIdle([this] { return _landed == 2 * _made; }, 120000);
    }
    static double longestOf(const std::vector<double>& times) {
        return times.empty() ? 0 : *std::max_element(times.begin(), times.end());
    }
    double longest() const { return std::max(longestOf(settingMs), longestOf(keystrokeMs)); }
    double median() const {
        std::vector<double> all = settingMs;
        all.insert(all.end(), keystrokeMs.begin(), keystrokeMs.end());
        if (all.empty())
            return 0;
        std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
        return all[all.size() / 2];
    }
    int made() const { return _made; }

private:
    QCoro::Task<> setting(int n, Clock::time_point start) {
        try {
            auto* prefs = co_await DatabasePreferences::getInstance();
            co_await prefs->setString(QStringLiteral("benchProbe"), QString::number(n));
            settingMs.push_back(msSince(start));
            if (n > _answeredAt)
                longestAfterAnswer = std::max(longestAfterAnswer, settingMs.back());
        } catch (...) {
            ++failed;
        }
        ++_landed;
    }
    QCoro::Task<> keystroke(int n, Clock::time_point start) {
        try {
            co_await StoreWriter::run([n](sql::Database& db) {
                db.execute(QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value) VALUES "
                                          "('benchKeystroke', ?)"),
                           {n});
            });
            keystrokeMs.push_back(msSince(start));
            if (n > _answeredAt)
                longestAfterAnswer = std::max(longestAfterAnswer, keystrokeMs.back());
        } catch (...) {
            ++failed;
        }
        ++_landed;
    }

    QTimer _timer;
    std::list<QCoro::Task<>> _tasks;
    int _answeredAt = std::numeric_limits<int>::max();
    int _made = 0;
    int _landed = 0;
};

// The server's write under way: its answer, when it came, and the runners that made it.
struct ServerWrite {
    Clock::time_point start = Clock::now();
    bool done = false;
    std::exception_ptr error;
    double answeredMs = 0;
    QSet<qint64> runners;
    QCoro::Task<> task;

    explicit ServerWrite(int rows) : task(run(rows)) {}
    void waitForAnswer() {
        BenchSupport::waitIdle(
            [this] {
                if (const qint64 pid = ServerSqlRunner::processId())
                    runners.insert(pid);
                return done;
            },
            120000);
    }
    QString why() const {
        if (!error)
            return {};
        try {
            std::rethrow_exception(error);
        } catch (...) {
            return currentErrorText();
        }
    }

private:
    QCoro::Task<> run(int rows) {
        try {
            co_await ServerSql::execute(serverWrite(rows));
        } catch (...) {
            error = std::current_exception();
        }
        answeredMs = msSince(start);
        done = true;
    }
};

QString lastWhy;

void BM_SavesIdle(benchmark::State& state) {
    Seller seller;
    for (auto _ : state) {
        seller.saveNow();
        BenchSupport::waitIdle(
            [&] {
                return int(seller.settingMs.size() + seller.keystrokeMs.size()) + seller.failed ==
                       2 * seller.made();
            },
            30000);
        BenchSupport::waitIdle([] { return false; }, 50);
    }
    state.counters["longest_ms"] = seller.longest();
    state.counters["median_ms"] = seller.median();
}

// The server's write alone: how long until it is answered when nobody saves.
void BM_ServerWriteAlone(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        freshTable();
        state.ResumeTiming();
        ServerWrite write(int(state.range(0)));
        write.waitForAnswer();
        if (write.error) {
            const std::string why = ("the write alone failed: " + write.why()).toStdString();
            state.SkipWithError(why.c_str());
            break;
        }
    }
}

void BM_SavesThroughServerWrite(benchmark::State& state) {
    double longest = 0, median = 0, gap = 0, answered = 0, longestSetting = 0, longestKeystroke = 0,
           longestAfter = 0;
    int done = 0, stopped = 0, wrongRows = 0, failed = 0, saves = 0, runners = 0;
    for (auto _ : state) {
        freshTable();
        LoopWatch watch;
        Seller seller;
        ServerWrite write(int(state.range(0)));
        seller.start(kSaveEveryMs);
        write.waitForAnswer();
        seller.markAnswered();
        BenchSupport::waitIdle([] { return false; }, kSavesAfterMs);
        seller.stop();
        gap = std::max(gap, watch.longestMs);
        longest = std::max(longest, seller.longest());
        longestSetting = std::max(longestSetting, Seller::longestOf(seller.settingMs));
        longestKeystroke = std::max(longestKeystroke, Seller::longestOf(seller.keystrokeMs));
        longestAfter = std::max(longestAfter, seller.longestAfterAnswer);
        median = std::max(median, seller.median());
        answered = std::max(answered, write.answeredMs);
        failed += seller.failed;
        saves += 2 * seller.made();
        runners = std::max(runners, int(write.runners.size()));
        const qint64 rows = rowsLanded();
        if (write.error) {
            ++stopped;
            lastWhy = write.why();
        } else {
            ++done;
        }
        // Whole or not at all: all its rows once answered done, none once answered as stopped.
        if (rows != (write.error ? 0 : state.range(0)))
            ++wrongRows;
    }
    state.counters["longest_save_ms"] = longest;
    state.counters["longest_setting_ms"] = longestSetting;
    state.counters["longest_keystroke_ms"] = longestKeystroke;
    state.counters["longest_after_answer_ms"] = longestAfter;
    state.counters["median_save_ms"] = median;
    state.counters["longest_gap_ms"] = gap;
    state.counters["write_answered_ms"] = answered;
    state.counters["writes_done"] = done;
    state.counters["writes_stopped"] = stopped;
    state.counters["writes_wrong_rows"] = wrongRows;
    state.counters["runners_at_most"] = runners;
    state.counters["saves"] = saves;
    state.counters["saves_failed"] = failed;
}

void BM_OneSaveDuringServerWrite(benchmark::State& state) {
    double longest = 0, answered = 0;
    int stopped = 0, wrongRows = 0, failed = 0;
    for (auto _ : state) {
        freshTable();
        Seller seller;
        ServerWrite write(int(state.range(0)));
        BenchSupport::waitIdle([] { return WriteTurn::backgroundHolds() > 0; }, 30000);
        BenchSupport::waitIdle([] { return false; }, 300);
        seller.saveNow();
        seller.stop();
        write.waitForAnswer();
        longest = std::max(longest, seller.longest());
        answered = std::max(answered, write.answeredMs);
        failed += seller.failed;
        if (write.error) {
            ++stopped;
            lastWhy = write.why();
        }
        if (rowsLanded() != (write.error ? 0 : state.range(0)))
            ++wrongRows;
    }
    state.counters["longest_save_ms"] = longest;
    state.counters["write_answered_ms"] = answered;
    state.counters["writes_stopped"] = stopped;
    state.counters["writes_wrong_rows"] = wrongRows;
    state.counters["saves_failed"] = failed;
}
} // namespace

// The idle saves first: nothing of a server write is being tidied then.
BENCHMARK(BM_SavesIdle)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerWriteAlone)->Arg(kServerRows)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SavesThroughServerWrite)
    ->Arg(kServerRows)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OneSaveDuringServerWrite)
    ->Arg(kServerRows)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int benchMain(int argc, char** argv) {
    return BenchSupport::run(
        argc, argv, [] { runTask(DatabaseHandler::database()); },
        [](std::ostream& out, const BenchSupport::Results& results) {
            const std::string rows = std::to_string(kServerRows);
            const auto* alone = results.find("BM_ServerWriteAlone", rows);
            const auto* idle = results.find("BM_SavesIdle");
            const auto* through = results.find("BM_SavesThroughServerWrite", rows);
            const auto* one = results.find("BM_OneSaveDuringServerWrite", rows);
            if (!idle)
                return;
            // The write alone can fail its own budget on a loaded machine: no ratio then.
            const double aloneMs = alone ? alone->ms() : 0;
            const auto ratio = [aloneMs](double ms) {
                return aloneMs > 0 ? std::to_string(ms / aloneMs) + "x"
                                   : std::string("unknown (the write alone failed)");
            };
            if (through)
                out << "saves every " << kSaveEveryMs << " ms through a server write of " << kServerRows
                    << " rows and the " << kSavesAfterMs << " ms after it (" << through->counter("saves")
                    << " saves): longest until in the store " << through->counter("longest_save_ms")
                    << " ms (setting " << through->counter("longest_setting_ms") << ", keystroke "
                    << through->counter("longest_keystroke_ms") << ", made after the answer "
                    << through->counter("longest_after_answer_ms") << "), median "
                    << through->counter("median_save_ms") << " ms (idle " << idle->counter("longest_ms")
                    << " / " << idle->counter("median_ms")
                    << " ms; goal 300 ms); the window's loop went at most "
                    << through->counter("longest_gap_ms")
                    << " ms without a turn; the write answered after at most "
                    << through->counter("write_answered_ms") << " ms against " << aloneMs << " ms alone ("
                    << ratio(through->counter("write_answered_ms")) << "; goal 1.5x): done "
                    << through->counter("writes_done") << ", stopped " << through->counter("writes_stopped")
                    << " (" << lastWhy.toStdString()
                    << "), rows neither whole nor none: " << through->counter("writes_wrong_rows")
                    << ", runners at most " << through->counter("runners_at_most")
                    << "; saves failed: " << through->counter("saves_failed") << "\n";
            if (one)
                out << "one save 0.3 s into the same write: in the store after "
                    << one->counter("longest_save_ms") << " ms; the write answered after "
                    << one->counter("write_answered_ms") << " ms ("
                    << ratio(one->counter("write_answered_ms"))
                    << " alone), stopped: " << one->counter("writes_stopped")
                    << ", rows neither whole nor none: " << one->counter("writes_wrong_rows")
                    << "; saves failed: " << one->counter("saves_failed") << "\n";
        });
}
