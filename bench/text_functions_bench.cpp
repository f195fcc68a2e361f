// The program's own like(), glob() and printf() against SQLite's built-ins on the same table scan:
// 10,000 rows of one table in one file, each query stepped through on a connection where SQL from
// outside runs (the program's functions registered) and on a plain SQLite connection (SQLite's
// own). Both give the same answer, checked before the runs; the ratio of the two times is what
// counts.
// Then prefix patterns on indexed columns of 200,000 rows: the program's own connection (which
// keeps SQLite's LIKE and GLOB, and so their use of the index) against a plain SQLite connection,
// and the connection for SQL from outside beside them (its linear functions scan).
#include "bench_support.h"
#include "store/linear_functions.h"
#include "store/sqlite_db.h"

#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>

#include <random>

namespace {
// Each query gives one row with one column, which is all that answer() compares. Summing the
// lengths makes printf() build its text for each row while the result stays a single number. A
// query's position here is also its benchmark argument.
const char* const kQueries[] = {
    "SELECT count(*) FROM t WHERE v LIKE '%9_9%'",
    "SELECT count(*) FROM t WHERE v LIKE '%99%'",
    "SELECT count(*) FROM t WHERE v LIKE 'item-1%'",
    "SELECT count(*) FROM t WHERE v GLOB '*9?9*'",
    "SELECT count(*) FROM t WHERE v GLOB '*[0-4]9*'",
    "SELECT sum(length(printf('%s-%05d-%.2f', v, n, x))) FROM t",
    "SELECT sum(length(printf('%d: %s', n, v))) FROM t",
};

// SQLite turns a prefix pattern into an index range only when the collation fits: LIKE ignores
// case by default and needs NOCASE, GLOB respects case and needs BINARY. Hence two columns with
// the same text. Both queries count 11,111 rows: i = 12, 120 to 129, 1200 to 1299, 12000 to 12999
// and 120000 to 129999.
const char* const kPrefixQueries[] = {
    "SELECT count(*) FROM p WHERE v LIKE 'item-12%'",
    "SELECT count(*) FROM p WHERE w GLOB 'item-12*'",
};

QString path;
std::unique_ptr<sql::Database> ours; // where SQL from outside runs
std::unique_ptr<sql::Database> own;  // the program's own queries
sqlite3* theirs = nullptr;

// Gives the first column of the first row as text, or the connection's error message when no row
// comes. A failed prepare leaves st null, and stepping that gives no SQLITE_ROW, so it ends in the
// message too.
QString answer(sqlite3* db, const char* query) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, query, -1, &st, nullptr);
    // The column's text belongs to the statement, so it is copied into a QString before
    // sqlite3_finalize() frees it.
    QString out = sqlite3_step(st) == SQLITE_ROW
                      ? QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)))
                      : QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(st);
    return out;
}

void prepare() {
    // The process id keeps two runs at the same time out of each other's file.
    path = QDir::temp().filePath(
        QStringLiteral("pelmo-text-bench-%1.db").arg(QCoreApplication::applicationPid()));
    QFile::remove(path);
    ours = std::make_unique<sql::Database>(path);
    // SQLite registers functions per connection, so the two connections opened below keep the
    // built-in ones.
    sql::registerLinearPatterns(ours->handle());
    ours->exec(QStringLiteral("CREATE TABLE t (v TEXT, n INTEGER, x REAL)"));
    // The fixed seed gives the same random numbers, and so comparable tables, on each run.
    std::mt19937 rng(7);
    ours->transaction([&] {
        // Here 'item-1%' matches i = 1, 10 to 19, 100 to 199 and 1000 to 1999, which is 1,111 of
        // the 10,000 rows.
        for (int i = 0; i < 10000; ++i)
            ours->execute(
                QStringLiteral("INSERT INTO t VALUES (?, ?, ?)"),
                {QStringLiteral("item-%1-%2 Producto %3").arg(i).arg(rng() % 100000).arg(rng() % 997),
                 qint64(rng() % 100000), double(rng() % 1000000) / 100.0});
    });
    ours->exec(QStringLiteral("CREATE TABLE p (v TEXT COLLATE NOCASE, w TEXT)"));
    ours->transaction([&] {
        for (int i = 0; i < 200000; ++i)
            ours->execute(QStringLiteral("INSERT INTO p VALUES (?1, ?1)"),
                          {QStringLiteral("item-%1-%2").arg(i).arg(rng() % 100000)});
    });
    // The indexes are built once over the finished rows instead of being kept up to date through
    // 200,000 inserts.
    ours->exec(QStringLiteral("CREATE INDEX p_v ON p (v)"));
    ours->exec(QStringLiteral("CREATE INDEX p_w ON p (w)"));
    own = std::make_unique<sql::Database>(path);
    // Without SQLITE_OPEN_CREATE the file must already exist, so this comes after the tables are
    // written.
    sqlite3_open_v2(path.toUtf8().constData(), &theirs, SQLITE_OPEN_READWRITE, nullptr);
    // A difference ends the program here, before anything is timed: a ratio between two different
    // answers would mean nothing.
    for (const char* q : kQueries) {
        const QString mine = answer(ours->handle(), q);
        const QString builtin = answer(theirs, q);
        if (mine != builtin)
            qFatal("%s: %s where SQLite gives %s", q, qPrintable(mine), qPrintable(builtin));
    }
    for (const char* q : kPrefixQueries) {
        const QString builtin = answer(theirs, q);
        if (answer(own->handle(), q) != builtin || answer(ours->handle(), q) != builtin)
            qFatal("%s: not what SQLite gives (%s)", q, qPrintable(builtin));
    }
}

