// A 100000-record people catalogue: decode the server payload, parse it and replace the table,
// next to a raw SQLite prepared-insert loop writing the same rows into the same table. Both
// replace the table in one transaction on the same "Pelmo.db". Goal: at least half the raw rate.
#include "core/string_helper.h"
#include "records/catalogue_download.h"
#include "records/person.h"
#include "store/database_handler.h"
#include "support/test_util.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace {

constexpr int kRecords = 100000;

struct RawPerson {
    qint64 serverId;
    std::string name, jobTitle, cellPhone, fixedPhone, email, device, number, image;
};

const std::vector<RawPerson>& rawPeople() {
    static const std::vector<RawPerson> people = [] {
        static const char* const jobs[] = {"Asesora comercial", "Mercaderista", "Supervisor de zona", "Jefe de ventas"};
        static const char* const names[] = {"Laura Gómez", "Andrés Rojas", "Camila Herrera", "Julián Ortiz", "Sofía Martínez"};
        std::vector<RawPerson> out;
        out.reserve(kRecords);
        for (int i = 0; i < kRecords; ++i) {
            const std::string n = std::to_string(100000 + i);
            out.push_back({100000 + i, std::string(names[i % 5]) + " " + n, jobs[i % 4], "+57300" + n, "601" + n,
                           "persona" + n + "@pelmo.co", i % 3 ? "" : "device-" + n, "EMP-" + n,
                           i % 2 ? "" : "http://127.0.0.1:8480/images/people/" + n + ".jpg"});
        }
        return out;
    }();
    return people;
}

// The same rows as the server sends them: record text, UTF-8, 4-byte length, gzip, base64.
const QString& serverPayload() {
    static const QString payload = [] {
        QString text;
        for (const RawPerson& p : rawPeople()) {
            for (const QString& f : {QString::number(p.serverId), QString::fromStdString(p.name), QString::fromStdString(p.jobTitle),
                                     QString::fromStdString(p.cellPhone), QString::fromStdString(p.fixedPhone),
                                     QString::fromStdString(p.email), QString::fromStdString(p.device),
                                     QString::fromStdString(p.number), QString::fromStdString(p.image)})
                text += f + QStringLiteral("!~]");
        }
        const QByteArray utf8 = text.toUtf8();
        const quint32 n = quint32(utf8.size());
        QByteArray b;
        b.append(char(n & 0xFF)).append(char((n >> 8) & 0xFF)).append(char((n >> 16) & 0xFF)).append(char(n >> 24));
        b.append(StringHelper::gzip(utf8));
        return QString::fromLatin1(b.toBase64());
    }();
    return payload;
}

sql::Database& db() { return *runTask(DatabaseHandler::database()); }

qint64 peopleCount() { return db().query(QStringLiteral("SELECT COUNT(*) FROM people")).first().at(0).toLongLong(); }

void BM_CatalogueDecodeParseStore(benchmark::State& state) {
    const QString& payload = serverPayload();
    for (auto _ : state) {
        catalogue::Rows rows = catalogue::parse(Person::catalogue(), StringHelper::decompressToUtf8(payload));
        catalogue::CatalogueTableHandler handler(Person::catalogue());
        const catalogue::WriteStats stats = runTask(handler.replaceAll(std::move(rows)));
        if (stats.written != kRecords)
            state.SkipWithError("not every record was written");
    }
    if (peopleCount() != kRecords)
        state.SkipWithError("table does not hold the catalogue");
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.counters["records/s"] = benchmark::Counter(double(state.iterations()) * kRecords, benchmark::Counter::kIsRate);
}

void BM_RawSqlitePreparedInsert(benchmark::State& state) {
    const std::vector<RawPerson>& people = rawPeople();
    sqlite3* h = db().handle();
    auto exec = [&](const char* s) { sqlite3_exec(h, s, nullptr, nullptr, nullptr); };
    for (auto _ : state) {
        exec("BEGIN IMMEDIATE");
        exec("DELETE FROM people");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(h,
                           "INSERT OR REPLACE INTO people (_id, serverId, name, jobTitle, cellPhone, fixedPhone, email, "
                           "GCM_DeviceID, favorite, personName, imageURL) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                           -1, &st, nullptr);
        for (const RawPerson& p : people) {
            sqlite3_bind_null(st, 1);
            sqlite3_bind_int64(st, 2, p.serverId);
            sqlite3_bind_text(st, 3, p.name.data(), int(p.name.size()), SQLITE_STATIC);
            sqlite3_bind_text(st, 4, p.jobTitle.data(), int(p.jobTitle.size()), SQLITE_STATIC);
            sqlite3_bind_text(st, 5, p.cellPhone.data(), int(p.cellPhone.size()), SQLITE_STATIC);
            sqlite3_bind_text(st, 6, p.fixedPhone.data(), int(p.fixedPhone.size()), SQLITE_STATIC);
            sqlite3_bind_text(st, 7, p.email.data(), int(p.email.size()), SQLITE_STATIC);
            sqlite3_bind_text(st, 8, p.device.data(), int(p.device.size()), SQLITE_STATIC);
            sqlite3_bind_int64(st, 9, 0);
            sqlite3_bind_text(st, 10, p.number.data(), int(p.number.size()), SQLITE_STATIC);
            sqlite3_bind_text(st, 11, p.image.data(), int(p.image.size()), SQLITE_STATIC);
            if (sqlite3_step(st) != SQLITE_DONE)
                state.SkipWithError(sqlite3_errmsg(h));
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        exec("COMMIT");
    }
    if (peopleCount() != kRecords)
        state.SkipWithError("table does not hold the rows");
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.counters["records/s"] = benchmark::Counter(double(state.iterations()) * kRecords, benchmark::Counter::kIsRate);
}

// Prints the two rates side by side once both have run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const auto it = r.counters.find("records/s");
            if (it == r.counters.end() || r.error_occurred)
                continue;
            if (r.benchmark_name().find("Catalogue") != std::string::npos)
                _catalogue = it->second.value;
            else if (r.benchmark_name().find("Raw") != std::string::npos)
                _raw = it->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (_catalogue > 0 && _raw > 0)
            GetOutputStream() << "catalogue download " << int64_t(_catalogue) << " records/s, raw prepared insert "
                              << int64_t(_raw) << " records/s: " << (_catalogue / _raw) << " of the raw rate (goal 0.5)\n";
    }

private:
    double _catalogue = 0;
    double _raw = 0;
};

} // namespace

BENCHMARK(BM_CatalogueDecodeParseStore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawSqlitePreparedInsert)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/pelmo-bench-XXXXXX"));
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Pelmo"));
    benchmark::Initialize(&argc, argv);
    serverPayload(); // built before timing
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
