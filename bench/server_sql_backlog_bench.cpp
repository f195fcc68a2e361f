// A backlog of 1,000 cheap EXECUTE_SQL_QUERY messages over the real push link from the stand-in,
// with a REPLY_IF_ONLINE ping behind them: the time until the ping is answered, all 1,000 answers
// up in their order. Its reference is the same backlog of 1,000 REPLY_IF_ONLINE messages: the same
// messages in and the same uploads out (one answer and one acknowledgement each), without the SQL.
// Both run with the program's window up (offscreen), its overlay taking the notices the commands
// show (two for each statement, none for a ping).
// Reported: the ratio of the two (goal: within 2, the statements drain at the speed of the
// messages, not of starting a process or a connection for each, nor of laying out a notice for
// each), the milliseconds a statement adds (the runner's round trip and the one settings write of
// the mark that says a statement runs), and the share of each drain the window's thread was busy
// (its CPU time over the wall time). BM_RunnerRoundTrips gives the runner's own share: 1,000
// statements handed over and their rows taken back, one after another. The server's statements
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
#include "ui/main_window.h"
#include "ui/overlay_notices.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <benchmark/benchmark.h>

#include <memory>
#include <time.h>

namespace {

const QString S = QStringLiteral("!~]");
constexpr int backlog = 1000;
std::unique_ptr<StandinServer> server;
qint64 nextId = 100000;
double sqlMs = 0;
double pingMs = 0;
double sqlBusy = 0; // the window thread's CPU time over the wall time of the drain
double pingBusy = 0;
int noticesAtMost = 0; // notices on screen at once, most seen while the statements drained
std::unique_ptr<MainWindow> window;

qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Pushes the backlog and the ping behind it; returns the milliseconds until the ping's answer.
double drain(bool sql, double* busy) {
    const QString round = QString::number(nextId);
    const int answersBefore = int(server->uploads(QStringLiteral("sqlQueryResults")).size());
    const int onlineBefore = int(server->uploads(QStringLiteral("phoneIsOnline")).size());
    QElapsedTimer clock;
    clock.start();
    const qint64 cpuBefore = threadCpuNs();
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
            noticesAtMost = qMax(noticesAtMost, int(window->notices()->visibleNotices().size()));
            const QStringList online = server->uploads(QStringLiteral("phoneIsOnline"));
            return !online.isEmpty() && online.last() == ping;
        },
        600000);
    const double ms = double(clock.elapsed());
    *busy = double(threadCpuNs() - cpuBefore) / 1e6 / ms;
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
        sqlMs = drain(true, &sqlBusy);
    }
    state.counters["ms_per_statement"] = sqlMs / backlog;
    state.counters["window_busy"] = sqlBusy;
    state.counters["notices_at_most"] = noticesAtMost;
}

void BM_PingBacklogReference(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        connect();
        state.ResumeTiming();
        pingMs = drain(false, &pingBusy);
    }
    state.counters["ms_per_message"] = pingMs / backlog;
    state.counters["window_busy"] = pingBusy;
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
    return BenchSupport::run<QApplication>(
        argc, argv,
        [] {
            runTask(DatabaseHandler::database());
            User::companyId = QStringLiteral("DEMO-0042");
            User::userEmail = QStringLiteral("demo@pelmo.co");
            User::deviceId = QStringLiteral("bench-device");
            // The program's window and its notice overlay (which takes the notices' sink).
            window = std::make_unique<MainWindow>();
            window->show();
        },
        [](std::ostream& out, const BenchSupport::Results&) {
            out << "backlog of " << backlog
                << " statements / the same backlog of pings: " << (pingMs > 0 ? sqlMs / pingMs : 0)
                << " (goal: within 2); a statement adds " << (sqlMs - pingMs) / backlog
                << " ms; the window's thread busy " << int(sqlBusy * 100) << " % of the statements' drain, "
                << int(pingBusy * 100) << " % of the pings'; at most " << noticesAtMost
                << " notices on screen at once\n";
        },
        [] {
            SocketCommunication::resetForTesting();
            server.reset();
            window.reset();
        });
}
