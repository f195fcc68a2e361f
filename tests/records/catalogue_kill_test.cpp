// The program killed (kill -9) while a catalogue download writes its rows beside the table, and
// while the old rows are removed after the swap, with another process writing to the store all
// along: the store is whole every time, the catalogue is the old one or the new one in full, and
// every write the other process saw committed is there. The program runs as a child process (this
// test binary started again with the child's test selected).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <csignal>
#include <iostream>
#include <sqlite3.h>
#include <thread>

#include "core/guarded.h"
#include "records/catalogue_clean_up.h"
#include "records/catalogue_download.h"
#include "records/person.h"
#include "store/database_handler.h"
#include "support/standin_server.h"
#include "support/test_util.h"

namespace {
// The parent hands its data directory to a child through one of these two variables. Each child
// test skips itself when its own variable is empty, so an ordinary run of the whole binary passes
// over both.
const char* childDataVariable = "PELMO_CATALOGUE_KILL_CHILD_DATA";
const char* cleanUpChildDataVariable = "PELMO_CATALOGUE_CLEAN_UP_CHILD_DATA";
constexpr int kPeople = 300000;

QString people(const QString& prefix, int count = kPeople) {
    QString text;
    text.reserve(count * 56);
    for (int i = 1; i <= count; ++i)
        text +=
            QStringLiteral("%1!~]%2 %1!~]Cargo!~]300!~]601!~]p%1@x.co!~]!~]EMP-%1!~]!~]").arg(i).arg(prefix);
    return text;
}

// Another process that writes all along, reading and writing: it says each number it committed.
struct Outsider {
    QProcess process;
    // The highest number read back so far. It is a lower bound for the rows that outsider_notes
    // must hold after a kill.
    qint64 confirmed = 0;
    Outsider(const QString& sqlite3, const QString& path) {
        // The shell takes the two arguments after the script as $0 (the sqlite3 tool) and $1 (the
        // store's path). The INSERT commits by itself before the SELECT prints, so a number on the
        // output stands for a committed row. Each row is max + 1, which gives 1, 2, 3 without
        // gaps. The timeout makes a run wait up to ten seconds for a lock instead of failing at
        // once.
        process.start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("while :; do \"$0\" -cmd '.timeout 10000' \"$1\" "
                            "'INSERT INTO outsider_notes VALUES ((SELECT coalesce(max(n), 0) + 1 FROM "
                            "outsider_notes)); SELECT max(n) FROM outsider_notes;'; sleep 0.02; done"),
             sqlite3, path});
    }
    // Ends the loop also when an ASSERT leaves the test early.
    ~Outsider() { stop(); }
    bool started() { return process.waitForStarted(); }
    // Takes what has arrived and does not wait for more. A number split over two reads, "12" and
    // then "3" for 123, parses as smaller values, which the maximum passes over.
    void read() {
        for (const QByteArray& line : process.readAllStandardOutput().split('\n'))
            if (!line.trimmed().isEmpty())
                confirmed = std::max(confirmed, line.trimmed().toLongLong());
    }
    // Kills the shell alone: a sqlite3 run it had already started may still commit its row. A
    // second call, such as the destructor's after an explicit stop, returns at once.
    void stop() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished();
    }
};

// The parent reads these words through a pipe, where stdout is buffered in blocks. Without the
// flush a word would stay in the buffer and be lost with the kill, and the parent would wait in
// vain.
void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}
} // namespace

