// The agenda with 2,000 visits on one day: the day load (store read, finished-visit filter, order)
// and the search filter over the same day (a point-of-sale read per visit and sixteen columns
// tested), each reported per visit; and the whole screen load, from the request to the list on
// screen. Goal: the day load and the search stay well inside a tenth of a second.
#include "bench_support.h"
#include "core/clock.h"
#include "records/visit.h"
#include "screens/agenda/agenda.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "support/test_util.h"

#include <QApplication>
#include <benchmark/benchmark.h>

namespace {
constexpr int kVisits = 2000;
// With 2,000 visits over 400 points, each point of sale serves five visits.
constexpr int kPoints = 400;
// Month first, as the start times written by fill() begin; it must also be the day benchMain()
// sets the clock to.
const QString kDay = QStringLiteral("05/13/2024");

// Fills the store inside one transaction, so the 2,408 rows are committed once instead of one by
// one.
void fill() {
    auto* db = runTask(DatabaseHandler::database());
    db->exec("BEGIN");
    for (int c = 1; c <= 4; ++c) {
        db->insert(QStringLiteral("stateMachineLinks"), {{"serverId", c},
                                                         {"serverVisitCategoryId", c},
                                                         {"type", "StartLink"},
                                                         {"name", "Iniciar"},
                                                         {"nodeGUID", QStringLiteral("N%1").arg(c)},
                                                         {"linkGUID", QStringLiteral("L%1").arg(c)}});
        // The link leads from node N to node F of the same category. No link starts at F, which is
        // what makes a visit standing there finished. Ids 11 to 14 keep clear of the start links'
        // 1 to 4.
        db->insert(QStringLiteral("stateMachineLinks"), {{"serverId", 10 + c},
                                                         {"serverVisitCategoryId", c},
                                                         {"type", "Link"},
                                                         {"name", "Cerrar"},
                                                         {"nodeAGUID", QStringLiteral("N%1").arg(c)},
                                                         {"nodeBGUID", QStringLiteral("F%1").arg(c)},
                                                         {"linkGUID", QStringLiteral("M%1").arg(c)}});
    }
    for (int p = 1; p <= kPoints; ++p) {
        PointOfSale pos;
        pos._id = p;
        pos.serverId = 1000 + p;
        pos.PointOfSalesCode = QStringLiteral("PV-%1").arg(p);
        // Every seventh point is a "Norte", 57 of the 400; BM_SearchFilter needs some of these to
        // find.
        pos.PointOfSalesName = QStringLiteral("Tienda %1 %2").arg(p).arg(p % 7 == 0 ? "Norte" : "Centro");
        pos.Address = QStringLiteral("Calle %1 # %2-%3").arg(p).arg(p % 50).arg(p % 90);
        pos.City = QStringLiteral("Bogotá");
        pos.Phone1 = QStringLiteral("601 555 %1").arg(p, 4, 10, QLatin1Char('0'));
        pos.CustomerName = QStringLiteral("Cliente %1").arg(p);
        db->insert(QStringLiteral("pointsOfSales"), pos.toMap());
    }
    for (int i = 0; i < kVisits; ++i) {
        Visit v;
        v.localId = i + 1;
        v.serverId = 100000 + i;
        // Spreads the starts over 06:00 to 19:53 in steps of seven minutes. The times repeat every
        // 120 visits, so the order also has ties to deal with.
        const int minutes = 6 * 60 + (i * 7) % (14 * 60);
        // Hour in 12-hour form: visit 60 has 780 minutes, hour 13, and (13 + 11) % 12 + 1 gives
        // 01:00 PM; hour 12 stays 12.
        v.startScheduled = QStringLiteral("%1 %2:%3 %4")
                               .arg(kDay)
                               .arg((minutes / 60 + 11) % 12 + 1, 2, 10, QLatin1Char('0'))
                               .arg(minutes % 60, 2, 10, QLatin1Char('0'))
                               .arg(minutes < 12 * 60 ? "AM" : "PM");
        v.categoryId = i % 4 + 1;
        v.description = QStringLiteral("Visita de pedido %1").arg(i);
        // Matches the points' serverId (1001 to 1400), not their _id.
        v.posId = 1001 + i % kPoints;
        v.personId = 101;
        v.isSending = 0;
        v.version = 1;
        v.syncStatus = 2;
        v.createdOffline = 0;
        // One visit in ten is finished (its node offers nothing) and is left out.
        v.nodeGUID =
            i % 10 == 0 ? QStringLiteral("F%1").arg(i % 4 + 1) : QStringLiteral("N%1").arg(i % 4 + 1);
        v.nodeName = QStringLiteral("En el punto");
        db->insert(QStringLiteral("visits"), v.toMap());
    }
    db->exec("COMMIT");
}

void perVisit(benchmark::State& state) {
    // The inverted rate gives time per visit: an iteration of 20 ms shows as 10 microseconds.
    state.counters["per visit"] = benchmark::Counter(kVisits, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}

// The search text is taken by value because the coroutine can suspend, and a reference could
// outlive the caller's string.
QCoro::Task<int> dayLoad(QString search) {
    VisitDatabaseHandler handler;
    const QList<Visit> day = co_await handler.getByDate(kDay);
    const QList<Visit> shown = co_await Agenda::prepareDay(day, search);
    co_return int(shown.size());
}

// An empty search must leave the 1,800 unfinished visits; any other count marks the run as failed
// rather than timing the wrong work.
void BM_DayLoad(benchmark::State& state) {
    for (auto _ : state)
        if (runTask(dayLoad(QString())) != kVisits - kVisits / 10)
            state.SkipWithError("unexpected day");
    perVisit(state);
}

void BM_SearchFilter(benchmark::State& state) {
    VisitDatabaseHandler handler;
    // Read once, outside the timed loop, so that only prepareDay() is measured.
    const QList<Visit> day = runTask(handler.getByDate(kDay));
    for (auto _ : state) {
        // Lower case on purpose of the data's "Norte": the run fails if the match minds case.
        const QList<Visit> shown = runTask(Agenda::prepareDay(day, QStringLiteral("norte")));
        if (shown.isEmpty())
            state.SkipWithError("the search found nothing");
    }
    perVisit(state);
}

void BM_ScreenLoad(benchmark::State& state) {
    Agenda agenda;
    agenda.resize(480, 800);
    agenda.show();
    // The first load is waited for untimed, so it cannot be taken for the one an iteration asks
    // for.
    if (!waitUntil([&] { return agenda.loadsFinished() > 0; }, 30000))
        state.SkipWithError("no first load");
    for (auto _ : state) {
        // Taken before the request, so a load that ends at once still counts as newer.
        const int before = agenda.loadsFinished();
        agenda.getVisits(false);
        waitUntil([&] { return agenda.loadsFinished() > before; }, 30000);
        // Pending events, such as repaints of the new list, are handled within the measured time.
        QApplication::processEvents();
    }
    if (agenda.rowCount() != kVisits - kVisits / 10)
        state.SkipWithError("unexpected list");
    perVisit(state);
}
} // namespace

// Wall time, since the work is awaited and the calling thread's CPU time would miss the waiting;
// the per-visit figure follows the same clock.
BENCHMARK(BM_DayLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchFilter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScreenLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// The preparation runs once the private data directory and the application exist, and before any
// benchmark.
int benchMain(int argc, char** argv) {
    return BenchSupport::run<QApplication>(argc, argv, [] {
        // No server: the screen's loads stay local (the day is not empty).
        runTask(DatabaseHandler::database());
        auto* prefs = runTask(DatabasePreferences::getInstance());
        for (const char* key : {"serverUrl", "initUrl", "pushUrl"})
            runTask(prefs->setString(key, "http://127.0.0.1:9/"));
        // Fixes today to the day of the visits, whatever date the bench runs on.
        Clock::setNow(QDateTime(QDate(2024, 5, 13), QTime(7, 30)));
        fill();
    });
}
