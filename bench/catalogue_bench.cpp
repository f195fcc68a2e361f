// Product catalogues of 300,000 and 1,000,000 records through the whole download path (an HTTP
// body served on loopback, the envelope read, base64, gunzip, the split, the staged inserts, the
// swap) and the clean-up after it (the old table dropped, free pages past one catalogue's given
// back, the log copied back), next to the raw reference: gunzip, split and prepared inserts of the
// same rows in one transaction, on the same "Pelmo.db", deleting without overwriting as the
// download does, then the log copied back and cut. Both replace a table that holds the same
// catalogue already (the rows deleted are as many as those written). Reported: the whole time,
// clean-up included, as a ratio to the raw reference (goal 1.3 at most), the longest hold of the
// store's lock, the longest the window's event loop went without a turn meanwhile, and the peak
// heap the run adds, also as a ratio to the decompressed text (goal: under 100 MiB for 1,000,000
// products, flat in the record count). Rounds of the two alternate; the summary takes the median
// of each side, with the syncs and bytes each hands to the disk. Five downloads in a row: the
// file's size after each against what the catalogue takes (goal: twice at most).
#include "bench_support.h"
#include "core/string_helper.h"
#include "net/soap_call.h"
#include "records/catalogue_download.h"
#include "records/product.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/write_turn.h"
#include "support/alloc_meter.h"
#include "support/test_util.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double MiB = 1024.0 * 1024.0;
constexpr int kWidth = 18;

struct Payload {
    QByteArray body; // the HTTP body: the envelope holding the base64 payload
    QByteArray gzip; // the gzip member alone, for the raw reference
    qint64 textBytes = 0;
};

std::string productText(int count) {
    static const char* const categories[] = {"Bebidas", "Lácteos", "Aseo personal", "Snacks", "Panadería"};
    static const char* const units[] = {"UND", "CAJA x 12", "PAQ x 6", "KG"};
    std::string text;
    text.reserve(size_t(count) * 170);
    auto field = [&text](const std::string& f) {
        text += f;
        text += "!~]";
    };
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(100000 + i);
        field(n);
        field("PRD-" + n);
        field(std::string("Producto de prueba número ") + n + " presentación familiar");
        field(categories[i % 5]);
        field(i % 2 ? "Terminado" : "Materia prima");
        field("Grupo " + std::to_string(i % 40));
        field(units[i % 4]);
        field("Línea " + std::to_string(i % 12));
        field(i % 3 ? "19.0" : "5.0");
        field(std::to_string(i % 2));
        field(i % 7 ? "0" : "1");
        field(i % 7 ? "" : std::to_string(3000 + i % 9));
        field(std::to_string(i / 3));
        field(std::to_string(200 + i % 25));
        field("0.0");
        field("1.5");
        field("0");
        field("2.25");
    }
    return text;
}

const Payload& payload(int count) {
    static std::map<int, std::unique_ptr<Payload>> cache;
    auto& slot = cache[count];
    if (!slot) {
        slot = std::make_unique<Payload>();
        QByteArray text = QByteArray::fromStdString(productText(count));
        slot->textBytes = text.size();
        slot->gzip = StringHelper::gzip(text);
        text = QByteArray();
        const quint32 n = quint32(slot->textBytes);
        QByteArray framed;
        framed.append(char(n & 0xFF))
            .append(char((n >> 8) & 0xFF))
            .append(char((n >> 16) & 0xFF))
            .append(char(n >> 24));
        framed.append(slot->gzip);
        slot->body =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
            "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><GetProductsResponse "
            "xmlns=\"urn:bench\"><GetProductsResult><Success>true</Success><Details /><Objects>" +
            framed.toBase64() +
            "</Objects></GetProductsResult></GetProductsResponse></soap:Body></soap:Envelope>";
    }
    return *slot;
}

// Serves one body to every POST, in slices as the socket drains, so the server side never holds
// a second copy of it.
class BodyServer {
public:
    BodyServer() {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = _server.nextPendingConnection())
                serve(s);
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(_server.serverPort()); }
    const QByteArray* body = nullptr;