// The child: downloads the catalogue and says when a quarter of its rows is written and when it has
// landed (its old rows then go, in pieces); it waits to be killed.
TEST(CatalogueKillChild, DownloadsAndSaysWhereItIs) {
    const QByteArray data = qgetenv(childDataVariable);
    if (data.isEmpty())
        GTEST_SKIP() << "runs only as the child process of CatalogueKill";
    // Has to come before the first use of DatabaseHandler, so that the child opens the parent's
    // store.
    qputenv("XDG_DATA_HOME", data);
    LogCapture log; // the download logs the whole response
    runTask(DatabaseHandler::database());
    bool writing = false;
    QObject::connect(catalogue::DownloadProgress::instance(), &catalogue::DownloadProgress::progressed,
                     [&](const QString&, double, qint64 rows) {
                         // 300000 / 4 = 75000 rows, which leaves most of the writing still ahead
                         // when the kill comes. The flag keeps later progress reports from saying
                         // it again.
                         if (!writing && rows >= kPeople / 4) {
                             writing = true;
                             say("writing");
                         }
                     });
    // "landed" is said once getFromServer has returned and "tidied" once the old rows are gone, so
    // a kill between the two words cuts the removal. The lambda captures nothing, so the coroutine
    // does not depend on the lambda object, which is destroyed at the end of this statement.
    Guarded::start(
        []() -> QCoro::Task<> {
            co_await Person::getFromServer();
            say("landed");
            co_await catalogue::tidied();
            say("tidied");
        }(),
        QStringLiteral("download"));
    QCoreApplication::exec();
}

TEST(CatalogueKill, TheProgramKilledMidDownloadOrMidTidyLeavesTheStoreWholeBesideAnotherWriter) {
    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    ASSERT_FALSE(sqlite3.isEmpty()) << "the sqlite3 tool is needed (scripts/setup installs it)";
    LogCapture log;
    StandinServer server;
    runTask(server.useForClient());
    server.setFixture("GetPeople", people(QStringLiteral("Antes")));
    runTask(Person::getFromServer());
    // Waits until the first catalogue's own clean-up has ended, so that the rounds start from a
    // store with no removal pending.
    runTask(catalogue::tidied());
    server.setFixture("GetPeople", people(QStringLiteral("Despues")));
    const QString path = DatabaseHandler::databasePath();
    // Created before the other process starts, because its INSERT expects the table to be there.
    runTask(DatabaseHandler::database())->exec("CREATE TABLE outsider_notes (n INTEGER PRIMARY KEY)");

    Outsider outsider(sqlite3, path);
    ASSERT_TRUE(outsider.started());
    qint64& confirmed = outsider.confirmed;
    const auto readOutsider = [&] { outsider.read(); };

    // Counts the rounds in which the child had not yet said "tidied", those whose kill cut some
    // work.
    int kills = 0;
    for (const char* moment : {"writing", "landed", "writing", "landed", "writing", "landed"}) {
        SCOPED_TRACE(moment);
        // The parent gives up its own connection for the round, so the store is shared by the
        // child and the outsider alone.
        DatabaseHandler::closeForTesting();
        // The first round sees "Antes 7" here. Once a "landed" round has passed it is "Despues 7",
        // the same name the next download brings. The connection closes with the lambda, before
        // the child starts.
        const QString before = [&] {
            sql::Database look(path);
            return look.query("SELECT name FROM people WHERE serverId = 7").first().at(0).toString();
        }();
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(childDataVariable, qEnvironmentVariable("XDG_DATA_HOME"));
        child.setProcessEnvironment(env);
        // Standard error goes straight to the test's own, while standard output stays readable for
        // the child's words.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=CatalogueKillChild.DownloadsAndSaysWhereItIs")});
        ASSERT_TRUE(child.waitForStarted(10000));
        QByteArray said;
        // The output is gathered in one buffer because a word can arrive in pieces. A child that
        // exits early ends the wait too, and the check on the word below then fails without the
        // full two minutes.
        const bool reached = waitUntil(
            [&] {
                said += child.readAllStandardOutput();
                readOutsider();
                return said.contains(moment) || child.state() == QProcess::NotRunning;
            },
            120000);
        ::kill(pid_t(child.processId()), SIGKILL);
        // Once the child has ended, its file locks are released and the checks read what it left
        // behind.
        child.waitForFinished(10000);
        EXPECT_TRUE(reached && said.contains(moment)) << said.toStdString();
        if (said.contains("tidied"))
            std::cout << "the tidy had ended when the kill came\n";
        else
            ++kills;
        // Read before the rows are counted: what is confirmed now was committed earlier, so the
        // later count cannot rightly be smaller.
        readOutsider();

        sql::Database look(path);
        EXPECT_EQ(look.query("PRAGMA integrity_check").first().at(0).toString(), "ok");
        // Both catalogues hold 300000 people, so a partly written one, or the two mixed, would
        // show as another number.
        EXPECT_EQ(look.query("SELECT count(*) FROM people").first().at(0).toLongLong(), kPeople);
        const QString after =
            look.query("SELECT name FROM people WHERE serverId = 7").first().at(0).toString();
        // "landed" is said after the swap, so only the new name will do. After "writing" the child
        // may still have reached the swap before the signal, so either name passes.
        if (QByteArray(moment) == "landed")
            EXPECT_EQ(after, "Despues 7");
        else
            EXPECT_TRUE(after == before || after == "Despues 7") << after.toStdString();
        const qint64 count = look.query("SELECT count(*) FROM outsider_notes").first().at(0).toLongLong();
        // The numbers rise by one from 1, so the count equals the maximum unless a row was lost: 1
        // to 9 without 5 gives a count of 8 and a maximum of 9.
        EXPECT_EQ(look.query("SELECT max(n) FROM outsider_notes").first().at(0).toLongLong(), count);
        EXPECT_GE(count, confirmed);
    }
    outsider.stop();
    // Up to two of the six rounds may find the removal already finished on a fast machine.
    EXPECT_GE(kills, 4) << "the kills came after the work they were meant to cut";
    // Without a fair number of writes the checks on the outsider's rows would prove nothing.
    EXPECT_GT(confirmed, 10) << "the other process wrote all along";
    // The program's next opening goes on from there.
    auto* db = runTask(DatabaseHandler::database());
    EXPECT_EQ(db->query("PRAGMA integrity_check").first().at(0).toString(), "ok");
}

