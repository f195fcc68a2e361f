// The program ends while a catalogue download writes, or while its old rows are being removed, with
// a window write waiting for the turn that the download holds at the store's lock: the end stops
// the download and the program ends, with the store whole. The program runs as a child process
// (this test binary started again with the child's test selected); the parent reads the store
// after it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include "core/guarded.h"
#include "records/catalogue_download.h"
#include "records/person.h"
#include "store/database_handler.h"
#include "store/write_turn.h"
#include "support/standin_server.h"
#include "support/test_util.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

const char* childDataVariable = "PELMO_CATALOGUE_EXIT_CHILD_DATA";
const char* childMomentVariable = "PELMO_CATALOGUE_EXIT_CHILD_MOMENT";
constexpr int kPeople = 300000;

QString people(const QString& prefix) {
    QString text;
    text.reserve(kPeople * 56);
    for (int i = 1; i <= kPeople; ++i)
        text +=
            QStringLiteral("%1!~]%2 %1!~]Cargo!~]300!~]601!~]p%1@x.co!~]!~]EMP-%1!~]!~]").arg(i).arg(prefix);
    return text;
}

int waiting = 0; // window writes asked for and not yet written

void windowWrite(int n) {
    ++waiting;
    Guarded::start(
        [](int n) -> QCoro::Task<> {
            sql::Database* main = co_await DatabaseHandler::database();
            main->execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('probe', ?)", {n});
            --waiting;
        }(n),
        QStringLiteral("probe"));
}