private:
    void serve(QTcpSocket* s) {
        auto request = std::make_shared<QByteArray>();
        auto sent = std::make_shared<qsizetype>(-1);
        auto pump = [this, s, sent] {
            constexpr qsizetype slice = 256 * 1024;
            while (*sent >= 0 && *sent < body->size() && s->bytesToWrite() < slice) {
                const qsizetype n = qMin(slice, body->size() - *sent);
                s->write(body->constData() + *sent, n);
                *sent += n;
            }
            if (*sent == body->size()) {
                *sent = body->size() + 1;
                s->disconnectFromHost();
            }
        };
        QObject::connect(s, &QTcpSocket::bytesWritten, s, pump);
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, request, sent, pump] {
            request->append(s->readAll());
            const qsizetype end = request->indexOf("\r\n\r\n");
            if (end < 0 || *sent >= 0)
                return;
            const qsizetype at = request->toLower().indexOf("content-length:");
            const qsizetype length =
                at < 0 ? 0
                       : request->mid(at + 15, request->indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            if (request->size() < end + 4 + length)
                return;
            s->write("HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: "
                     "close\r\nContent-Length: " +
                     QByteArray::number(body->size()) + "\r\n\r\n");
            *sent = 0;
            pump();
        });
    }
    QTcpServer _server;
};

BodyServer& server() {
    static BodyServer s;
    return s;
}

sql::Database& db() {
    return *runTask(DatabaseHandler::database());
}

qint64 productCount() {
    return db().query(QStringLiteral("SELECT COUNT(*) FROM products")).first().at(0).toLongLong();
}

// Seconds, syncs and bytes of every round, by benchmark and size; the window's longest pause.
struct Round {
    double seconds = 0; // the whole job, clean-up included
    long long syncs = 0;
    long long bytes = 0;
    // Of which the clean-up after the download: its old rows removed and their pages given back.
    double tidySeconds = 0;
    long long tidySyncs = 0;
    long long tidyBytes = 0;
    double longestGapMs = 0;
    // The longest any writer off the window's thread held the store's lock (the old table's drop
    // included).
    double longestHoldMs = 0;
};
std::map<std::pair<std::string, int>, std::vector<Round>> rounds;

// Counts the round from its start to the end of the clean-up that follows it, while a 1 ms timer
// watches the window's event loop.
struct RoundMeter {
    std::string name;
    int count;
    BenchSupport::DiskCounter::Totals before = BenchSupport::DiskCounter::totals();
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastTurn = start;
    double longestGap = 0;
    QTimer loop;
    RoundMeter(std::string n, int c) : name(std::move(n)), count(c) {
        WriteTurn::resetLongestHold();
        loop.setInterval(1);
        QObject::connect(&loop, &QTimer::timeout, [this] {
            const auto now = std::chrono::steady_clock::now();
            longestGap =
                std::max(longestGap, std::chrono::duration<double, std::milli>(now - lastTurn).count());
            lastTurn = now;
        });
        loop.start();
    }
    void done() {
        const auto after = BenchSupport::DiskCounter::totals();
        const auto downloaded = std::chrono::steady_clock::now();
        runTask(catalogue::tidied());
        const auto tidied = BenchSupport::DiskCounter::totals();
        const auto end = std::chrono::steady_clock::now();
        loop.stop();
        Round r;
        r.seconds = std::chrono::duration<double>(end - start).count();
        r.syncs = tidied.syncs - before.syncs;
        r.bytes = tidied.bytes - before.bytes;
        r.tidySeconds = std::chrono::duration<double>(end - downloaded).count();
        r.tidySyncs = tidied.syncs - after.syncs;
        r.tidyBytes = tidied.bytes - after.bytes;
        r.longestGapMs = longestGap;
        r.longestHoldMs = double(WriteTurn::longestHoldNs()) / 1e6;
        rounds[{name, count}].push_back(r);
    }
};

Round median(std::vector<Round> v) {
    std::sort(v.begin(), v.end(), [](const Round& a, const Round& b) { return a.seconds < b.seconds; });
    return v.empty() ? Round{} : v[v.size() / 2];
}