// The child of the clean-up's kill: downloads the catalogue, and holds its clean-up just before the
// old rows go, saying so; it waits to be killed there.
TEST(CatalogueKillChild, HoldsTheCleanUpBeforeTheOldRowsGo) {
    const QByteArray data = qgetenv(cleanUpChildDataVariable);
    if (data.isEmpty())
        GTEST_SKIP() << "runs only as the child process of CatalogueKill";
    qputenv("XDG_DATA_HOME", data);
    LogCapture log;
    runTask(DatabaseHandler::database());
    // The hook does not return, so the removal cannot go on past it and the kill finds the old
    // rows still there, however fast the machine is.
    catalogue::setTidyHookForTesting([](const QString&) {
        say("cleaning");
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    Guarded::start([]() -> QCoro::Task<> { co_await Person::getFromServer(); }(), QStringLiteral("download"));
    QCoreApplication::exec();
}

// kill -9 while the old rows of a catalogue wait to go, another process writing all along: the
// real program's next start drops them within a minute, off the window's thread, and the file
// keeps at most one catalogue's free pages.
TEST(CatalogueKill, AKillDuringTheCleanUpLeavesTheOldRowsOnlyUntilTheNextStart) {
    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    ASSERT_FALSE(sqlite3.isEmpty()) << "the sqlite3 tool is needed (scripts/setup installs it)";
    constexpr int count = 100000;
    LogCapture log;
    StandinServer server;
    runTask(server.useForClient());
    server.setFixture("GetPeople", people(QStringLiteral("Antes"), count));
    runTask(Person::getFromServer());
    runTask(catalogue::tidied());
    server.setFixture("GetPeople", people(QStringLiteral("Despues"), count));
    const QString path = DatabaseHandler::databasePath();
    runTask(DatabaseHandler::database())->exec("CREATE TABLE outsider_notes (n INTEGER PRIMARY KEY)");
    // Closes the parent's connection before the outsider, the child and the program take turns on
    // the file.
    DatabaseHandler::closeForTesting();

    Outsider outsider(sqlite3, path);
    ASSERT_TRUE(outsider.started());
    qint64& confirmed = outsider.confirmed;
    const auto readOutsider = [&] { outsider.read(); };

    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(cleanUpChildDataVariable, qEnvironmentVariable("XDG_DATA_HOME"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=CatalogueKillChild.HoldsTheCleanUpBeforeTheOldRowsGo")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray said;
    ASSERT_TRUE(waitUntil(
        [&] {
            said += child.readAllStandardOutput();
            readOutsider();
            return said.contains("cleaning") || child.state() == QProcess::NotRunning;
        },
        120000));
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished(10000);
    // The wait above also ends when the child exits, so the word itself is checked here.
    ASSERT_TRUE(said.contains("cleaning")) << said.toStdString();
    // Counts the old rows through a new connection each time. A table that has been dropped counts
    // as 0, like an emptied one, and looking in sqlite_master first avoids a query on a missing
    // table. The busy timeout lets the count wait for the other writers' locks.
    const auto outgoingRows = [&] {
        sql::Database look(path);
        sqlite3_busy_timeout(look.handle(), 5000);
        if (look.query("SELECT 1 FROM sqlite_master WHERE name = 'pelmo_outgoing_people'").isEmpty())
            return qint64(0);
        return look.query("SELECT count(*) FROM pelmo_outgoing_people").first().at(0).toLongLong();
    };
    // The precondition for the rest: all 100000 old rows are still there, so their absence later
    // is the work of the program's start.
    ASSERT_EQ(outgoingRows(), count) << "the old rows were not left by the kill";

    // The real program started as a seller starts it.
    QProcess pelmo;
    QProcessEnvironment pelmoEnv = QProcessEnvironment::systemEnvironment();
    // Lets the program run its windows without a display.
    pelmoEnv.insert("QT_QPA_PLATFORM", "offscreen");
    pelmo.setProcessEnvironment(pelmoEnv);
    pelmo.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer since;
    // Started before the process, so the time reported includes the program's own start-up.
    since.start();
    pelmo.start(QStringLiteral(PELMO_BINARY), {});
    ASSERT_TRUE(pelmo.waitForStarted());
    const bool gone = waitUntil(
        [&] {
            readOutsider();
            return outgoingRows() == 0 || pelmo.state() == QProcess::NotRunning;
        },
        60000);
    const qint64 tookMs = since.elapsed();
    pelmo.terminate();
    pelmo.waitForFinished(10000);
    // Stopped first and read afterwards, so that the last numbers printed are in confirmed before
    // the rows are counted.
    outsider.stop();
    readOutsider();
    // The wait also ends if the program exits, so the rows are counted once more.
    EXPECT_TRUE(gone && outgoingRows() == 0) << "the old rows were still there after " << tookMs << " ms";
    std::cout << "the old rows went " << tookMs << " ms after the start\n";

    sql::Database look(path);
    EXPECT_EQ(look.query("PRAGMA integrity_check").first().at(0).toString(), "ok");
    EXPECT_EQ(look.query("SELECT name FROM people WHERE serverId = 7").first().at(0).toString(), "Despues 7");
    EXPECT_EQ(look.query("SELECT count(*) FROM people").first().at(0).toLongLong(), count);
    const qint64 pages = look.query("PRAGMA page_count").first().at(0).toLongLong();
    const qint64 freePages = look.query("PRAGMA freelist_count").first().at(0).toLongLong();
    // Free pages may be at most half of the file: 400 free of 1000 passes, since 600 are in use,
    // while 600 free against 400 in use fails.
    EXPECT_LE(freePages, pages - freePages) << "more free pages than the store holds";
    const qint64 notes = look.query("SELECT count(*) FROM outsider_notes").first().at(0).toLongLong();
    EXPECT_EQ(look.query("SELECT max(n) FROM outsider_notes").first().at(0).toLongLong(), notes);
    EXPECT_GE(notes, confirmed);
    EXPECT_GT(confirmed, 10) << "the other process wrote all along";
}
