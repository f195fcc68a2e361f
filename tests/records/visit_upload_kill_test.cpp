// A program killed in the middle of its uploads loses no queued visit or status change and leaves
// "Pelmo.db" intact. The uploads run in a child process (this test binary started again with the
// child's test selected), which is killed while the stand-in server holds its requests.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QThread>

#include "records/visit.h"
#include "records/visit_change_status.h"
#include "store/user.h"
#include "support/qstring_printer.h"
#include "support/standin_server.h"
#include "support/visit_fixture.h"

namespace {

const char* childDataVariable = "PELMO_UPLOAD_CHILD_DATA";
const QString addVisit = QStringLiteral("UploadEntityCompressed:addVisitV2");
const QString changeUpload = QStringLiteral("UploadEntityCompressed:changeVisitStatusStateMachineV4");

// The child: works on the parent's database and uploads until it is killed.
TEST(VisitUploadChild, UploadsUntilKilled) {
    const QByteArray data = qgetenv(childDataVariable);
    if (data.isEmpty())
        GTEST_SKIP() << "runs only as the child process of VisitUploadKill";
    qputenv("XDG_DATA_HOME", data);
    User::deviceId = QStringLiteral("device-1");
    User::personId = 77;
    for (;;) {
        runTask(Visit::syncAllPendingVisits());
        runTask(VisitChangeStatus::sendPendingToServer());
    }
}

class VisitUploadKill : public VisitServerFixture {
protected:
    void SetUp() override {
        VisitServerFixture::SetUp();
        addNode(3, "N1", "Abierta");
        addLink(3, "L-go", "N1", "N2");
    }

    // Starts the child and returns once it is running.
    std::unique_ptr<QProcess> startChild() {
        auto child = std::make_unique<QProcess>();
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(childDataVariable, qEnvironmentVariable("XDG_DATA_HOME"));
        env.insert("TMPDIR", qEnvironmentVariable("HOME")); // what a killed child leaves goes with ours
        child->setProcessEnvironment(env);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->setStandardOutputFile(QProcess::nullDevice());
        child->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=VisitUploadChild.UploadsUntilKilled")});
        EXPECT_TRUE(child->waitForStarted(10000));
        return child;
    }

    int uploadsReceived() {
        return int(server.requests(addVisit).size() + server.requests(changeUpload).size());
    }
};

TEST_F(VisitUploadKill, KilledUploadRunLosesNothing) {
    // Visits made on the device without a connection, each with a status change, and queued
    // changes of server visits.
    QSet<QString> changeIds;
    QList<qint64> offlineLocalIds;
    for (int i = 0; i < 4; ++i) {
        Visit v = serverVisit(-(10 + i), "05/13/2024 08:00");
        v.nodeGUID = "N1";
        v.pendingToSend = 1;
        v.syncStatus = 0;
        v.createdOffline = 1;
        offlineLocalIds << store(v);
        addChange(*v.serverId, QStringLiteral("O%1").arg(i));
        changeIds << QStringLiteral("u-%1-O%2").arg(*v.serverId).arg(i);
    }
    for (int i = 0; i < 4; ++i) {
        Visit v = serverVisit(9100 + i, "05/13/2024 09:00");
        v.nodeGUID = "N1";
        store(v);
        addChange(9100 + i, QStringLiteral("S%1").arg(i));
        changeIds << QStringLiteral("u-%1-S%2").arg(9100 + i).arg(i);
    }
    DatabaseHandler::closeForTesting();

    // Slow answers keep the child in the middle of its run; it is killed at different moments
    // after some of its requests have come in, further into the run each time.
    server.misbehave("*", "slow", {{"delayMs", 250}});
    const std::pair<int, int> rounds[] = {{1, 0}, {2, 120}, {3, 260}, {2, 40}};
    for (const auto& [requests, pause] : rounds) {
        auto child = startChild();
        const int before = uploadsReceived();
        ASSERT_TRUE(waitUntil([&] { return uploadsReceived() >= before + requests; }, 20000));
        QThread::msleep(pause);
        child->kill();
        child->waitForFinished(5000);
    }
    server.clearMisbehaviour();
    db = runTask(DatabaseHandler::database());
    EXPECT_EQ(db->query("PRAGMA integrity_check").first().at(0).toString(), "ok");

    // The queued records are all still there or already on the server; a run of this program
    // sends the rest.
    runTask(Visit::syncAllPendingVisits());
    runTask(VisitChangeStatus::sendPendingToServer());
    EXPECT_EQ(count("SELECT COUNT(*) FROM visitChangeStatus"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM visits WHERE serverId < 0 OR syncStatus != 2"), 0);

    QSet<QString> received;
    for (const auto& r : server.requests(changeUpload))
        received << r.toObject().value("decoded").toString().split("!~]").value(7);
    EXPECT_TRUE(received.contains(changeIds)) << "changes lost";
    // Every visit made offline reached the server and its change went with the server's id.
    for (qint64 local : offlineLocalIds) {
        const auto v = runTask(VisitDatabaseHandler().getByLocalId(local));
        ASSERT_TRUE(v.has_value());
        EXPECT_GT(*v->serverId, 0);
    }
    const auto changes = server.control("visits").toObject().value("changes").toArray();
    for (const auto& c : changes)
        EXPECT_GT(c.toObject().value("visitId").toString().toLongLong(), 0);
}

} // namespace
