// The seller's saves beside a write of the server's that holds the store's lock for seconds (a push
// command's INSERT of 3M rows), at the default budget. Each save is a setting written on the main
// connection (the window's thread) and a job of the field-state writer (a keystroke's field state),
// each timed from the moment it is made until it is in the store.
// - Through the write: the saves made every 250 ms from the write's submission until 3 s after it is
//   answered: the longest and the median wait beside the write's own time, the longest the window's
//   event loop went without a turn, how the write was answered and when, against the same write
//   alone, and the rows it left in the store, counted. The write runs to its end, the saves waiting
//   behind it: a write answered as stopped, or whose rows are not all there, is a failure.
// - One save 0.3 s into the write: the same.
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
    int answers = 0;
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
        ++answers;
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
           longestAfter = 0, sleeperGap = 0;
    int done = 0, stopped = 0, wrongRows = 0, failed = 0, saves = 0, runners = 0, answers = 0;
    qint64 fewestRows = std::numeric_limits<qint64>::max();
    for (auto _ : state) {
        freshTable();
        LoopWatch watch;
        BenchSupport::SleepingLoop sleeper;
        Seller seller;
        ServerWrite write(int(state.range(0)));
        seller.start(kSaveEveryMs);
        write.waitForAnswer();
        seller.markAnswered();
        BenchSupport::waitIdle([] { return false; }, kSavesAfterMs);
        seller.stop();
        gap = std::max(gap, watch.longestMs);
        sleeperGap = std::max(sleeperGap, sleeper.stop());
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
        fewestRows = std::min(fewestRows, rows);
        answers = std::max(answers, write.answers);
        if (write.error) {
            ++stopped;
            lastWhy = write.why();
        } else if (rows == state.range(0)) {
            ++done;
        }
        // Whole or not at all: all its rows once answered done, none once answered as stopped.
        if (rows != (write.error ? 0 : state.range(0)))
            ++wrongRows;
    }
    state.counters["fewest_rows"] = double(fewestRows);
    state.counters["rounds"] = double(state.iterations());
    state.counters["answers_at_most"] = answers;
    state.counters["longest_save_ms"] = longest;
    state.counters["longest_setting_ms"] = longestSetting;
    state.counters["longest_keystroke_ms"] = longestKeystroke;
    state.counters["longest_after_answer_ms"] = longestAfter;
    state.counters["median_save_ms"] = median;
    state.counters["longest_gap_ms"] = gap;
    state.counters["sleeping_loop_gap_ms"] = sleeperGap;
    state.counters["write_answered_ms"] = answered;
    state.counters["writes_done"] = done;
    state.counters["writes_stopped"] = stopped;
    state.counters["writes_wrong_rows"] = wrongRows;
    state.counters["runners_at_most"] = runners;
    state.counters["saves"] = saves;
    state.counters["saves_failed"] = failed;
}

void BM_OneSaveDuringServerWrite(benchmark::State& state) {
    double longest = 0, answered = 0, gap = 0;
    int stopped = 0, wrongRows = 0, failed = 0;
    for (auto _ : state) {
        freshTable();
        LoopWatch watch;
        Seller seller;
        ServerWrite write(int(state.range(0)));
        BenchSupport::waitIdle([] { return WriteTurn::backgroundHolds() > 0; }, 30000);
        BenchSupport::waitIdle([] { return false; }, 300);
        seller.saveNow();
        seller.stop();
        write.waitForAnswer();
        gap = std::max(gap, watch.longestMs);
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
    state.counters["longest_gap_ms"] = gap;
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
            // A write answered as stopped, or with rows missing, is a failure: no ratio is a goal met.
            if (through) {
                const int rounds = int(through->counter("rounds"));
                out << "saves every " << kSaveEveryMs << " ms through a server write of " << kServerRows
                    << " rows and the " << kSavesAfterMs << " ms after it (" << through->counter("saves")
                    << " saves, " << through->counter("saves_failed") << " failed):\n"
                    << "  the write: done whole " << through->counter("writes_done") << " of " << rounds
                    << " rounds, stopped " << through->counter("writes_stopped");
                if (through->counter("writes_stopped") > 0)
                    out << " (FAILURE: " << lastWhy.toStdString() << ")";
                out << ", rows neither whole nor none " << through->counter("writes_wrong_rows")
                    << "; fewest rows in the store after a round " << through->counter("fewest_rows")
                    << " of " << kServerRows << "; answered at most " << through->counter("answers_at_most")
                    << " time(s) a round; answered after at most " << through->counter("write_answered_ms")
                    << " ms against " << aloneMs << " ms alone ("
                    << ratio(through->counter("write_answered_ms")) << ")\n"
                    << "  the saves: longest until in the store " << through->counter("longest_save_ms")
                    << " ms (setting " << through->counter("longest_setting_ms") << ", keystroke "
                    << through->counter("longest_keystroke_ms") << ", made after the answer "
                    << through->counter("longest_after_answer_ms") << ") beside the write's own " << aloneMs
                    << " ms; median " << through->counter("median_save_ms") << " ms (idle "
                    << idle->counter("longest_ms") << " / " << idle->counter("median_ms") << " ms)\n"
                    << "  the window's loop went at most " << through->counter("longest_gap_ms")
                    << " ms without a turn (goal 16 ms); a plain sleeping loop beside it "
                    << through->counter("sleeping_loop_gap_ms") << " ms\n";
            }
            if (one)
                out << "one save 0.3 s into the same write: in the store after "
                    << one->counter("longest_save_ms") << " ms; the write answered after "
                    << one->counter("write_answered_ms") << " ms ("
                    << ratio(one->counter("write_answered_ms")) << " alone), stopped "
                    << one->counter("writes_stopped")
                    << (one->counter("writes_stopped") > 0 ? " (FAILURE)" : "")
                    << ", rows neither whole nor none " << one->counter("writes_wrong_rows")
                    << "; the window's loop went at most " << one->counter("longest_gap_ms")
                    << " ms without a turn; saves failed: " << one->counter("saves_failed") << "\n";
        });
}
