// What opening a connection costs (the open and its first statement, which reads the whole
// schema) on stores that the server's SQL filled up to the limits of its schema: tables of a hundred
// columns to the limit of its SQL text, small tables and indexes to the limit of their number.
// The reference is the same open on a store with the client's schema only. Beside them, a store
// holding one 9.9 MB table, as the server could make it before the limit, shows what it prevents.
#include "bench_support.h"
#include "store/database_handler.h"
#include "store/schema.h"
#include "store/server_objects.h"
#include "store/server_sql.h"

#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>

#include <chrono>

namespace {
QString pathOf(const char* name) {
    return QDir::temp().filePath(QStringLiteral("pelmo-schema-bench-%1-%2.db")
                                     .arg(QLatin1String(name))
                                     .arg(QCoreApplication::applicationPid()));
}

bool runs(sql::Database& db, const QString& statement) {
    try {
        ServerSql::runOne(db, statement);
        return true;
    } catch (const sql::SqlError&) {
        return false;
    }
}

// A store with the client's schema, filled by `fill`.
QString makeStore(const char* name, const std::function<void(sql::Database&)>& fill) {
    const QString path = pathOf(name);
    QFile::remove(path);
    sql::Database db(path);
    db.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    db.transaction([&] { Schema::_onCreate(db, DatabaseHandler::schemaVersion); });
    db.setUserVersion(DatabaseHandler::schemaVersion);
    fill(db);
    return path;
}

QString clientOnly, wideTables, manyObjects, oneHugeTable;

void prepareStores() {
    clientOnly = makeStore("client", [](sql::Database&) {});
    wideTables = makeStore("wide", [](sql::Database& db) {
        QStringList columns;
        for (int c = 0; c < 100; ++c)
            columns << QStringLiteral("column_%1 TEXT").arg(c);
        for (int t = 0; runs(db, QStringLiteral("CREATE TABLE srv_%1 (%2)").arg(t).arg(columns.join(", ")));
             ++t) {
        }
    });
    manyObjects = makeStore("many", [](sql::Database& db) {
        for (int t = 0; runs(db, QStringLiteral("CREATE TABLE srv_%1 (a TEXT, b TEXT)").arg(t)) &&
                        runs(db, QStringLiteral("CREATE INDEX srv_%1_a ON srv_%1 (a)").arg(t));
             ++t) {
        }
    });
    // Made directly, as the server's SQL could before its schema had a limit.
    oneHugeTable = makeStore("huge", [](sql::Database& db) {
        db.exec(QStringLiteral("CREATE TABLE huge (a TEXT DEFAULT '") + QString(9'900'000, QLatin1Char('x')) +
                QStringLiteral("')"));
        ServerObjects::record(db, QStringLiteral("table"), QStringLiteral("huge"));
    });
}

void open(benchmark::State& state, const QString& path) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sql::Database db(path);
        db.query(QStringLiteral("SELECT count(*) FROM people"));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    sql::Database db(path);
    const ServerObjects::Size size = ServerObjects::size(db);
    state.counters["server objects"] = double(size.objects);
    state.counters["server SQL KiB"] = double(size.sqlBytes) / 1024.0;
}

void BM_OpenClientSchemaOnly(benchmark::State& state) {
    open(state, clientOnly);
}
void BM_OpenWideTablesAtTheLimit(benchmark::State& state) {
    open(state, wideTables);
}
void BM_OpenManyObjectsAtTheLimit(benchmark::State& state) {
    open(state, manyObjects);
}
void BM_OpenOneTableOf9_9MB(benchmark::State& state) {
    open(state, oneHugeTable);
}
} // namespace

BENCHMARK(BM_OpenClientSchemaOnly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
BENCHMARK(BM_OpenWideTablesAtTheLimit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
BENCHMARK(BM_OpenManyObjectsAtTheLimit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
BENCHMARK(BM_OpenOneTableOf9_9MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

int benchMain(int argc, char** argv) {
    return BenchSupport::run(
        argc, argv, prepareStores,
        [](std::ostream& out, const BenchSupport::Results& results) {
            const auto* client = results.find("BM_OpenClientSchemaOnly");
            if (!client)
                return;
            out << "opening a connection, client schema only: " << client->ms() << " ms\n";
            for (const char* name :
                 {"BM_OpenWideTablesAtTheLimit", "BM_OpenManyObjectsAtTheLimit", "BM_OpenOneTableOf9_9MB"})
                if (const auto* r = results.find(name))
                    out << name << ": " << r->ms() << " ms, ratio " << r->ms() / client->ms() << " ("
                        << r->counter("server objects") << " server objects, " << r->counter("server SQL KiB")
                        << " KiB of their SQL)\n";
        },
        [] {
            for (const QString& path : {clientOnly, wideTables, manyObjects, oneHugeTable})
                for (const char* suffix : {"", "-wal", "-shm"})
                    QFile::remove(path + QLatin1String(suffix));
        });
}
