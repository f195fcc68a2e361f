// Memory under push traffic: REPLY_IF_ONLINE pings over the real push link from the stand-in, each
// answered with its "phoneIsOnline" upload and acknowledged, with the program's window up
// (offscreen). After a warm-up of 2,000 pings, 10,000 more in steps of 2,000: the process's
// resident memory and the heap in use (malloc's own count, which freed blocks that the allocator
// keeps do not inflate) after each step. The goal: flat after the warm-up, within a few MB over the
// 10,000 messages; its reference is the figure after the warm-up.
#include "bench_support.h"
#include "store/database_handler.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"
#include "ui/main_window.h"

#include <QFile>
#include <QJsonArray>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <malloc.h>
#include <memory>
#include <sstream>
#include <vector>

namespace {

const QString S = QStringLiteral("!~]");
constexpr int kWarmUp = 2000;
constexpr int kStep = 2000;
constexpr int kSteps = 5;

std::unique_ptr<StandinServer> server;
std::unique_ptr<MainWindow> window;
qint64 nextId = 500000;

double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// In use, and held from the system by the allocator (in use or kept free for later).
double heapMiB() {
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}
double heldMiB() {
    const struct mallinfo2 m = mallinfo2();
    return double(m.arena + m.hblkhd) / (1024.0 * 1024.0);
}

// `count` pings pushed in one go, as a server sends a backlog, and waited for until each is
// acknowledged (looked at every 250 ms: the stand-in's log is read whole). The log is emptied
// afterwards, so that reading it stays cheap.
void ping(int count) {
    for (int i = 0; i < count; ++i) {
        const qint64 id = ++nextId;
        server->pushMessage(QStringList{QStringLiteral("REPLY_IF_ONLINE"), QString::number(id)}.join(S) + S,
                            id);
    }
    if (!BenchSupport::waitIdle([&] { return server->acknowledgements().size() >= count; }, 600000, 250))
        throw std::runtime_error("the pings were not all answered");
    server->reset();
    // What the last of them left for the event loop (deletions posted, timers) runs.
    BenchSupport::waitIdle([] { return false; }, 300);
}

std::vector<double> rss, heap, held;

void BM_PushMemory(benchmark::State& state) {
    for (auto _ : state) {
        SocketCommunication::resetForTesting();
        server = std::make_unique<StandinServer>();
        runTask(server->useForClient());
        runTask(SocketCommunication::connectToServerAsync());
        if (!waitUntil([] { return server->pushStatus().value("registrations").toArray().size() == 1; })) {
            state.SkipWithError("the push link did not come up");
            return;
        }
        ping(kWarmUp);
        rss = {residentMiB()};
        heap = {heapMiB()};
        held = {heldMiB()};
        for (int step = 0; step < kSteps; ++step) {
            ping(kStep);
            rss.push_back(residentMiB());
            heap.push_back(heapMiB());
            held.push_back(heldMiB());
        }
    }
    state.counters["rss_after_warm_up_mib"] = rss.front();
    state.counters["rss_growth_mib"] = rss.back() - rss.front();
    state.counters["heap_after_warm_up_mib"] = heap.front();
    state.counters["heap_growth_mib"] = heap.back() - heap.front();
    state.counters["heap_last_step_kib_per_message"] = (heap.back() - heap[heap.size() - 2]) * 1024.0 / kStep;
    state.counters["allocator_held_mib"] = *std::max_element(held.begin(), held.end());
}

} // namespace

BENCHMARK(BM_PushMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int benchMain(int argc, char** argv) {
    return BenchSupport::run<QApplication>(
        argc, argv,
        [] {
            runTask(DatabaseHandler::database());
            User::companyId = QStringLiteral("DEMO-0042");
            User::userEmail = QStringLiteral("demo@pelmo.co");
            User::deviceId = QStringLiteral("bench-device");
            window = std::make_unique<MainWindow>();
            window->show();
        },
        [](std::ostream& out, const BenchSupport::Results&) {
            if (rss.size() < 2)
                return;
            std::ostringstream steps;
            for (std::size_t i = 0; i < rss.size(); ++i)
                steps << (i ? " -> " : "") << int(rss[i] * 10) / 10.0 << " (" << int(heap[i] * 10) / 10.0
                      << ", " << int(held[i] * 10) / 10.0 << ")";
            out << "resident memory (heap in use, heap the allocator holds) in MiB after a warm-up of "
                << kWarmUp << " pings, then every " << kStep << ": " << steps.str() << "; growth over "
                << kStep * kSteps << " messages " << rss.back() - rss.front() << " MiB resident, "
                << heap.back() - heap.front() << " MiB of heap (goal: a few MB)\n";
        },
        [] {
            SocketCommunication::resetForTesting();
            server.reset();
            window.reset();
        });
}