void scan(benchmark::State& state, sqlite3* db, const char* query) {
    sqlite3_stmt* st = nullptr;
    // Prepared once, outside the timed loop, so the times cover stepping and resetting but not
    // parsing or planning.
    sqlite3_prepare_v2(db, query, -1, &st, nullptr);
    for (auto _ : state) {
        while (sqlite3_step(st) == SQLITE_ROW)
            benchmark::DoNotOptimize(sqlite3_column_int64(st, 0));
        // Rewinds the statement so that the next iteration runs the whole query again.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    state.SetLabel(query);
}

void BM_Ours(benchmark::State& state) {
    scan(state, ours->handle(), kQueries[state.range(0)]);
}
void BM_Sqlite(benchmark::State& state) {
    scan(state, theirs, kQueries[state.range(0)]);
}
void BM_OwnPrefix(benchmark::State& state) {
    scan(state, own->handle(), kPrefixQueries[state.range(0)]);
}
void BM_SqlitePrefix(benchmark::State& state) {
    scan(state, theirs, kPrefixQueries[state.range(0)]);
}
void BM_OutsidePrefix(benchmark::State& state) {
    scan(state, ours->handle(), kPrefixQueries[state.range(0)]);
}
} // namespace

// DenseRange includes both ends: seven queries give the arguments 0 to 6, each an index into
// kQueries.
BENCHMARK(BM_Ours)->DenseRange(0, std::size(kQueries) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite)->DenseRange(0, std::size(kQueries) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OwnPrefix)->DenseRange(0, std::size(kPrefixQueries) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePrefix)->DenseRange(0, std::size(kPrefixQueries) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutsidePrefix)->DenseRange(0, std::size(kPrefixQueries) - 1)->Unit(benchmark::kMillisecond);

int benchMain(int argc, char** argv) {
    return BenchSupport::run(
        argc, argv, prepare,
        [](std::ostream& out, const BenchSupport::Results& results) {
            for (size_t i = 0; i < std::size(kQueries); ++i) {
                // The argument's decimal text is the key, so "3" finds the run of kQueries[3]. A
                // run that is not found gives null and its line is left out. A ratio of 1.5 means
                // 6 ms against SQLite's 4 ms.
                const auto* mine = results.find("BM_Ours", std::to_string(i));
                const auto* builtin = results.find("BM_Sqlite", std::to_string(i));
                if (mine && builtin)
                    out << kQueries[i] << ": " << mine->ms() << " ms against SQLite's " << builtin->ms()
                        << " ms, ratio " << mine->ms() / builtin->ms() << "\n";
            }
            for (size_t i = 0; i < std::size(kPrefixQueries); ++i) {
                const auto* mine = results.find("BM_OwnPrefix", std::to_string(i));
                const auto* builtin = results.find("BM_SqlitePrefix", std::to_string(i));
                const auto* outside = results.find("BM_OutsidePrefix", std::to_string(i));
                if (mine && builtin && outside)
                    out << kPrefixQueries[i] << " (indexed): the program's own connection " << mine->ms()
                        << " ms against SQLite's " << builtin->ms() << " ms, ratio "
                        << mine->ms() / builtin->ms() << "; where SQL from outside runs " << outside->ms()
                        << " ms\n";
            }
        },
        [] {
            // All three connections are closed before the database and SQLite's side files are
            // deleted, since an open connection may still be using them.
            sqlite3_close(theirs);
            own.reset();
            ours.reset();
            for (const char* suffix : {"", "-wal", "-shm", "-journal"})
                QFile::remove(path + QLatin1String(suffix));
        });
}
