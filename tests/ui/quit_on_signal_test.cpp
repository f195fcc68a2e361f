// SIGTERM (the desktop's log-out) and SIGINT (a terminal's Ctrl+C) end the program even while a
// window refuses to close, and the program's end still writes the field states handed over before
// it. The program runs as a child process (this test binary started again with the child's test
// selected).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include "core/guarded.h"
#include "core/quit_on_signal.h"
#include "records/form_field.h"
#include "store/database_handler.h"
#include "store/store_writer.h"
#include "support/test_util.h"
#include "ui/emergency_dialog.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

const char* childDataVariable = "PELMO_QUIT_CHILD_DATA";

QString heldKey() {
    return FormField::keyJson(QStringLiteral("typed"), 12, 3, QStringLiteral("null"), QStringLiteral("-1"), 7,
                              QStringLiteral("g"), 99);
}

// The child: the emergency dialog open (it refuses to close until the seller answers), a typed
// state that the writer holds back until the event loop has ended, then the event loop until a
// signal ends it.
TEST(QuitOnSignalChild, RunsUntilASignalEndsIt) {
    if (qEnvironmentVariableIsEmpty(childDataVariable))
        GTEST_SKIP() << "runs only as the child process of QuitOnSignal";
    qputenv("XDG_DATA_HOME", qgetenv(childDataVariable));
    runTask(DatabaseHandler::database());
    QuitOnSignal::install();
    EmergencyDialog dialog([] {});
    dialog.setTickInterval(600000);
    dialog.show();

    static std::atomic<bool> loopEnded{false};
    StoreWriter::setBeforeEachTransactionForTesting([](sql::Database&) {
        while (!loopEnded)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    QList<EncodedFormField> states{
        {heldKey(), "{\"value\":\"escrito antes de la senal\"", QStringLiteral("PelmoTextField"), "{}"}};
    Guarded::start(FormFieldDatabaseHandler().storeAll(std::move(states)), QStringLiteral("typed state"));
    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    const int code = QCoreApplication::exec();
    loopEnded = true;
    std::printf("event loop ended with %d\n", code);
    std::fflush(stdout);
    // The program's end (the application object's post routines) waits for the writer.
}

// The child when the display's server ends with the same Ctrl+C: the platform ends the program by
// exit(1) from inside the event loop, here before the signal's own turn comes (the event loop's
// thread is held until the signal has come). A typed state is still on its way to the store.
TEST(QuitOnSignalChild, EndsByExitFromTheEventLoopOnceASignalCame) {
    if (qEnvironmentVariableIsEmpty(childDataVariable))
        GTEST_SKIP() << "runs only as the child process of QuitOnSignal";
    qputenv("XDG_DATA_HOME", qgetenv(childDataVariable));
    QuitOnSignal::install();
    runTask(DatabaseHandler::database());
    StoreWriter::setBeforeEachTransactionForTesting([](sql::Database&) {
        while (QuitOnSignal::received() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    QList<EncodedFormField> states{
        {heldKey(), "{\"value\":\"escrito antes de la senal\"", QStringLiteral("PelmoTextField"), "{}"}};
    Guarded::start(FormFieldDatabaseHandler().storeAll(std::move(states)), QStringLiteral("typed state"));
    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        std::fflush(stdout);
        while (QuitOnSignal::received() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::exit(1); // as the platform does when its display's connection breaks
    });
    QCoreApplication::exec();
    std::printf("the event loop ended by itself\n");
}

TEST(QuitOnSignal, ADisplayThatEndsWithTheSignalStillGivesTheSignalsEnd) {
    runTask(DatabaseHandler::database());
    DatabaseHandler::closeForTesting();
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(childDataVariable, qEnvironmentVariable("XDG_DATA_HOME"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setChildProcessModifier([] { ::setpgid(0, 0); });
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=QuitOnSignalChild.EndsByExitFromTheEventLoopOnceASignalCame")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray output;
    while (!output.contains("ready\n") && child.waitForReadyRead(30000))
        output += child.readAll();
    ASSERT_TRUE(output.contains("ready\n")) << output.toStdString();

    ASSERT_EQ(::kill(-pid_t(child.processId()), SIGINT), 0);
    const bool ended = child.waitForFinished(20000);
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    output += child.readAll();
    ASSERT_TRUE(ended) << "still running after the signal: " << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 130) << output.toStdString();
    EXPECT_TRUE(output.contains("Quitting on signal 2")) << output.toStdString();
    EXPECT_FALSE(output.contains("the event loop ended by itself")) << output.toStdString();
    // The child's end closed the store: its log folded back and removed.
    EXPECT_FALSE(QFile::exists(DatabaseHandler::databasePath() + "-wal"));
    const auto stored = runTask(FormFieldDatabaseHandler().get(heldKey()));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->json, "{\"value\":\"escrito antes de la senal\",\"parentForm\":{}}");
}

// The desktop's log-out (SIGTERM) and the terminal's Ctrl+C (SIGINT, to the whole process group,
// as a terminal sends it).
struct QuitSignal {
    const char* name;
    int number;
};

void PrintTo(const QuitSignal& s, std::ostream* os) {
    *os << s.name;
}

class QuitSignals : public testing::TestWithParam<QuitSignal> {};

TEST_P(QuitSignals, EndsTheProgramWhileAWindowRefusesToCloseAndTheWriterFinishes) {
    const QuitSignal quit = GetParam();
    runTask(DatabaseHandler::database());
    DatabaseHandler::closeForTesting();
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(childDataVariable, qEnvironmentVariable("XDG_DATA_HOME"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setChildProcessModifier([] { ::setpgid(0, 0); });
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=QuitOnSignalChild.RunsUntilASignalEndsIt")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray output;
    while (!output.contains("ready\n") && child.waitForReadyRead(30000))
        output += child.readAllStandardOutput();
    ASSERT_TRUE(output.contains("ready\n")) << output.toStdString();

    ASSERT_EQ(::kill(-pid_t(child.processId()), quit.number), 0);
    const bool ended = child.waitForFinished(20000);
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    output += child.readAllStandardOutput();
    ASSERT_TRUE(ended) << "still running after the signal: " << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The loop's code is the status a shell gives a process ended by that signal (128 + its number).
    EXPECT_TRUE(output.contains("event loop ended with " + QByteArray::number(128 + quit.number)))
        << output.toStdString();

    // Written by the program's end only: the writer held it until the event loop had ended.
    const auto stored = runTask(FormFieldDatabaseHandler().get(heldKey()));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->json, "{\"value\":\"escrito antes de la senal\",\"parentForm\":{}}");
}

INSTANTIATE_TEST_SUITE_P(QuitOnSignal, QuitSignals,
                         testing::Values(QuitSignal{"Sigterm", SIGTERM},
                                         QuitSignal{"SigintToTheGroup", SIGINT}),
                         [](const testing::TestParamInfo<QuitSignal>& info) { return info.param.name; });

} // namespace
