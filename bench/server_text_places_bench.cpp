// Every place of the window that shows a server's text (tests/support/server_text_places.h), given
// each text of the table: the window's longest pause (a 5 ms timer on its loop, less the thread's
// waits for a processor) while the place opens and draws, and for a list while one letter is typed
// in its search box. Reference: the same place with a short text. Goal: every place within 100 ms.
#include "bench_support.h"
#include "screens/forms/search_catalogue.h"
#include "store/database_handler.h"
#include "store/user.h"
#include "support/server_text_places.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QLineEdit>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iomanip>
#include <map>
#include <memory>
#include <vector>

namespace {
constexpr qint64 goalMs = 100;

// The scene is built on the other two, so it is made last and reset first.
std::unique_ptr<StandinServer> server;
std::unique_ptr<MainWindow> window;
std::unique_ptr<ServerTextScene> scene;

struct Measured {
    std::vector<qint64> open;
    std::vector<qint64> letter;
};
// By place, then by text, in the tables' order.
std::vector<std::string> placeNames;
// The map below sorts by name, so these lists keep the printing order; the first text is also the
// reference for every ratio.
std::vector<std::string> textNames;
std::map<std::pair<std::string, std::string>, Measured> measured;

// Takes a copy because it sorts: 40, 12, 15 gives 15. An empty list gives -1, which the summary
// reads as no search box.
qint64 median(std::vector<qint64> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Only the watch's figures reach the summary; pausing the benchmark's timing affects just its own
// reported time. The samples go straight into the shared entry, so a repeated run of the same pair
// adds to them.
void measure(benchmark::State& state, const ServerTextPlace& place, const ServerText& text) {
    Measured& m = measured[{place.name, text.name}];
    for (auto _ : state) {
        state.PauseTiming();
        place.give(text.text);
        waitUntil([] { return false; }, 200); // what giving it left to do is done
        state.ResumeTiming();
        TurnWatch watch;
        watch.start();
        const std::function<QString()> shown = place.open();
        const bool opened = waitUntil([&] { return !shown().isEmpty(); }, 60000);
        // A grab paints at once, so the cost of drawing falls inside the watch instead of waiting
        // for a later paint event.
        window->grab(); // laid out and drawn
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != window.get() && top->isVisible())
                top->grab();
        // The grabs hold the loop, so it gets a turn before the watch is read.
        QApplication::processEvents();
        m.open.push_back(watch.stop());
        if (!opened)
            state.SkipWithError("the place did not show its text");
        SearchCatalogue* lookup = scene->topLookup();
        // The place's own search box wins, then that of the lookup on top; with neither, no letter
        // is timed.
        QLineEdit* search = place.searchBox ? place.searchBox() : lookup ? lookup->searchBox() : nullptr;
        if (search) {
            // Read before the watch restarts, so fetching the shown text does not count towards
            // the letter's pause.
            const QString first = LookupText::shown(shown()).left(1);
            watch.start();
            search->setText(first);
            search->window()->grab();
            QApplication::processEvents();
            m.letter.push_back(watch.stop());
        }
        state.PauseTiming();
        // Each iteration must open the place anew, so everything is closed here, outside the
        // timing.
        scene->closeAll();
        state.ResumeTiming();
    }
    state.counters["longest_pause_ms"] = double(median(m.open));
    if (!m.letter.empty())
        state.counters["letter_pause_ms"] = double(median(m.letter));
    state.SetLabel(place.name + ", " + text.name);
}

void registerPlaces() {
    const QList<ServerTextPlace> places = scene->places();
    const QList<ServerText> texts = ServerTextScene::texts();
    for (const ServerText& t : texts)
        textNames.push_back(t.name);
    for (int p = 0; p < places.size(); ++p) {
        placeNames.push_back(places.at(p).name);
        for (int t = 0; t < texts.size(); ++t) {
            const std::string name = "BM_Place/" + std::to_string(p) + "/" + std::to_string(t);
            // The lambda copies its place and text, since both lists are local and gone when the
            // benchmark runs. The name holds indexes, as in BM_Place/2/0 for the third place with
            // the first text; the label gives the words.
            benchmark::RegisterBenchmark(name.c_str(),
                                         [place = places.at(p), text = texts.at(t)](benchmark::State& state) {
                                             measure(state, place, text);
                                         })
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}

void summary(std::ostream& out, const BenchSupport::Results&) {
    out << "The window's longest pause (median of 3), against the same place with a short text; goal "
        << goalMs << " ms\n";
    bool allWithin = true;
    for (const std::string& place : placeNames) {
        // Looked up with find, so a pair that a filter left out is skipped and not added empty.
        // Without its first text a place has no reference and is left out whole.
        const auto reference = measured.find({place, textNames.front()});
        if (reference == measured.end())
            continue;
        const qint64 refOpen = median(reference->second.open);
        const qint64 refLetter = median(reference->second.letter);
        out << place << "\n";
        for (const std::string& text : textNames) {
            const auto it = measured.find({place, text});
            if (it == measured.end())
                continue;
            const qint64 open = median(it->second.open);
            const qint64 letter = median(it->second.letter);
            // A place without a search box has -1 for the letter, which passes; exactly 100 ms
            // passes too.
            const bool within = open <= goalMs && letter <= goalMs;
            allWithin = allWithin && within;
            // The divisor is at least 1, so a reference of 0 ms cannot divide by zero: 90 ms
            // against 30 prints x3.00, against 0 it prints x90.00.
            out << "  " << std::left << std::setw(28) << text << " open " << std::right << std::setw(5)
                << open << " ms (x" << std::fixed << std::setprecision(2)
                << double(open) / double(std::max<qint64>(1, refOpen)) << ")";
            if (letter >= 0)
                out << ", a letter " << std::setw(5) << letter << " ms (x"
                    << double(letter) / double(std::max<qint64>(1, refLetter)) << ")";
            out << (within ? "" : "  OVER THE GOAL") << "\n";
        }
    }
    out << (allWithin ? "every place within the goal\n" : "some place over the goal\n");
}
} // namespace

int benchMain(int argc, char** argv) {
    return BenchSupport::run<QApplication>(
        argc, argv,
        [] {
            server = std::make_unique<StandinServer>();
            auto* db = runTask(DatabaseHandler::database());
            runTask(server->useForClient());
            User::deviceId = QStringLiteral("device-1");
            User::personId = 101;
            User::canChangeStatusOfVisitsFromThePast = 1;
            User::canChangeStatusOfVisitsFromTheFuture = 1;
            User::allowPOSGeoReference = 1;
            db->exec("INSERT INTO people (serverId, name) VALUES (101, 'Laura')");
            window = std::make_unique<MainWindow>();
            window->resize(480, 800);
            window->show();
            scene = std::make_unique<ServerTextScene>(*server, *window);
            registerPlaces();
        },
        summary,
        [] {
            // Reverse order of creation. Left to static destruction, the window would outlive
            // main, while Qt needs widgets gone before the application.
            scene.reset();
            window.reset();
            server.reset();
        });
}