// At the program's end, before the download's worker is stopped (the routines run in the reverse
// order of their adding): a window write asked for while the download holds the turn. It waits,
// and the turn is handed to it through an event loop that no longer turns.
void askAtTheEnd() {
    qAddPostRoutine([] {
        // The window's last turn ends here (the event loop's next turn would have ended it), so
        // the download goes on in its own turns.
        WriteTurn::releaseWindow();
        bool asked = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!asked && std::chrono::steady_clock::now() < until) {
            if (WriteTurn::backgroundHolds() == 1) {
                windowWrite(-1);
                asked = true;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        std::printf("%s\n", asked && waiting > 0 ? "a window write waits behind the download"
                                                 : "the download held no turn");
        std::fflush(stdout);
    });
}

// The child: downloads the catalogue over one as large, the window writing all along, and ends its
// event loop at the moment it is told: a quarter of the rows written, or the download landed and
// its old rows starting to go.
TEST(CatalogueExitChild, EndsAtTheMomentItIsTold) {
    const QByteArray data = qgetenv(childDataVariable);
    if (data.isEmpty())
        GTEST_SKIP() << "runs only as the child process of CatalogueExit";
    qputenv("XDG_DATA_HOME", data);
    qputenv("PELMO_TEST_ENDS_AS_THE_PROGRAM", "1"); // not waiting for the download as the suite would
    const bool whileWriting = qgetenv(childMomentVariable) == "writing";
    LogCapture log; // the download logs the whole response
    runTask(DatabaseHandler::database());
    int n = 0;
    QTimer window;
    window.setInterval(2);
    QObject::connect(&window, &QTimer::timeout, [&] { windowWrite(++n); });
    window.start();
    bool ending = false;
    if (whileWriting)
        QObject::connect(catalogue::DownloadProgress::instance(), &catalogue::DownloadProgress::progressed,
                         &window, // the download goes on after this body: no call reaches its locals
                         [&](const QString&, double, qint64 rows) {
                             if (ending || rows < kPeople / 4)
                                 return;
                             ending = true;
                             askAtTheEnd();
                             QCoreApplication::exit(0);
                         });
    // Killed (by the parent) once the old rows are dropped and their pages are being given back.
    const bool killed = qgetenv(childMomentVariable) == "killed";
    QTimer freePages;
    freePages.setInterval(1);
    QObject::connect(&freePages, &QTimer::timeout, [&] {
        sql::Database* main = DatabaseHandler::openDatabase();
        if (main && main->query("PRAGMA freelist_count").first().at(0).toLongLong() > 0) {
            freePages.stop();
            std::printf("giving pages back\n");
            std::fflush(stdout);
        }
    });
    Guarded::start(
        [](bool whileWriting, bool killed, QTimer* freePages) -> QCoro::Task<> {
            co_await Person::getFromServer();
            if (whileWriting)
                co_return;
            if (killed) {
                freePages->start();
                co_return;
            }
            askAtTheEnd();
            QCoreApplication::exit(0);
        }(whileWriting, killed, &freePages),
        QStringLiteral("download"));
    QCoreApplication::exec();
    std::printf("event loop ended after %d window writes\n", n);
    std::fflush(stdout);
}

TEST(CatalogueExit, TheProgramEndsWhileADownloadHoldsTheTurnAWindowWriteWaitsFor) {
    LogCapture log;
    StandinServer server;
    runTask(server.useForClient());
    server.setFixture("GetPeople", people(QStringLiteral("Antes")));
    runTask(Person::getFromServer());
    runTask(catalogue::tidied());
    server.setFixture("GetPeople", people(QStringLiteral("Despues")));

    // One end of the program at `moment`, and the store after it; what the child printed.
    const auto endAt = [&](const std::string& moment) {
        DatabaseHandler::closeForTesting();
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(childDataVariable, qEnvironmentVariable("XDG_DATA_HOME"));
        env.insert(childMomentVariable, QString::fromStdString(moment));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=CatalogueExitChild.EndsAtTheMomentItIsTold")});
        EXPECT_TRUE(child.waitForStarted(10000));
        // Far longer than the download and the removal take: only a hang reaches it.
        const bool ended = child.waitForFinished(180000);
        if (!ended) {
            child.kill();
            child.waitForFinished(10000);
        }
        const QByteArray output = child.readAllStandardOutput();
        EXPECT_TRUE(ended) << "the program did not end: " << output.toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();

        auto* db = runTask(DatabaseHandler::database());
        EXPECT_EQ(db->query("PRAGMA integrity_check").first().at(0).toString(), "ok");
        // A download stopped half-way leaves the rows it would have replaced; one that landed
        // before the end leaves its own (what the removal left goes with the next download).
        EXPECT_EQ(db->query("SELECT COUNT(*) FROM people").first().at(0).toLongLong(), kPeople);
        EXPECT_EQ(db->query("SELECT name FROM people WHERE serverId = 7").first().at(0).toString(),
                  moment == "writing" ? "Antes 7" : "Despues 7");
        return output;
    };

    for (const std::string moment : {"writing", "tidying"}) {
        SCOPED_TRACE(moment);
        // Under load the child's end may come after the moment has passed (the old rows all gone,
        // no turn held): that end proves nothing, and the moment is tried again, twice at most.
        QByteArray output;
        for (int attempt = 1; attempt <= 3 && !HasFailure(); ++attempt) {
            output = endAt(moment);
            if (!output.contains("the download held no turn"))
                break;
        }
        // The end met what it must survive.
        EXPECT_TRUE(output.contains("a window write waits behind the download")) << output.toStdString();
    }
}

// Killed -9 once the old rows' pages are free (the table swapped in, the old one dropped): the store
// is whole with the new rows, and the next download takes up what was left, so that the file is
// again at most twice one catalogue, no more than one catalogue's pages free in it.
TEST(CatalogueExit, AKillWhileTheOldRowsPagesAreGivenBackLeavesTheStoreWholeAndTheNextDownloadTidies) {
    LogCapture log;
    StandinServer server;
    runTask(server.useForClient());
    server.setFixture("GetPeople", people(QStringLiteral("Antes")));
    runTask(Person::getFromServer());
    runTask(catalogue::tidied());
    auto* db = runTask(DatabaseHandler::database());
    const auto pragma = [&](const char* name) {
        return runTask(DatabaseHandler::database())
            ->query(QStringLiteral("PRAGMA ") + QLatin1String(name))
            .first()
            .at(0)
            .toLongLong();
    };
    const qint64 pagesOfOne = pragma("page_count");
    server.setFixture("GetPeople", people(QStringLiteral("Despues")));
    DatabaseHandler::closeForTesting();

    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(childDataVariable, qEnvironmentVariable("XDG_DATA_HOME"));
    env.insert(childMomentVariable, QStringLiteral("killed"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=CatalogueExitChild.EndsAtTheMomentItIsTold")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray output;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (!output.contains("giving pages back") && child.state() == QProcess::Running &&
           std::chrono::steady_clock::now() < until) {
        child.waitForReadyRead(5);
        output += child.readAllStandardOutput();
    }
    child.kill(); // SIGKILL
    child.waitForFinished(10000);
    ASSERT_TRUE(output.contains("giving pages back")) << output.toStdString();

    db = runTask(DatabaseHandler::database());
    EXPECT_EQ(db->query("PRAGMA integrity_check").first().at(0).toString(), "ok");
    EXPECT_EQ(db->query("SELECT COUNT(*) FROM people").first().at(0).toLongLong(), kPeople);
    EXPECT_EQ(db->query("SELECT name FROM people WHERE serverId = 7").first().at(0).toString(), "Despues 7");

    server.setFixture("GetPeople", people(QStringLiteral("Otra vez")));
    runTask(Person::getFromServer());
    runTask(catalogue::tidied());
    EXPECT_EQ(db->query("PRAGMA integrity_check").first().at(0).toString(), "ok");
    EXPECT_EQ(db->query("SELECT name FROM people WHERE serverId = 7").first().at(0).toString(), "Otra vez 7");
    EXPECT_EQ(db->query("SELECT COUNT(*) FROM sqlite_master WHERE name GLOB 'pelmo_incoming_*' OR name GLOB "
                        "'pelmo_outgoing_*'")
                  .first()
                  .at(0)
                  .toLongLong(),
              0);
    const qint64 catalogue = db->query("SELECT count(*) FROM dbstat WHERE name IN (SELECT name FROM "
                                       "sqlite_master WHERE tbl_name = 'people')")
                                 .first()
                                 .at(0)
                                 .toLongLong();
    EXPECT_LE(pragma("freelist_count"), catalogue);
    EXPECT_LE(pragma("page_count"), 2 * pagesOfOne + pagesOfOne / 20);
}

} // namespace