void report(benchmark::State& state, int count, int64_t peakAdded) {
    const Payload& p = payload(count);
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["records/s"] =
        benchmark::Counter(double(state.iterations()) * count, benchmark::Counter::kIsRate);
    state.counters["peak_MiB"] = double(peakAdded) / MiB;
    state.counters["peak/text"] = double(peakAdded) / double(p.textBytes);
    state.counters["text_MiB"] = double(p.textBytes) / MiB;
}

void reportGap(benchmark::State& state, const std::string& name, int count) {
    double longest = 0;
    for (const Round& r : rounds[{name, count}])
        longest = std::max(longest, r.longestGapMs);
    state.counters["longest_loop_gap_ms"] = longest;
}

// Like for like: before the timing the table holds the catalogue of this size, as when the
// seller downloads it again; every iteration then replaces `count` rows with `count` rows.
void holdCatalogue(int count) {
    server().body = &payload(count).body;
    if (productCount() != count)
        runTask(catalogue::download(Product::catalogue(), QStringLiteral("bench")));
    runTask(catalogue::tidied());
}

void BM_CatalogueDownload(benchmark::State& state) {
    const int count = int(state.range(0));
    holdCatalogue(count);
    int64_t peak = 0;
    for (auto _ : state) {
        AllocMeter::resetPeak();
        const int64_t start = AllocMeter::held();
        RoundMeter meter("download", count);
        const catalogue::WriteStats stats =
            runTask(catalogue::download(Product::catalogue(), QStringLiteral("bench")));
        meter.done();
        peak = std::max<int64_t>(peak, AllocMeter::peak() - start);
        if (stats.written != count)
            state.SkipWithError("not every record was written");
    }
    if (productCount() != count)
        state.SkipWithError("table does not hold the catalogue");
    report(state, count, peak);
    reportGap(state, "download", count);
}

// The reference: inflate in pieces, split on the separator, bind and step, one transaction.
void BM_RawReference(benchmark::State& state) {
    const int count = int(state.range(0));
    holdCatalogue(count);
    const Payload& p = payload(count);
    sqlite3* h = db().handle();
    auto exec = [&](const char* s) { sqlite3_exec(h, s, nullptr, nullptr, nullptr); };
    int64_t peak = 0;
    for (auto _ : state) {
        AllocMeter::resetPeak();
        const int64_t start = AllocMeter::held();
        RoundMeter meter("reference", count);
        // Deletes as the download's connection does: without overwriting.
        exec("PRAGMA secure_delete=FAST");
        exec("BEGIN IMMEDIATE");
        exec("DELETE FROM products");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(
            h,
            "INSERT OR REPLACE INTO products (_id, serverId, Code, Name, ProductCategoryName, "
            "ProductTypeName, "
            "ProductGroupName, ProductUnitName, ProductLineName, tax, MustBeCheckedInExhibition, "
            "IsProductOfTheCompetition, CompetitionCompanyId, SimilId, productCategoryId, tax1, tax2, tax3, "
            "tax4) "
            "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
            -1, &st, nullptr);
        z_stream zs{};
        inflateInit2(&zs, 15 + 16);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p.gzip.constData()));
        zs.avail_in = uInt(p.gzip.size());
        std::vector<char> buf;
        std::vector<std::pair<size_t, size_t>> fields;
        size_t scan = 0, item = 0;
        qint64 key = 1;
        auto bindRecord = [&](const char* base) {
            sqlite3_bind_int64(st, 1, key++);
            for (int f = 0; f < kWidth; ++f) {
                const char* s = base + fields[size_t(f)].first;
                const size_t n = fields[size_t(f)].second - fields[size_t(f)].first;
                const int col = f + 2;
                const bool integer = f == 0 || (f >= 9 && f <= 13);
                const bool real = f == 8 || f >= 14;
                if (integer) {
                    qint64 v = 0;
                    if (n && std::from_chars(s, s + n, v).ec == std::errc())
                        sqlite3_bind_int64(st, col, v);
                    else if (f == 9 || f == 10)
                        sqlite3_bind_int64(st, col, 0);
                    else
                        sqlite3_bind_null(st, col);
                } else if (real) {
                    double v = 0;
                    std::from_chars(s, s + n, v);
                    sqlite3_bind_double(st, col, v);
                } else {
                    sqlite3_bind_text(st, col, n ? s : "", int(n), SQLITE_STATIC);
                }
            }
            sqlite3_step(st);
            sqlite3_reset(st);
        };
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            const size_t have = buf.size();
            buf.resize(have + 65536);
            zs.next_out = reinterpret_cast<Bytef*>(buf.data() + have);
            zs.avail_out = 65536;
            rc = inflate(&zs, Z_NO_FLUSH);
            buf.resize(buf.size() - zs.avail_out);
            const char* base = buf.data();
            size_t recordStart = fields.empty() ? item : fields.front().first;
            for (; scan + 2 < buf.size(); ++scan) {
                if (base[scan] == '!' && base[scan + 1] == '~' && base[scan + 2] == ']') {
                    fields.emplace_back(item, scan);
                    item = scan + 3;
                    scan += 2;
                    if (fields.size() == kWidth) {
                        bindRecord(base);
                        fields.clear();
                        recordStart = item;
                    }
                }
            }
            buf.erase(buf.begin(), buf.begin() + std::ptrdiff_t(recordStart));
            for (auto& f : fields) {
                f.first -= recordStart;
                f.second -= recordStart;
            }
            item -= recordStart;
            scan -= recordStart;
        }
        inflateEnd(&zs);
        sqlite3_finalize(st);
        exec("COMMIT");
        exec("PRAGMA secure_delete=ON");
        exec("PRAGMA wal_checkpoint(TRUNCATE)");
        meter.done();
        peak = std::max<int64_t>(peak, AllocMeter::peak() - start);
    }
    if (productCount() != count)
        state.SkipWithError("table does not hold the rows");
    report(state, count, peak);
}

