// The push link against a Socket.IO server that accepts every client and drops it at once.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

#include "core/guarded.h"
#include "screens/shell/pending_items.h"
#include "support/visit_fixture.h"
#include "sync/socket_communication.h"
#include "sync/socket_io_client.h"

namespace {
const QString addVisit = QStringLiteral("UploadEntityCompressed:addVisitV2");

class PushReconnectTest : public VisitServerFixture {
protected:
    void SetUp() override {
        VisitServerFixture::SetUp();
        // A visit that waits to be sent, whose upload the server answers slowly: every resend
        // run lasts long enough to meet the next one.
        Visit v = serverVisit(-7, "05/13/2024 08:00");
        v.pendingToSend = 1;
        v.syncStatus = 0;
        v.createdOffline = 1;
        store(v);
        server.misbehave(addVisit, "slow", {{"delayMs", 1500}});
        User::companyId = QStringLiteral("DEMO-0042");
        User::userEmail = QStringLiteral("demo@pelmo.co");
    }
    void TearDown() override { SocketCommunication::resetForTesting(); }
};
} // namespace

TEST_F(PushReconnectTest, ADropAtOnceServerSeesAtMostOneConnectPerDelayAndOneResendAtATime) {
    const int delay = SocketIoClient::timing().reconnectDelayMs;
    ASSERT_EQ(delay, 2000);
    server.control(QStringLiteral("push/dropOnConnect"), {{"on", true}});
    runTask(SocketCommunication::connectToServerAsync());
    // The home screen asks for its resend meanwhile, and connects again when it comes back.
    for (int second = 0; second < 10; ++second) {
        Guarded::start(PendingItems::sendUnsentItemsToServer(), QStringLiteral("resend"));
        SocketCommunication::connectToServer();
        waitUntil([] { return false; }, 1000);
    }

    const QJsonArray times = server.pushStatus().value(QStringLiteral("connectTimes")).toArray();
    ASSERT_GE(times.size(), 2); // it does keep trying
    EXPECT_LE(times.size(), 6);
    // The server notes a connect once its handshake is done, which may take a while on a busy
    // machine: its gaps may be shorter than the client's by that time, never by a delay.
    for (qsizetype i = 1; i < times.size(); ++i)
        EXPECT_GE(times.at(i).toDouble() - times.at(i - 1).toDouble(), delay * 3 / 4) << "connect " << i;
    EXPECT_LE(server.uploads(QStringLiteral("requestPendingMessagesToProcess")).size(), times.size());

    const SocketCommunication::ResendStats stats = SocketCommunication::resendStats();
    EXPECT_GE(stats.runs, 2);
    EXPECT_EQ(stats.mostAtOnce, 1);
    // One upload of the waiting visit at a time, never two beside each other.
    waitUntil([] { return false; }, 1600);
    const QJsonArray uploads = server.requests(addVisit);
    EXPECT_GE(uploads.size(), 1);
    EXPECT_LE(uploads.size(), stats.runs);
}

// After a drop, a connection that had lived a while is opened again at once; one that dropped
// soon after it came up waits for the delay.
TEST_F(PushReconnectTest, OnlyALinkThatHadLivedAWhileReconnectsAtOnce) {
    struct Case {
        int stableAfterMs;
        bool atOnce;
    };
    for (const Case c : {Case{300, true}, Case{10000, false}}) {
        SCOPED_TRACE(c.stableAfterMs);
        SocketCommunication::resetForTesting();
        server.reset();
        SocketIoClient::timing().stableAfterMs = c.stableAfterMs;
        // At once: with a delay far longer than the wait below, a link that comes back did not
        // wait for it, however busy the machine is.
        SocketIoClient::timing().reconnectDelayMs = c.atOnce ? 600000 : 2000;
        runTask(SocketCommunication::connectToServerAsync());
        ASSERT_TRUE(waitUntil([] { return SocketCommunication::isConnected(); }));
        waitUntil([] { return false; }, 600);
        QElapsedTimer sinceDrop;
        sinceDrop.start();
        server.control(QStringLiteral("push/disconnectAll"));
        ASSERT_TRUE(waitUntil(
            [&] { return server.pushStatus().value(QStringLiteral("connects")).toInt() == 2; }, 30000));
        if (!c.atOnce)
            EXPECT_GE(sinceDrop.elapsed(), SocketIoClient::timing().reconnectDelayMs - 50);
    }
    SocketIoClient::timing().stableAfterMs = 10000;
    SocketIoClient::timing().reconnectDelayMs = 2000;
}
