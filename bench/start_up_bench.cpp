// Start-up to the first drawn frame, as whole processes: the program on a data directory that it
// has already made, once with nobody signed in (the login screen follows) and once with a
// signed-in user (the home screen and the push link follow), against a bare Qt window built in the
// same tree (bench/bare_window). Both print "First frame drawn" once their window has drawn (the
// program's loading view, shown while its store opens); the time runs from the start of the
// process to that line. Both run on the offscreen platform.
// Goal: the program takes at most 1.4x the bare window. The counter "vsBareWindow" is that ratio
// (medians of alternated starts).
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

// Starts the program and waits for its first frame; returns the milliseconds, or -1.
double toFirstFrame(const QString& binary) {
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(binary, {});
    QByteArray output;
    double ms = -1;
    while (clock.elapsed() < 30000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(50);
        output += process.readAll();
        if (output.contains("First frame drawn")) {
            ms = double(clock.nsecsElapsed()) / 1e6;
            break;
        }
    }
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (ms < 0)
        std::fprintf(stderr, "%s did not draw:\n%s\n", qPrintable(binary), output.constData());
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each iteration starts the bare window and then the program, so that both meet the same machine;
// the ratio is of the medians. The iteration time is the program's.
void run(benchmark::State& state, const QString& binary) {
    std::vector<double> bare;
    std::vector<double> program;
    for (auto _ : state) {
        const double reference = toFirstFrame(QStringLiteral(BARE_WINDOW_BINARY));
        const double ms = toFirstFrame(binary);
        if (ms < 0 || reference < 0) {
            state.SkipWithError("no first frame");
            return;
        }
        state.SetIterationTime(ms / 1000);
        bare.push_back(reference);
        program.push_back(ms);
    }
    state.counters["bareWindowMs"] = median(bare);
    state.counters["vsBareWindow"] = median(program) / median(bare);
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

void BM_PelmoToFirstFrame(benchmark::State& state) {
    if (state.range(0) == 1) {
        static bool signedIn = false;
        if (!signedIn)
            signIn();
        signedIn = true;
    }
    run(state, QStringLiteral(PELMO_BINARY));
}
} // namespace

// 0: nobody signed in (login screen); 1: signed in (home screen and push link).
BENCHMARK(BM_PelmoToFirstFrame)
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
    // The first start makes the database; the timed ones find it.
    if (toFirstFrame(QStringLiteral(PELMO_BINARY)) < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