// While 1,000,000 products download, the window writes a setting on the main connection every
// 50 ms and hands the field-state writer a job every 50 ms: how long each waits (from its tick to
// its commit), whether any fails, and the longest the window's event loop went without a turn.
// The references are the same write with nothing else running (BM_MainWriteIdle's figure is
// printed beside it; a frame is 16 ms) and, with 0 products, the same writes for a while with no
// download beside them: under a load of other programs, what the machine alone makes them wait.
void BM_WritesDuringDownload(benchmark::State& state) {
    const int count = int(state.range(0));
    if (count > 0)
        holdCatalogue(count);
    for (auto _ : state) {
        double longestMain = 0, longestJob = 0, longestGap = 0;
        int mainWrites = 0, jobs = 0, failures = 0;
        std::exception_ptr error;
        bool done = false;
        auto download = [](int count) -> QCoro::Task<> {
            if (count > 0)
                co_await catalogue::download(Product::catalogue(), QStringLiteral("bench"));
            else
                co_await QCoro::sleepFor(std::chrono::seconds(8));
        }(count);
        auto run = detail::captureOutcome(std::move(download), error, done);
        using Clock = std::chrono::steady_clock;
        auto lastTurn = Clock::now();
        QTimer loop, writes;
        loop.setInterval(1);
        QObject::connect(&loop, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            longestGap =
                std::max(longestGap, std::chrono::duration<double, std::milli>(now - lastTurn).count());
            lastTurn = now;
        });
        int n = 0;
        QObject::connect(&writes, &QTimer::timeout, [&] {
            const auto tick = Clock::now();
            ++n;
            [](int n, Clock::time_point tick, double* longest, int* writes, int* failures) -> QCoro::Task<> {
                try {
                    sql::Database* db = co_await DatabaseHandler::database();
                    db->execute(QStringLiteral(
                                    "INSERT OR REPLACE INTO app_settings (key, value) VALUES ('probe', ?)"),
                                {n});
                    ++*writes;
                } catch (...) {
                    ++*failures;
                }
                *longest = std::max(*longest,
                                    std::chrono::duration<double, std::milli>(Clock::now() - tick).count());
            }(n, tick, &longestMain, &mainWrites, &failures);
            [](int n, Clock::time_point tick, double* longest, int* jobs, int* failures) -> QCoro::Task<> {
                try {
                    co_await StoreWriter::run([n](sql::Database& db) {
                        db.execute(QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value) VALUES "
                                                  "('probeJob', ?)"),
                                   {n});
                    });
                    ++*jobs;
                } catch (...) {
                    ++*failures;
                }
                *longest = std::max(*longest,
                                    std::chrono::duration<double, std::milli>(Clock::now() - tick).count());
            }(n, tick, &longestJob, &jobs, &failures);
        });
        BenchSupport::SleepingLoop sleeper;
        WriteTurn::resetLongestHold();
        loop.start();
        writes.start(50);
        detail::spinUntil(done);
        if (count > 0)
            runTask(catalogue::tidied()); // and while the old rows go
        writes.stop();
        loop.stop();
        const double sleeperGap = sleeper.stop();
        runTask(StoreWriter::drained());
        waitUntil([&] { return mainWrites + failures >= n && jobs + failures >= 2 * n - mainWrites; }, 10000);
        if (error)
            state.SkipWithError("the download failed");
        state.counters["longest_main_write_ms"] = longestMain;
        state.counters["longest_writer_job_ms"] = longestJob;
        state.counters["longest_loop_gap_ms"] = longestGap;
        state.counters["main_writes"] = mainWrites;
        state.counters["writer_jobs"] = jobs;
        state.counters["failures"] = failures;
        state.counters["longest_piece_ms"] = double(WriteTurn::longestHoldNs()) / 1e6;
        state.counters["sleeping_loop_gap_ms"] = sleeperGap;
    }
}

