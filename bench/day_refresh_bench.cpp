// The agenda's day refresh against the stand-in: the server's day list read and merged into the
// store. Reported: the window's longest pause (a 5 ms timer on its loop) while a day of 200 visits
// with 2 KB texts and a day of 3 visits with 10 MB texts are refreshed, each against the same day
// with short texts (the same visits, the same work but for the length of the texts). Goal: the
// long texts cost the window no more than a frame or two beyond the short ones (ratio near 1).
#include "bench_support.h"
#include "records/visit.h"
#include "store/database_handler.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"

#include <QElapsedTimer>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {
std::unique_ptr<StandinServer> server;
std::map<std::string, double> longestPause; // by case, in ms

struct Day {
    const char* name;
    int visits;
    qsizetype textChars;
};
const Day days[] = {
    {"200 short", 200, 20},
    {"200 of 2 KB", 200, 2048},
    {"3 short", 3, 20},
    {"3 of 10 MB", 3, 10 << 20},
};

void serveDay(const Day& day) {
    QList<QStringList> records;
    const QString text = QString(day.textChars, QLatin1Char('x'));
    for (int i = 0; i < day.visits; ++i) {
        const QString start = QStringLiteral("05/13/2024 %1:%2 AM")
                                  .arg(6 + i / 60, 2, 10, QLatin1Char('0'))
                                  .arg(i % 60, 2, 10, QLatin1Char('0'));
        records << QStringList{QString::number(500000 + i),
                               start,
                               start,
                               "3",
                               text,
                               "12",
                               "N1",
                               "Abierta",
                               text.left(day.textChars / 4),
                               "",
                               "",
                               QString::number(i),
                               "",
                               "1"};
    }
    server->setFixtureRecords(QStringLiteral("visits-05-13-2024"), records);
}

void BM_DayRefreshWindowPause(benchmark::State& state) {
    const Day& day = days[state.range(0)];
    serveDay(day);
    auto* db = runTask(DatabaseHandler::database());
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        db->exec(QStringLiteral("DELETE FROM visits")); // every iteration stores the whole day
        state.ResumeTiming();
        QElapsedTimer sinceTick;
        qint64 pause = 0;
        QTimer probe;
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout, [&] { pause = std::max(pause, sinceTick.restart()); });
        sinceTick.start();
        probe.start();
        runTask(Visit::refresh(QDateTime(QDate(2024, 5, 13), QTime(0, 0))));
        pause = std::max(pause, sinceTick.elapsed());
        probe.stop();
        longest = std::max(longest, double(pause));
    }
    if (db->query(QStringLiteral("SELECT COUNT(*) FROM visits")).first().at(0).toInt() != day.visits)
        state.SkipWithError("the day was not stored");
    longestPause[day.name] = longest;
    state.counters["window_longest_pause_ms"] = longest;
    state.SetLabel(day.name);
}
} // namespace

BENCHMARK(BM_DayRefreshWindowPause)
    ->DenseRange(0, 3)
    ->Iterations(3)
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
            User::personId = 77;
        },
        [](std::ostream& out, const BenchSupport::Results&) {
            auto ratio = [&](const char* longText, const char* shortText) {
                if (!longestPause.count(longText) || !longestPause.count(shortText))
                    return;
                const double l = longestPause[longText];
                const double s = longestPause[shortText];
                out << longText << " against " << shortText << ": the window's longest pause " << l << " / "
                    << s << " ms = " << (s > 0 ? l / s : 0.0) << "\n";
            };
            ratio("200 of 2 KB", "200 short");
            ratio("3 of 10 MB", "3 short");
        },
        [] { server.reset(); });
}
