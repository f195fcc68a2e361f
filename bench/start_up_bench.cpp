// Start-up to the first screen the seller can use, as whole processes: the program on a data
// directory that it has already made, with nobody signed in (the login form) and with a signed-in
// user (the home menu) whose company server is the stand-in (tests/standin-server, over HTTP on
// loopback, with its push link) answering the owner preferences at once, or only after the first
// frame. The reference is bench/bare_window: a plain Qt Widgets program that opens a SQLite file
// and reads a row, builds a form of an SVG logo, two titles, two labelled line edits and a button,
// and draws it. Both print "Usable screen drawn" once that screen has drawn (the home menu with its
// tiles, not its bar alone); the time runs from the start of the process to that line. Both run on
// the offscreen platform, started in turn so that both meet the same machine.
// Goal: the program takes at most 1.4x the reference. "vsBare" is that ratio (medians of the
// alternated starts), "vsBarePaired" the median of each back-to-back pair's ratio; "firstFrameMs"
// is when the program's window first drew.
// The window's pauses: bench/loop_gap is preloaded into both, and reports each time the window's
// thread went 2 ms or more between two turns of its event loop. "pauseMs" is the longest pause
// from the usable screen until 1.5 s after it (the owner preferences, answered and stored, fall
// inside), the median over the starts, with "pauseMaxMs" the longest of all; "barePauseMs" the
// same for the reference. Goal: within 16 ms. "sleepingLoopMs" and "sleepingLoopMaxMs" are the
// same figures for a plain thread of this bench that sleeps a millisecond at a time through each of
// the program's watched 1.5 s: what the machine alone does to a loop in the same run.
// For whole-process figures (CPU, memory, the quit included), bench/start_to_usable runs one start
// to the usable screen and out, under /usr/bin/time -v or any timer of processes.
#include "bench_main.h"
#include "bench_support.h"
#include "core/string_helper.h"
#include "net/user_login.h"
#include "net/webservice_helper.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

namespace {
QTemporaryDir* home = nullptr;
std::unique_ptr<StandinServer> server;

// How long after the usable screen the window's pauses are watched.
constexpr double watchAfterUsableMs = 1500;
// The owner preferences' answer when it comes after the first frame.
constexpr int lateAnswerMs = 600;

QProcessEnvironment environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home->path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home->path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir::tempPath());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(LOOP_GAP_PROBE));
    return env;
}

double monotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Start {
    double firstFrame = -1;
    double usable = -1;
    double longestPause = 0; // after the usable screen
    double sleepingLoop = 0; // the longest gap of a sleeping loop meanwhile
};