// Five downloads of the same catalogue in a row, each with its clean-up: the file's size after
// each against what the catalogue's table and index take.
double fileAfterFiveRatio = 0, fileAfterFiveMiB = 0, catalogueMiB = 0;
long long freePagesAfterFive = 0;
void BM_FiveDownloadsInARow(benchmark::State& state) {
    const int count = int(state.range(0));
    holdCatalogue(count);
    for (auto _ : state) {
        double worst = 0;
        for (int i = 0; i < 5; ++i) {
            runTask(catalogue::download(Product::catalogue(), QStringLiteral("bench")));
            runTask(catalogue::tidied());
            sql::Database& store = db();
            const auto number = [&](const QString& q) { return store.query(q).first().at(0).toLongLong(); };
            const double pageSize = double(number(QStringLiteral("PRAGMA page_size")));
            const double file = double(QFileInfo(store.path()).size());
            const double live =
                double(number(QStringLiteral("SELECT count(*) FROM dbstat WHERE name IN (SELECT name FROM "
                                             "sqlite_master WHERE tbl_name = 'products')"))) *
                pageSize;
            if (file / live > worst) {
                worst = file / live;
                fileAfterFiveMiB = file / MiB;
                catalogueMiB = live / MiB;
            }
            freePagesAfterFive = number(QStringLiteral("PRAGMA freelist_count"));
        }
        fileAfterFiveRatio = worst;
        state.counters["file_to_catalogue"] = worst;
    }
}

// The reference of the writes above: the same main-connection write with nothing else running.
void BM_MainWriteIdle(benchmark::State& state) {
    sql::Database& store = db();
    int n = 0;
    for (auto _ : state)
        store.execute(QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('probe', ?)"),
                      {++n});
}

} // namespace

// Three alternated pairs of each size.
#define PAIR(n)                                                                                              \
    BENCHMARK(BM_CatalogueDownload)->Arg(n)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();    \
    BENCHMARK(BM_RawReference)->Arg(n)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
