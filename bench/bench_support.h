#pragma once
// What several benchmarks share: their main() (a private data directory, the application object,
// the summary printed after the runs), a form record around a definition, the product table that
// data-sourced tables read, and counts of the store's commits and of what reaches the disk.
#include "bench_main.h"
#include "records/form.h"
#include "store/sqlite_db.h"
#include "store/store_writer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace BenchSupport {

inline Form formOf(qint64 id, qint64 serverId, const QString& name, const QString& xml) {
    Form f;
    f._id = id;
    f.serverId = serverId;
    f.formVersion = 1;
    f.formName = name;
    f.formXML = xml;
    f.originalFormId = serverId;
    return f;
}

// The table a data-sourced table's rows come from: code, name and price of `rows` products.
inline void createProducts(sql::Database& db, int rows) {
    db.exec(QStringLiteral("CREATE TABLE ds_products (code TEXT, name TEXT, price TEXT)"));
    db.transaction([&] {
        for (int i = 0; i < rows; ++i)
            db.execute(QStringLiteral("INSERT INTO ds_products VALUES (?, ?, ?)"),
                       {QStringLiteral("P%1").arg(i, 4, 10, QLatin1Char('0')),
                        QStringLiteral("Producto %1").arg(i), QString::number(i * 1.5)});
    });
}

// The row definition of a table over ds_products: a data-source field and a calculated one.
inline QString productTableXml() {
    return QStringLiteral(
        "<field type=\"tableField\" internalName=\"lines\"><id>lines</id><label>Lineas</label>"
        "<sql>SELECT code, name, price FROM ds_products ORDER BY code</sql><fields>"
        "<field type=\"dataSourceField\" "
        "internalName=\"prod\"><id>prod</id><externalSource>2</externalSource>"
        "<queryValue>code</queryValue><queryText>name</queryText></field>"
        "<field type=\"calculatedField\" internalName=\"desc\"><id>desc</id><formula>[prod.value] || ' - ' "
        "|| "
        "[prod.text]</formula></field>"
        "</fields></field>");
}

// Counts the commits of one connection while it lives.
// A plain thread that sleeps a millisecond at a time: the longest it went between two wake-ups is
// what the machine alone does to a loop, the reference of the window's pauses in the same run.
class SleepingLoop {
public:
    SleepingLoop()
        : _thread([this] {
              auto last = std::chrono::steady_clock::now();
              while (!_stop.load()) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  const auto now = std::chrono::steady_clock::now();
                  const double gap = std::chrono::duration<double, std::milli>(now - last).count();
                  if (gap > _longestMs.load())
                      _longestMs = gap;
                  last = now;
              }
          }) {}
    ~SleepingLoop() { stop(); }
    SleepingLoop(const SleepingLoop&) = delete;
    SleepingLoop& operator=(const SleepingLoop&) = delete;
    // Stops the thread; the longest gap it saw, in milliseconds.
    double stop() {
        if (_thread.joinable()) {
            _stop = true;
            _thread.join();
        }
        return _longestMs.load();
    }

private:
    std::atomic<bool> _stop{false};
    std::atomic<double> _longestMs{0};
    std::thread _thread;
};

class CommitCounter {
public:
    explicit CommitCounter(sqlite3* db) : _db(db) { sqlite3_commit_hook(db, &CommitCounter::count, this); }
    ~CommitCounter() { sqlite3_commit_hook(_db, nullptr, nullptr); }
    CommitCounter(const CommitCounter&) = delete;
    CommitCounter& operator=(const CommitCounter&) = delete;
    int commits() const { return _commits; }

private:
    static int count(void* self) {
        ++static_cast<CommitCounter*>(self)->_commits;
        return 0;
    }
    sqlite3* _db;
    int _commits = 0;
};

// What every connection of the process hands to the disk: bytes written, writes and syncs,
// counted by a VFS around the default one, which can also make each sync slower. install() makes it the
// default; call it before any database opens.
class DiskCounter {
public:
    struct Totals {
        long long bytes = 0;
        long long writes = 0;
        long long syncs = 0;
    };
    static Totals totals() { return {_bytes.load(), _writes.load(), _syncs.load()}; }
    // A slow disk: every sync takes this much longer (a phone's flash, a busy laptop disk).
    static void setSyncDelay(std::chrono::microseconds delay) { _syncDelayUs = delay.count(); }

