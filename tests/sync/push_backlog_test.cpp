// A backlog of pushed messages over the stand-in's real Socket.IO server, with the link dropped
// while it drains: the server sends every message it still holds again at the next connect, and
// each message id is still taken once.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <algorithm>

#include "net/http_exchange.h"
#include "store/database_handler.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"
#include "sync/socket_io_client.h"

namespace {
class PushBacklog : public ::testing::Test {
protected:
    void SetUp() override {
        db = runTask(DatabaseHandler::database());
        runTask(server.useForClient());
        SocketIoClient::timing().reconnectDelayMs = 200;
        User::companyId = QStringLiteral("DEMO-0042");
        User::userEmail = QStringLiteral("demo@pelmo.co");
        User::deviceId = QStringLiteral("device-1");
    }
    void TearDown() override {
        SocketCommunication::resetForTesting();
        SocketIoClient::timing() = SocketIoClient::Timing();
    }

    QJsonObject status() const { return server.pushStatus(); }
    qsizetype pending() const { return status().value(QStringLiteral("pending")).toArray().size(); }
    void queue(const QJsonArray& list) const {
        server.control(QStringLiteral("push/queue"), {{"list", list}});
    }
    static QJsonObject message(const QString& statement, qint64 id) {
        return {{"entity", QStringLiteral("DATABASE_SQL!~]") + statement + QStringLiteral("!~]")},
                {"id", id}};
    }

    StandinServer server;
    sql::Database* db = nullptr;
};
} // namespace

TEST_F(PushBacklog, AThousandInsertsLeaveAThousandRowsThoughTheLinkDropsMidBacklog) {
    runTask(SocketCommunication::connectToServerAsync());
    ASSERT_TRUE(waitUntil([] { return SocketCommunication::isConnected(); }));
    queue({message(QStringLiteral("CREATE TABLE pushed_rows (n INTEGER)"), 1)});
    ASSERT_TRUE(waitUntil([&] { return pending() == 0; }));

    constexpr int count = 1000;
    QJsonArray inserts;
    for (int n = 1; n <= count; ++n)
        inserts.append(message(QStringLiteral("INSERT INTO pushed_rows VALUES (%1)").arg(n), 1000 + n));
    queue(inserts);
    // Dropped once the client is well into the backlog and far from its end.
    ASSERT_TRUE(waitUntil([&] { return pending() <= count - 20; }, 60000));
    server.control(QStringLiteral("push/disconnectAll"));
    const qsizetype leftAtDrop = pending();
    ASSERT_GT(leftAtDrop, 100) << "the backlog drained before the drop";

    ASSERT_TRUE(waitUntil([&] { return pending() == 0; }, 120000)) << pending() << " still pending";
    // The server did send the rest again.
    const QJsonObject deliveries = status().value(QStringLiteral("deliveries")).toObject();
    int sentTwice = 0;
    for (auto it = deliveries.begin(); it != deliveries.end(); ++it)
        sentTwice += it.value().toInt() > 1;
    EXPECT_GE(sentTwice, 100);
    // Work the last duplicates might start has a moment to show.
    waitUntil([] { return false; }, 500);
    const sql::Row rows =
        db->query(QStringLiteral("SELECT count(*), count(DISTINCT n) FROM pushed_rows")).first();
    EXPECT_EQ(rows.at(0).toInt(), count);
    EXPECT_EQ(rows.at(1).toInt(), count);
}

// An acknowledgement the server never took: the copy it sends again is acknowledged again, and
// not run a second time.
TEST_F(PushBacklog, AMessageWhoseAcknowledgementWasLostIsAcknowledgedAgainNotRun) {
    runTask(SocketCommunication::connectToServerAsync());
    ASSERT_TRUE(waitUntil([] { return SocketCommunication::isConnected(); }));
    queue({message(QStringLiteral("CREATE TABLE pushed_rows (n INTEGER)"), 1)});
    ASSERT_TRUE(waitUntil([&] { return pending() == 0; }));

    const QString ack = QStringLiteral("UploadEntityCompressed:confirm_socketio_msg");
    server.misbehave(ack, QStringLiteral("status"), {{"times", 1}});
    queue({message(QStringLiteral("INSERT INTO pushed_rows VALUES (7)"), 2)});
    ASSERT_TRUE(waitUntil([&] { return server.requests(ack).size() == 2; }));
    ASSERT_EQ(pending(), 1);

    server.control(QStringLiteral("push/disconnectAll"));
    ASSERT_TRUE(waitUntil([&] { return pending() == 0; }, 30000));
    EXPECT_GE(status().value(QStringLiteral("deliveries")).toObject().value(QStringLiteral("2")).toInt(), 2);
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(db->query(QStringLiteral("SELECT count(*) FROM pushed_rows")).first().at(0).toInt(), 1);
}

// A backlog of pings the server sends in one go, answered slowly: the messages wait in line as
// their texts, and only a few handlers with their uploads are under way at once (each upload holds
// its buffers; 2,000 at once held hundreds of MB). Every ping is answered and acknowledged once.
TEST_F(PushBacklog, ABacklogSentInOneGoKeepsOnlyAFewUploadsUnderWay) {
    runTask(SocketCommunication::connectToServerAsync());
    ASSERT_TRUE(waitUntil([] { return SocketCommunication::isConnected(); }));
    server.misbehave(QStringLiteral("UploadEntityCompressed:phoneIsOnline"), QStringLiteral("slow"),
                     {{"delayMs", 20}});
    constexpr int count = 300;
    QJsonArray pings;
    for (int n = 1; n <= count; ++n)
        pings.append(
            QJsonObject{{"entity", QStringLiteral("REPLY_IF_ONLINE!~]t%1!~]").arg(n)}, {"id", 5000 + n}});
    queue(pings);
    int most = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            most = std::max(most, HttpExchange::openCount());
            return pending() == 0;
        },
        120000));
    // Eight handlers and eight acknowledgements at most, with the link's own requests beside them.
    EXPECT_LE(most, 20);
    EXPECT_GT(most, 1);
    const QStringList answered = server.uploads(QStringLiteral("phoneIsOnline"));
    EXPECT_EQ(answered.size(), count);
    EXPECT_EQ(QSet<QString>(answered.begin(), answered.end()).size(), count);
    EXPECT_EQ(server.acknowledgements().size(), count);
}