PAIR(300000)
PAIR(300000)
PAIR(300000)
PAIR(1000000)
PAIR(1000000)
PAIR(1000000)
BENCHMARK(BM_MainWriteIdle)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritesDuringDownload)
    ->Arg(0)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FiveDownloadsInARow)->Arg(300000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int benchMain(int argc, char** argv) {
    return BenchSupport::run(
        argc, argv,
        [] {
            runTask([]() -> QCoro::Task<> {
                DatabasePreferences* prefs = co_await DatabasePreferences::getInstance();
                co_await prefs->setString(QStringLiteral("initUrl"), server().url());
            }());
            // For comparison only: the reply body kept in memory however large.
            if (qEnvironmentVariableIsSet("PELMO_BENCH_NO_SPOOL"))
                soap::limits().spoolBytes = std::numeric_limits<qint64>::max();
            payload(300000); // built before timing
            payload(1000000);
        },
        // For each size, the download against the raw reference: medians of the alternated rounds.
        [](std::ostream& out, const BenchSupport::Results& results) {
            for (int count : {300000, 1000000}) {
                const Round d = median(rounds[{"download", count}]);
                const Round r = median(rounds[{"reference", count}]);
                if (d.seconds <= 0 || r.seconds <= 0)
                    continue;
                double longestGap = 0, longestHold = 0;
                for (const Round& each : rounds[{"download", count}]) {
                    longestGap = std::max(longestGap, each.longestGapMs);
                    longestHold = std::max(longestHold, each.longestHoldMs);
                }
                const auto* measured = results.find("BM_CatalogueDownload", std::to_string(count));
                out << "products " << count << ": download with its clean-up " << d.seconds
                    << " s (the clean-up " << d.tidySeconds << " s), raw reference " << r.seconds
                    << " s, time ratio " << d.seconds / r.seconds << " (goal <= 1.3; medians of "
                    << rounds[{"download", count}].size() << " alternated rounds); syncs " << d.syncs << " ("
                    << d.tidySyncs << " in the clean-up) against " << r.syncs << "; bytes written "
                    << double(d.bytes) / MiB << " MiB (" << double(d.tidyBytes) / MiB
                    << " in the clean-up) against " << double(r.bytes) / MiB << " MiB (ratio "
                    << double(d.bytes) / double(r.bytes) << "); the window's loop went at most " << longestGap
                    << " ms without a turn (median round " << d.longestGapMs
                    << " ms); the longest hold of the store's lock off the window's thread " << longestHold
                    << " ms";
                if (measured)
                    out << "; peak added " << measured->counter("peak_MiB") << " MiB";
                out << "\n";
            }
            const auto* idle = results.find("BM_MainWriteIdle");
            if (const auto* w = results.find("BM_WritesDuringDownload", "1000000"))
                out << "during a download of 1000000 products, every 50 ms: " << w->counter("main_writes")
                    << " main-connection writes, longest " << w->counter("longest_main_write_ms")
                    << " ms (idle " << (idle ? idle->ms() : 0) << " ms); " << w->counter("writer_jobs")
                    << " writer jobs, longest " << w->counter("longest_writer_job_ms") << " ms; failures "
                    << w->counter("failures") << "; longest turn of the window's loop "
                    << w->counter("longest_loop_gap_ms")
                    << " ms (a frame: 16 ms); longest piece of a writer off the "
                       "window's thread "
                    << w->counter("longest_piece_ms") << " ms; a plain sleeping loop beside it "
                    << w->counter("sleeping_loop_gap_ms") << " ms\n";
            if (const auto* w = results.find("BM_WritesDuringDownload", "0"))
                out << "the same writes for 8 s with no download: longest main-connection write "
                    << w->counter("longest_main_write_ms") << " ms, writer job "
                    << w->counter("longest_writer_job_ms") << " ms; longest turn of the window's loop "
                    << w->counter("longest_loop_gap_ms") << " ms; a plain sleeping loop beside it "
                    << w->counter("sleeping_loop_gap_ms") << " ms\n";
            if (fileAfterFiveRatio > 0)
                out << "five downloads of 300000 products in a row: the file at most " << fileAfterFiveMiB
                    << " MiB against " << catalogueMiB << " MiB that the catalogue takes (ratio "
                    << fileAfterFiveRatio << "; goal <= 2), " << freePagesAfterFive
                    << " free pages after the last\n";
            sql::Database& store = db();
            const auto pragma = [&](const char* name) {
                return store.query(QStringLiteral("PRAGMA ") + QLatin1String(name))
                    .first()
                    .at(0)
                    .toLongLong();
            };
            const double pageSize = double(pragma("page_size"));
            const double file = double(QFileInfo(store.path()).size()) / MiB;
            const double used = double(pragma("page_count") - pragma("freelist_count")) * pageSize / MiB;
            out << "Pelmo.db after "
                << rounds[{"download", 300000}].size() + rounds[{"download", 1000000}].size()
                << " downloads and as many reference rounds: " << file << " MiB on disk, " << used
                << " MiB in use (ratio " << file / used << "; " << pragma("freelist_count")
                << " free pages)\n";
        });
}