    static void install() {
        static bool installed = false;
        if (installed)
            return;
        installed = true;
        static sqlite3_vfs vfs;
        _inner = sqlite3_vfs_find(nullptr);
        vfs = *_inner;
        vfs.szOsFile = int(sizeof(File)) + _inner->szOsFile;
        vfs.zName = "bench-disk-counter";
        vfs.pAppData = nullptr;
        vfs.xOpen = &DiskCounter::open;
        sqlite3_vfs_register(&vfs, 1);
    }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* inner() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };
    static sqlite3_file* in(sqlite3_file* f) { return reinterpret_cast<File*>(f)->inner(); }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
        auto* file = reinterpret_cast<File*>(f);
        std::memset(file, 0, sizeof(File));
        const int rc = _inner->xOpen(_inner, name, file->inner(), flags, outFlags);
        // Past a failed open SQLite calls xClose only when pMethods is set: leave it unset then.
        if (rc == SQLITE_OK && file->inner()->pMethods)
            file->base.pMethods = methods(file->inner()->pMethods->iVersion);
        return rc;
    }

    static const sqlite3_io_methods* methods(int version) {
        static sqlite3_io_methods m[4];
        sqlite3_io_methods& io = m[version < 0 || version > 3 ? 1 : version];
        io = {
            version,
            [](sqlite3_file* f) { return in(f)->pMethods->xClose(in(f)); },
            [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
                return in(f)->pMethods->xRead(in(f), b, n, o);
            },
            [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
                _bytes += n;
                ++_writes;
                return in(f)->pMethods->xWrite(in(f), b, n, o);
            },
            [](sqlite3_file* f, sqlite3_int64 size) { return in(f)->pMethods->xTruncate(in(f), size); },
            [](sqlite3_file* f, int flags) {
                ++_syncs;
                if (const long long delay = _syncDelayUs.load())
                    std::this_thread::sleep_for(std::chrono::microseconds(delay));
                return in(f)->pMethods->xSync(in(f), flags);
            },
            [](sqlite3_file* f, sqlite3_int64* size) { return in(f)->pMethods->xFileSize(in(f), size); },
            [](sqlite3_file* f, int l) { return in(f)->pMethods->xLock(in(f), l); },
            [](sqlite3_file* f, int l) { return in(f)->pMethods->xUnlock(in(f), l); },
            [](sqlite3_file* f, int* out) { return in(f)->pMethods->xCheckReservedLock(in(f), out); },
            [](sqlite3_file* f, int op, void* arg) { return in(f)->pMethods->xFileControl(in(f), op, arg); },
            [](sqlite3_file* f) { return in(f)->pMethods->xSectorSize(in(f)); },
            [](sqlite3_file* f) { return in(f)->pMethods->xDeviceCharacteristics(in(f)); },
            [](sqlite3_file* f, int pg, int sz, int ext, void volatile** p) {
                return in(f)->pMethods->xShmMap(in(f), pg, sz, ext, p);
            },
            [](sqlite3_file* f, int o, int n, int flags) {
                return in(f)->pMethods->xShmLock(in(f), o, n, flags);
            },
            [](sqlite3_file* f) { in(f)->pMethods->xShmBarrier(in(f)); },
            [](sqlite3_file* f, int del) { return in(f)->pMethods->xShmUnmap(in(f), del); },
            [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
                return in(f)->pMethods->xFetch(in(f), o, n, p);
            },
            [](sqlite3_file* f, sqlite3_int64 o, void* p) { return in(f)->pMethods->xUnfetch(in(f), o, p); },
        };
        if (version < 2)
            io.xShmMap = nullptr, io.xShmLock = nullptr, io.xShmBarrier = nullptr, io.xShmUnmap = nullptr;
        if (version < 3)
            io.xFetch = nullptr, io.xUnfetch = nullptr;
        return &io;
    }

    static inline sqlite3_vfs* _inner = nullptr;
    static inline std::atomic<long long> _bytes{0};
    static inline std::atomic<long long> _writes{0};
    static inline std::atomic<long long> _syncs{0};
    static inline std::atomic<long long> _syncDelayUs{0};
};

