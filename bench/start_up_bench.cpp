// Start-up to the first screen the seller can use, as whole processes: the program on a data
// directory that it has already made, once with nobody signed in (the login form) and once with a
// signed-in user (the home menu, with the push link trying a server that does not answer), against
// bench/bare_window: a plain Qt Widgets program that opens a SQLite file and reads a row, builds a
// form of an SVG logo, two titles, two labelled line edits and a button, and draws it. Both print
// "Usable screen drawn" once that screen has drawn; the time runs from the start of the process to
// that line. Both run on the offscreen platform, started in turn so that both meet the same machine.
// Goal: the program takes at most 1.4x the reference. "vsBare" is that ratio (medians of the
// alternated starts), "vsBarePaired" the median of each back-to-back pair's ratio; "firstFrameMs"
// is when the program's window first drew.
// For whole-process figures (CPU, memory, the quit included), bench/start_to_usable runs one start
// to the usable screen and out, under /usr/bin/time -v or any timer of processes.
#include "bench_main.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "support/test_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

namespace {
QTemporaryDir* home = nullptr;

QProcessEnvironment environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home->path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home->path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir::tempPath());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

struct Start {
    double firstFrame = -1;
    double usable = -1;
};

// Starts the program and waits for its usable screen; the milliseconds of both lines, -1 for
// those that did not come.
Start toUsableScreen(const QString& binary) {
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(binary, {});
    QByteArray output;
    Start start;
    while (clock.elapsed() < 30000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(50);
        output += process.readAll();
        const double now = double(clock.nsecsElapsed()) / 1e6;
        if (start.firstFrame < 0 && output.contains("First frame drawn"))
            start.firstFrame = now;
        if (output.contains("Usable screen drawn")) {
            start.usable = now;
            break;
        }
    }
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (start.usable < 0)
        std::fprintf(stderr, "%s did not draw:\n%s\n", qPrintable(binary), output.constData());
    return start;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each iteration starts the reference and then the program, so that both meet the same machine;
// the ratio is of the medians. The iteration time is the program's.
void run(benchmark::State& state, const QString& binary) {
    std::vector<double> bare;
    std::vector<double> program;
    std::vector<double> firstFrame;
    std::vector<double> pairs;
    for (auto _ : state) {
        const Start reference = toUsableScreen(QStringLiteral(BARE_WINDOW_BINARY));
        const Start start = toUsableScreen(binary);
        if (start.usable < 0 || reference.usable < 0) {
            state.SkipWithError("no usable screen");
            return;
        }
        state.SetIterationTime(start.usable / 1000);
        bare.push_back(reference.usable);
        program.push_back(start.usable);
        firstFrame.push_back(start.firstFrame);
        pairs.push_back(start.usable / reference.usable);
    }
    state.counters["bareMs"] = median(bare);
    state.counters["firstFrameMs"] = median(firstFrame);
    state.counters["vsBare"] = median(program) / median(bare);
    // The machine can change pace between iterations (the reference alone shows it: two clusters of
    // times); a pair started back to back meets one pace, so the median of the pairs' ratios is the
    // steadier figure of the two.
    state.counters["vsBarePaired"] = median(pairs);
}

// A signed-in user whose server does not answer (loopback, nothing listening): the home screen
// shows at once and the push link tries in vain.
void signIn() {
    auto* prefs = runTask(DatabasePreferences::getInstance());
    for (const char* key : {"serverUrl", "initUrl", "pushUrl"})
        runTask(prefs->setString(QString::fromLatin1(key), QStringLiteral("http://127.0.0.1:9/")));
    runTask(prefs->setString(QStringLiteral("userEmail"), QStringLiteral("laura@empresa.co")));
    runTask(prefs->setString(QStringLiteral("companyLogin"), QStringLiteral("DEMO")));
    runTask(prefs->setString(QStringLiteral("companyId"), QStringLiteral("DEMO-0042")));
    runTask(prefs->setBool(QStringLiteral("validUser"), true));
    runTask(DatabaseHandler::database())->exec("INSERT INTO people (serverId, name) VALUES (101, 'Laura')");
}

void BM_PelmoToUsableScreen(benchmark::State& state) {
    if (state.range(0) == 1) {
        static bool signedIn = false;
        if (!signedIn)
            signIn();
        signedIn = true;
    }
    run(state, QStringLiteral(PELMO_BINARY));
}
} // namespace

// 0: nobody signed in (the login form); 1: signed in (the home menu and the push link).
BENCHMARK(BM_PelmoToUsableScreen)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(21);

int benchMain(int argc, char** argv) {
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pelmo-bench-XXXXXX"));
    home = &dir;
    qputenv("XDG_DATA_HOME", (dir.path() + QStringLiteral("/data")).toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Pelmo"));
    // The first starts make the databases; the timed ones find them.
    if (toUsableScreen(QStringLiteral(PELMO_BINARY)).usable < 0 ||
        toUsableScreen(QStringLiteral(BARE_WINDOW_BINARY)).usable < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
