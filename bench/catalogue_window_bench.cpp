// The people catalogue of a large company (135 MiB of records decompressed, about 830,000 people,
// 15 MiB compressed) downloaded from the stand-in over SOAP while the push link is up, with the
// stand-in pinging every 500 ms and dropping a client that has not answered within 1 s. Reported:
// the longest pause of the window's event loop (a 50 ms timer) as a share of the download's time
// (goal: under 0.02, a few frames however long the download), and the push-link drops (goal 0).
#include "bench_support.h"
#include "records/person.h"
#include "store/database_handler.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

std::unique_ptr<StandinServer> server;

void BM_PeopleCatalogueWindowPause(benchmark::State& state) {
    const QJsonObject made =
        server->control(QStringLiteral("catalogue/people"), {{"megabytes", double(state.range(0))}})
            .toObject();
    int drops = 0;
    const int listener =
        SocketCommunication::connectedRefreshStream().listen([&drops](bool up) { drops += up ? 0 : 1; });
    double pauseShare = 0;
    for (auto _ : state) {
        QElapsedTimer total;
        QElapsedTimer sinceTick;
        qint64 longest = 0;
        QTimer probe;
        probe.setInterval(50);
        QObject::connect(&probe, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
        total.start();
        sinceTick.start();
        probe.start();
        runTask(Person::getFromServer());
        longest = std::max(longest, sinceTick.elapsed());
        probe.stop();
        pauseShare = std::max(pauseShare, double(longest) / double(std::max<qint64>(1, total.elapsed())));
    }
    waitUntil([] { return false; }, 2000); // a drop shows after the next ping window
    SocketCommunication::connectedRefreshStream().cancel(listener);
    state.counters["window_pause_share"] = pauseShare;
    state.counters["push_drops"] = drops;
    state.counters["records"] = made.value(QStringLiteral("records")).toDouble();
    state.counters["payload_MiB"] = made.value(QStringLiteral("payloadBytes")).toDouble() / (1024.0 * 1024.0);
}

} // namespace

BENCHMARK(BM_PeopleCatalogueWindowPause)
    ->Arg(135)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int benchMain(int argc, char** argv) {
    return BenchSupport::run(
        argc, argv,
        [] {
            server = std::make_unique<StandinServer>();
            runTask(DatabaseHandler::database());
            runTask(server->useForClient());
            User::deviceId = QStringLiteral("bench-device");
            server->stopPush();
            server->startPush(500, 1000);
            runTask(SocketCommunication::connectToServerAsync());
            waitUntil([] { return SocketCommunication::isConnected(); });
        },
        {},
        [] {
            SocketCommunication::resetForTesting();
            server.reset();
        });
}