// Commits, bytes written and syncs between its start and report(), as counters of the
// benchmark's state: per iteration after the loop, or as totals (report inside the loop, where
// the iterations are not counted yet).
class WorkCounters {
public:
    explicit WorkCounters(sqlite3* db)
        : _commits(db), _writerCommits(StoreWriter::commits()), _start(DiskCounter::totals()) {}
    // Commits of the given connection and of the store's writer.
    template <class State> void report(State& state, bool perIteration = true) const {
        const DiskCounter::Totals now = DiskCounter::totals();
        const double n = perIteration ? double(state.iterations()) : 1.0;
        const long long writer = StoreWriter::commits() - _writerCommits;
        state.counters["commits"] = double(_commits.commits() + writer) / n;
        state.counters["KiB written"] = double(now.bytes - _start.bytes) / 1024.0 / n;
        state.counters["syncs"] = double(now.syncs - _start.syncs) / n;
    }

private:
    CommitCounter _commits;
    long long _writerCommits;
    DiskCounter::Totals _start;
};

// What a process's runs measured, by benchmark (its function name and arguments): the real time of
// one iteration averaged over repetitions, and each counter's largest value.
class Results {
public:
    struct Measured {
        double seconds = 0;
        int runs = 0;
        std::map<std::string, double> counters;
        double ms() const { return seconds * 1000.0; }
        double counter(const std::string& name) const {
            const auto it = counters.find(name);
            return it == counters.end() ? 0 : it->second;
        }
    };
    // Nothing when the benchmark did not run or failed.
    const Measured* find(const std::string& function, const std::string& args = {}) const {
        const auto it = _runs.find({function, args});
        return it == _runs.end() ? nullptr : &it->second;
    }
    const std::map<std::pair<std::string, std::string>, Measured>& all() const { return _runs; }

    void add(const benchmark::BenchmarkReporter::Run& r) {
        if (r.run_type != benchmark::BenchmarkReporter::Run::RT_Iteration || r.error_occurred ||
            r.iterations == 0)
            return;
        Measured& m = _runs[{r.run_name.function_name, r.run_name.args}];
        const double seconds = r.real_accumulated_time / double(r.iterations);
        m.seconds = (m.seconds * m.runs + seconds) / (m.runs + 1);
        m.runs += 1;
        for (const auto& [name, counter] : r.counters) {
            const auto it = m.counters.find(name);
            if (it == m.counters.end() || counter.value > it->second)
                m.counters[name] = counter.value;
        }
    }

private:
    std::map<std::pair<std::string, std::string>, Measured> _runs;
};

// The console output, then a summary of the goals and ratios written from all the runs.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    using Summary = std::function<void(std::ostream&, const Results&)>;
    explicit SummaryReporter(Summary summary) : _summary(std::move(summary)) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            _results.add(r);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (_summary)
            _summary(GetOutputStream(), _results);
    }

private:
    Summary _summary;
    Results _results;
};

// Waits on the event loop, without spinning, until the condition holds (looked at every `lookMs`)
// or the time runs out; returns the condition. A loop that spins (processEvents with a time, which
// returns at once when nothing is pending) takes a core from the work it waits for.
inline bool waitIdle(const std::function<bool()>& condition, int timeoutMs, int lookMs = 20) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(lookMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The main() of a benchmark: the store in a private data directory, the disk counter installed,
// the application (widgets on the offscreen platform unless another is asked for), `prepare`
// before any timing, the runs with their summary, then `finish`.
template <class App = QCoreApplication>
int run(int argc, char** argv, const std::function<void()>& prepare, SummaryReporter::Summary summary = {},
        const std::function<void()>& finish = {}) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/pelmo-bench-XXXXXX"));
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    if constexpr (std::is_base_of_v<QApplication, App>) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    DiskCounter::install();
    App app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Pelmo"));
    benchmark::Initialize(&argc, argv);
    if (prepare)
        prepare();
    SummaryReporter reporter(std::move(summary));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (finish)
        finish();
    return 0;
}

} // namespace BenchSupport