// Starts the program, waits for its usable screen and watches its pauses for a while after it;
// the milliseconds of both lines (-1 for those that did not come) and the longest pause.
Start toUsableScreen(const QString& binary) {
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(binary, {});
    QByteArray output;
    Start start;
    double usableAt = -1; // monotonic
    std::optional<BenchSupport::SleepingLoop> sleeper;
    while (clock.elapsed() < 30000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(20);
        output += process.readAll();
        const double now = double(clock.nsecsElapsed()) / 1e6;
        if (start.firstFrame < 0 && output.contains("First frame drawn"))
            start.firstFrame = now;
        if (start.usable < 0 && output.contains("Usable screen drawn")) {
            start.usable = now;
            usableAt = monotonicMs();
            sleeper.emplace();
        }
        if (start.usable >= 0 && now > start.usable + watchAfterUsableMs)
            break;
    }
    if (sleeper)
        start.sleepingLoop = sleeper->stop();
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (start.usable < 0) {
        std::fprintf(stderr, "%s did not draw:\n%s\n", qPrintable(binary), output.constData());
        return start;
    }
    static const QRegularExpression pauseLine(QStringLiteral("loop pause ([0-9.]+) ms ending ([0-9.]+)"));
    for (auto it = pauseLine.globalMatch(QString::fromUtf8(output)); it.hasNext();) {
        const auto m = it.next();
        const double pause = m.captured(1).toDouble();
        const double end = m.captured(2).toDouble();
        if (end >= usableAt && end <= usableAt + watchAfterUsableMs)
            start.longestPause = std::max(start.longestPause, pause);
    }
    return start;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each iteration starts the reference and then the program, so that both meet the same machine;
// the ratio is of the medians. The iteration time is the program's.
void run(benchmark::State& state, const QString& binary) {
    std::vector<double> bare, program, firstFrame, pairs, pauses, barePauses, sleeping;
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
        pauses.push_back(start.longestPause);
        barePauses.push_back(reference.longestPause);
        sleeping.push_back(start.sleepingLoop);
    }
    state.counters["bareMs"] = median(bare);
    state.counters["firstFrameMs"] = median(firstFrame);
    state.counters["vsBare"] = median(program) / median(bare);
    // The machine can change pace between iterations (the reference alone shows it: two clusters of
    // times); a pair started back to back meets one pace, so the median of the pairs' ratios is the
    // steadier figure of the two.
    state.counters["vsBarePaired"] = median(pairs);
    state.counters["pauseMs"] = median(pauses);
    state.counters["pauseMaxMs"] = *std::max_element(pauses.begin(), pauses.end());
    state.counters["barePauseMs"] = median(barePauses);
    state.counters["sleepingLoopMs"] = median(sleeping);
    state.counters["sleepingLoopMaxMs"] = *std::max_element(sleeping.begin(), sleeping.end());
}

// A signed-in user of the stand-in's demo company: this device signed in through the real login
// upload, so that the owner preferences the start asks for are the account's, not a refusal.
void signIn() {
    server = std::make_unique<StandinServer>();
    runTask(server->useForClient());
    auto* prefs = runTask(DatabasePreferences::getInstance());
    const QString deviceId = prefs->getString(QStringLiteral("device_id")).value_or(QString());
    User::deviceId = deviceId;
    const QString payload = runTask(StringHelper::compressAndBase64Encode(
        UserLogin::loginText(QStringLiteral("demo@pelmo.co"), QStringLiteral("demo1234"),
                             QStringLiteral("DEMO"), QStringLiteral("reg-bench"))));
    if (!runTask(User::login(deviceId, payload)).success)
        std::fprintf(stderr, "the stand-in refused the demo login\n");
    runTask(prefs->setString(QStringLiteral("userEmail"), QStringLiteral("demo@pelmo.co")));
    runTask(prefs->setString(QStringLiteral("companyLogin"), QStringLiteral("DEMO")));
    runTask(prefs->setString(QStringLiteral("companyId"), QStringLiteral("DEMO-0042")));
    runTask(prefs->setBool(QStringLiteral("validUser"), true));
    runTask(DatabaseHandler::database())->exec("INSERT INTO people (serverId, name) VALUES (101, 'Laura')");
    DatabaseHandler::closeForTesting();
}

// 0: nobody signed in (the login form); 1: signed in, the server answers at once; 2: signed in,
// the owner preferences come after the first frame.
void BM_PelmoToUsableScreen(benchmark::State& state) {
    if (state.range(0) > 0) {
        if (!server)
            signIn();
        if (state.range(0) == 2)
            server->misbehave(QStringLiteral("RetrieveOwnerV3"), QStringLiteral("slow"),
                              {{QStringLiteral("delayMs"), lateAnswerMs}});
        else
            server->clearMisbehaviour();
    }
    const qsizetype asked = server ? server->requests(QStringLiteral("RetrieveOwnerV3")).size() : 0;
    run(state, QStringLiteral(PELMO_BINARY));
    // Every signed-in start asked for the owner preferences (one a start).
    if (state.range(0) > 0)
        state.counters["ownerRequests"] =
            double(server->requests(QStringLiteral("RetrieveOwnerV3")).size() - asked);
}
} // namespace

BENCHMARK(BM_PelmoToUsableScreen)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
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
    server.reset();
    return 0;
}
