// The program killed (kill -9) while a catalogue download writes its rows beside the table, and
// while the old rows are removed after the swap, with another process writing to the store all
// along: the store is whole every time, the catalogue is the old one or the new one in full, and
// every write the other process saw committed is there. The program runs as a child process (this
// test binary started again with the child's test selected).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <csignal>

#include "core/guarded.h"
#include "records/catalogue_download.h"
#include "records/person.h"
#include "store/database_handler.h"
#include "support/standin_server.h"
#include "support/test_util.h"

namespace {
const char* childDataVariable = "PELMO_CATALOGUE_KILL_CHILD_DATA";
constexpr int kPeople = 300000;

QString people(const QString& prefix) {
    QString text;
    text.reserve(kPeople * 56);
    for (int i = 1; i <= kPeople; ++i)
        text +=
            QStringLiteral("%1!~]%2 %1!~]Cargo!~]300!~]601!~]p%1@x.co!~]!~]EMP-%1!~]!~]").arg(i).arg(prefix);
    return text;
}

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
    qputenv("XDG_DATA_HOME", data);
    LogCapture log; // the download logs the whole response
    runTask(DatabaseHandler::database());
    bool writing = false;
    QObject::connect(catalogue::DownloadProgress::instance(), &catalogue::DownloadProgress::progressed,
                     [&](const QString&, double, qint64 rows) {
                         if (!writing && rows >= kPeople / 4) {
                             writing = true;
                             say("writing");
                         }
                     });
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
    runTask(catalogue::tidied());
    server.setFixture("GetPeople", people(QStringLiteral("Despues")));
    const QString path = DatabaseHandler::databasePath();
    runTask(DatabaseHandler::database())->exec("CREATE TABLE outsider_notes (n INTEGER PRIMARY KEY)");

    // Another process that writes all along, reading and writing: it says each number it committed.
    QProcess outsider;
    outsider.start(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"),
                    QStringLiteral("while :; do \"$0\" -cmd '.timeout 10000' \"$1\" "
                                   "'INSERT INTO outsider_notes VALUES ((SELECT coalesce(max(n), 0) + 1 FROM "
                                   "outsider_notes)); SELECT max(n) FROM outsider_notes;'; sleep 0.02; done"),
                    sqlite3, path});
    ASSERT_TRUE(outsider.waitForStarted());
    qint64 confirmed = 0;
    const auto readOutsider = [&] {
        for (const QByteArray& line : outsider.readAllStandardOutput().split('\n'))
            if (!line.trimmed().isEmpty())
                confirmed = std::max(confirmed, line.trimmed().toLongLong());
    };

    int kills = 0;
    for (const char* moment : {"writing", "landed", "writing", "landed", "writing", "landed"}) {
        SCOPED_TRACE(moment);
        DatabaseHandler::closeForTesting();
        const QString before = [&] {
            sql::Database look(path);
            return look.query("SELECT name FROM people WHERE serverId = 7").first().at(0).toString();
        }();
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(childDataVariable, qEnvironmentVariable("XDG_DATA_HOME"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=CatalogueKillChild.DownloadsAndSaysWhereItIs")});
        ASSERT_TRUE(child.waitForStarted(10000));
        QByteArray said;
        const bool reached = waitUntil(
            [&] {
                said += child.readAllStandardOutput();
                readOutsider();
                return said.contains(moment) || child.state() == QProcess::NotRunning;
            },
            120000);
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished(10000);
        EXPECT_TRUE(reached && said.contains(moment)) << said.toStdString();
        if (said.contains("tidied"))
            std::cout << "the tidy had ended when the kill came\n";
        else
            ++kills;
        readOutsider();

        sql::Database look(path);
        EXPECT_EQ(look.query("PRAGMA integrity_check").first().at(0).toString(), "ok");
        EXPECT_EQ(look.query("SELECT count(*) FROM people").first().at(0).toLongLong(), kPeople);
        const QString after =
            look.query("SELECT name FROM people WHERE serverId = 7").first().at(0).toString();
        if (QByteArray(moment) == "landed")
            EXPECT_EQ(after, "Despues 7");
        else
            EXPECT_TRUE(after == before || after == "Despues 7") << after.toStdString();
        const qint64 count = look.query("SELECT count(*) FROM outsider_notes").first().at(0).toLongLong();
        EXPECT_EQ(look.query("SELECT max(n) FROM outsider_notes").first().at(0).toLongLong(), count);
        EXPECT_GE(count, confirmed);
    }
    outsider.kill();
    outsider.waitForFinished();
    EXPECT_GE(kills, 4) << "the kills came after the work they were meant to cut";
    EXPECT_GT(confirmed, 10) << "the other process wrote all along";
    // The program's next opening goes on from there.
    auto* db = runTask(DatabaseHandler::database());
    EXPECT_EQ(db->query("PRAGMA integrity_check").first().at(0).toString(), "ok");
}
