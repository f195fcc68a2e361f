// A day refresh whose visits carry long texts, written by the store writer in several commits, in
// a child process (this test binary started again with the child's test selected) that is killed
// in the middle of its writes while this process opens, reads and closes the store beside it:
// "Pelmo.db" stays intact, every stored visit is whole, and the next refresh completes the day.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include "records/visit.h"
#include "store/database_handler.h"
#include "store/sqlite_db.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/visit_fixture.h"

namespace {

const char* childDataVariable = "PELMO_DAY_REFRESH_CHILD_DATA";
const QDateTime kDay(QDate(2024, 5, 13), QTime(0, 0));
constexpr int kVisits = 40;
constexpr qsizetype kChars = 200 * 1024;

QString textOf(int i) {
    return QString(kChars, QChar(u'a' + i % 26));
}

// The child: stores the day again and again until it is killed.
TEST(DayRefreshChild, RefreshesUntilKilled) {
    const QByteArray data = qgetenv(childDataVariable);
    if (data.isEmpty())
        GTEST_SKIP() << "runs only as the child process of DayRefreshKill";
    qputenv("XDG_DATA_HOME", data);
    User::deviceId = QStringLiteral("device-1");
    User::personId = 77;
    auto* db = runTask(DatabaseHandler::database());
    for (;;) {
        db->exec(QStringLiteral("DELETE FROM visits"));
        runTask(Visit::refresh(kDay));
    }
}

class DayRefreshKill : public VisitServerFixture {};

TEST_F(DayRefreshKill, AKilledRefreshLeavesTheStoreWholeAndTheNextOneCompletesTheDay) {
    QList<QStringList> records;
    for (int i = 0; i < kVisits; ++i) {
        const QString start = QStringLiteral("05/13/2024 08:%1 AM").arg(i, 2, 10, QLatin1Char('0'));
        records << QStringList{
            QString::number(7000 + i), start, start, "3", textOf(i), "12", "N1", "Abierta", "", "", "",
            QString::number(i),        "",    "1"};
    }
    server.setFixtureRecords("visits-05-13-2024", records);
    const QString path = DatabaseHandler::databasePath();
    DatabaseHandler::closeForTesting();

    const int pauses[] = {0, 150, 400};
    for (const int pause : pauses) {
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(childDataVariable, qEnvironmentVariable("XDG_DATA_HOME"));
        env.insert("TMPDIR", qEnvironmentVariable("HOME"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.setStandardOutputFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=DayRefreshChild.RefreshesUntilKilled")});
        ASSERT_TRUE(child.waitForStarted(10000));
        // Beside the child's writes: this process opens the store, reads it and closes it, until
        // some of the day has landed.
        const auto stored = [&] {
            sql::Database beside(path);
            return beside.query(QStringLiteral("SELECT COUNT(*) FROM visits")).first().at(0).toInt();
        };
        ASSERT_TRUE(waitUntil([&] { return stored() >= 3; }, 30000));
        QThread::msleep(pause);
        child.kill();
        child.waitForFinished(5000);
    }

    db = runTask(DatabaseHandler::database());
    EXPECT_EQ(db->query("PRAGMA integrity_check").first().at(0).toString(), "ok");
    // What landed is whole: a visit is written with all its text or not at all.
    for (const auto& row : db->query("SELECT serverId, description FROM visits")) {
        const int i = int(row.at(0).toLongLong() - 7000);
        EXPECT_TRUE(row.at(1).toString() == textOf(i)) << "visit " << i;
    }
    runTask(Visit::refresh(kDay));
    EXPECT_EQ(count("SELECT COUNT(*) FROM visits"), kVisits);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT localId) FROM visits"), kVisits);
}

} // namespace
