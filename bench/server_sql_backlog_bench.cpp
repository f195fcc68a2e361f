// A backlog of 1,000 cheap EXECUTE_SQL_QUERY messages over the real push link from the stand-in,
// with a REPLY_IF_ONLINE ping behind them: the time until the ping is answered, all 1,000 answers
// up in their order. Its reference is the same backlog of 1,000 REPLY_IF_ONLINE messages: the same
// messages in and the same uploads out (one answer and one acknowledgement each), without the SQL.
// Reported: the ratio of the two (goal: under 5, the statements drain at the speed of the
// messages, not of starting a process or a connection for each: a process and a connection each
// took 67 ms a statement) and the milliseconds a statement adds: the runner's round trip and the
// one settings write of the mark that says a statement runs. BM_RunnerRoundTrips gives the runner's own
// share: 1,000 statements handed over and their rows taken back, one after another. The server's statements
// run in the runner, this binary.
#include "bench_support.h"
#include "core/notices.h"
#include "store/database_handler.h"
#include "store/server_sql.h"
#include "store/server_sql_runner.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

const QString S = QStringLiteral("!~]");
constexpr int backlog = 1000;
std::unique_ptr<StandinServer> server;
qint64 nextId = 100000;
double sqlMs = 0;
double pingMs = 0;

// Pushes the backlog and the ping behind it; returns the milliseconds until the ping's answer.
double drain(bool sql) {
    const QString round = QString::number(nextId);
    const int answersBefore = int(server->uploads(QStringLiteral("sqlQueryResults")).size());
    const int onlineBefore = int(server->uploads(QStringLiteral("phoneIsOnline")).size());
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < backlog; ++i) {
        const QString tag = round + QLatin1Char('-') + QString::number(i);
        const QStringList message = sql ? QStringList{QStringLiteral("EXECUTE_SQL_QUERY"), tag,
                                                      QStringLiteral("SELECT %1 AS n").arg(i)}
                                        : QStringList{QStringLiteral("REPLY_IF_ONLINE"), tag};
        server->pushMessage(message.join(S) + S, ++nextId);
    }
    const QString ping = round + QStringLiteral("-ping");
    server->pushMessage(QStringList{QStringLiteral("REPLY_IF_ONLINE"), ping}.join(S) + S, ++nextId);
    const bool answered = waitUntil(
        [&] {
            const QStringList online = server->uploads(QStringLiteral("phoneIsOnline"));
            return !online.isEmpty() && online.last() == ping;
        },
        600000);
    const double ms = double(clock.elapsed());
    if (!answered)
        throw std::runtime_error("the ping behind the backlog was not answered");
    // Every answer up, in the order of the messages.
    const QStringList answers = sql ? server->uploads(QStringLiteral("sqlQueryResults")).mid(answersBefore)
                                    : server->uploads(QStringLiteral("phoneIsOnline")).mid(onlineBefore);
    if (answers.size() != backlog + (sql ? 0 : 1))
        throw std::runtime_error("answers missing");
    for (int i = 0; i < backlog; ++i) {
        const QString tag = round + QLatin1Char('-') + QString::number(i);
        const QString expected =
            sql ? tag + S + QStringLiteral("SUCCESS") + S + QStringLiteral("[{\"n\":%1}]").arg(i) + S : tag;
        if (answers.at(i) != expected)
            throw std::runtime_error("an answer out of order or wrong: " + answers.at(i).toStdString());
    }
    return ms;
}

// A stand-in of its own for each run: its request log (which the checks read) starts empty.
void connect() {
    SocketCommunication::resetForTesting();
    server = std::make_unique<StandinServer>();
    runTask(server->useForClient());
    runTask(SocketCommunication::connectToServerAsync());
    if (!waitUntil([] { return server->pushStatus().value("registrations").toArray().size() == 1; }))
        throw std::runtime_error("the push link did not come up");
}

void BM_SqlBacklog(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        connect();
        state.ResumeTiming();
        sqlMs = drain(true);
    }
    state.counters["ms_per_statement"] = sqlMs / backlog;
}

void BM_PingBacklogReference(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        connect();
        state.ResumeTiming();
        pingMs = drain(false);
    }
    state.counters["ms_per_message"] = pingMs / backlog;
}

// The runner's share: the same 1,000 statements handed to it one after another, rows back.
void BM_RunnerRoundTrips(benchmark::State& state) {
    runTask(ServerSql::run(QStringLiteral("SELECT 0 AS n"))); // started
    for (auto _ : state)
        for (int i = 0; i < backlog; ++i)
            runTask(ServerSql::run(QStringLiteral("SELECT %1 AS n").arg(i)));
    state.counters["ms_per_statement"] = benchmark::Counter(
        backlog, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_RunnerRoundTrips)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PingBacklogReference)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqlBacklog)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int benchMain(int argc, char** argv) {
    return BenchSupport::run(
        argc, argv,
        [] {
            runTask(DatabaseHandler::database());
            User::companyId = QStringLiteral("DEMO-0042");
            User::userEmail = QStringLiteral("demo@pelmo.co");
            User::deviceId = QStringLiteral("bench-device");
            Notices::setSink([](const Notice&) {});
        },
        [](std::ostream& out, const BenchSupport::Results&) {
            out << "backlog of " << backlog
                << " statements / the same backlog of pings: " << (pingMs > 0 ? sqlMs / pingMs : 0)
                << " (goal: under 5); a statement adds " << (sqlMs - pingMs) / backlog << " ms\n";
        },
        [] {
            Notices::setSink({});
            SocketCommunication::resetForTesting();
            server.reset();
        });
}
