#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "core/notices.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "support/alloc_meter.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"
#include "sync/socket_io_client.h"

// The push link against the stand-in's real Socket.IO server on loopback.
namespace {
class PushLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        runTask(DatabaseHandler::database());
        runTask(server.useForClient());
        SocketIoClient::timing().reconnectDelayMs = 200;
        User::companyId = QStringLiteral("DEMO-0042");
        User::userEmail = QStringLiteral("demo@pelmo.co");
        User::deviceId = QStringLiteral("device-1");
        connectedListener =
            SocketCommunication::connectedRefreshStream().listen([this](bool up) { connectedEvents << up; });
    }
    void TearDown() override {
        SocketCommunication::connectedRefreshStream().cancel(connectedListener);
        SocketCommunication::resetForTesting();
    }

    int connects() const { return server.pushStatus().value(QStringLiteral("connects")).toInt(); }
    QJsonArray registrations() const {
        return server.pushStatus().value(QStringLiteral("registrations")).toArray();
    }
    int pendingRequests() const {
        return server.uploads(QStringLiteral("requestPendingMessagesToProcess")).size();
    }

    StandinServer server;
    QList<bool> connectedEvents;
    int connectedListener = 0;
};
} // namespace

TEST_F(PushLinkTest, ConnectRegistersAndAsksForPendingMessages) {
    runTask(SocketCommunication::connectToServerAsync());
    ASSERT_TRUE(waitUntil([&] { return SocketCommunication::isConnected(); }));
    ASSERT_TRUE(waitUntil([&] { return registrations().size() == 1 && pendingRequests() == 1; }));
    const QJsonObject reg = registrations().first().toObject();
    EXPECT_EQ(reg.value(QStringLiteral("companyId")).toString(), QStringLiteral("DEMO-0042"));
    EXPECT_EQ(reg.value(QStringLiteral("email")).toString(), QStringLiteral("demo@pelmo.co"));
    // The pending-messages request carries an empty payload from this device.
    const QJsonArray request =
        server.requests(QStringLiteral("UploadEntityCompressed:requestPendingMessagesToProcess"));
    EXPECT_EQ(request.first().toObject().value(QStringLiteral("decoded")).toString(), QString());
    EXPECT_EQ(request.first()
                  .toObject()
                  .value(QStringLiteral("params"))
                  .toObject()
                  .value(QStringLiteral("imei"))
                  .toString(),
              QStringLiteral("device-1"));
    ASSERT_TRUE(waitUntil([&] { return connectedEvents == QList<bool>{true}; }));

    // Connecting again while connected does nothing: no second registration, no second request.
    runTask(SocketCommunication::connectToServerAsync());
    runTask(SocketCommunication::connectToServerAsync());
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(connects(), 1);
    EXPECT_EQ(registrations().size(), 1);
    EXPECT_EQ(pendingRequests(), 1);
}

TEST_F(PushLinkTest, RegistersWithNullsWhenTheSessionIsEmpty) {
    User::companyId.reset();
    User::userEmail.reset();
    runTask(SocketCommunication::connectToServerAsync());
    ASSERT_TRUE(waitUntil([&] { return registrations().size() == 1; }));
    const QJsonObject reg = registrations().first().toObject();
    EXPECT_TRUE(reg.value(QStringLiteral("companyId")).isNull());
    EXPECT_TRUE(reg.value(QStringLiteral("email")).isNull());
}

TEST_F(PushLinkTest, ReconnectsAfterTheServerStopsAndStartsAgain) {
    runTask(SocketCommunication::connectToServerAsync());
    ASSERT_TRUE(waitUntil([&] { return registrations().size() == 1; }));
    server.stopPush();
    ASSERT_TRUE(waitUntil([&] { return !SocketCommunication::isConnected(); }));
    ASSERT_TRUE(waitUntil([&] { return connectedEvents == QList<bool>{true, false}; }));
    // Calls while the server is away make no second socket.
    runTask(SocketCommunication::connectToServerAsync());
    waitUntil([] { return false; }, 500); // a few failed attempts at the shortened delay
    server.startPush();
    ASSERT_TRUE(waitUntil([&] { return SocketCommunication::isConnected(); }));
    ASSERT_TRUE(waitUntil([&] { return registrations().size() == 2 && pendingRequests() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return connectedEvents == QList<bool>{true, false, true}; }));
    EXPECT_EQ(server.pushStatus().value(QStringLiteral("connected")).toInt(), 1);

    // One socket, one set of handlers: a message is handled and acknowledged once.
    ASSERT_EQ(server.pushMessage(QStringLiteral("01_DELETE_VISIT!~]77!~]"), 501), 1);
    ASSERT_TRUE(waitUntil([&] { return server.acknowledgements().size() == 1; }));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(server.acknowledgements(), QStringList{QStringLiteral("501")});
}

TEST_F(PushLinkTest, ASilentServerIsDetectedByThePingWatchdog) {
    // Short ping times, so the watchdog (pingInterval + pingTimeout of the open packet) is quick,
    // yet a window of two seconds that a busy machine's late ping does not miss.
    server.stopPush();
    server.startPush(1000, 1000);
    runTask(SocketCommunication::connectToServerAsync());
    ASSERT_TRUE(waitUntil([&] { return SocketCommunication::isConnected(); }));
    // Pings are answered: the link stays up well past one ping window.
    waitUntil([] { return false; }, 5000);
    EXPECT_TRUE(SocketCommunication::isConnected());
    EXPECT_EQ(connects(), 1);

    LogCapture log;
    server.setPushSilent(true);
    ASSERT_TRUE(waitUntil([&] { return connectedEvents.contains(false); }, 15000));
    EXPECT_TRUE(log.contains(QStringLiteral("Push link lost: no answer from the server")));
    // The server is still listening: the client is back with a fresh connection and registration.
    server.setPushSilent(false);
    ASSERT_TRUE(waitUntil([&] { return connects() >= 2 && registrations().size() >= 2; }));
}

TEST_F(PushLinkTest, MessagesWithoutEntityOrIntegerIdAreDropped) {
    runTask(SocketCommunication::connectToServerAsync());
    ASSERT_TRUE(waitUntil([&] { return SocketCommunication::isConnected(); }));
    LogCapture log;
    server.pushRaw(QJsonObject{{QStringLiteral("id"), 5}});
    server.pushRaw(QJsonObject{{QStringLiteral("entity"), QStringLiteral("01_DELETE_VISIT!~]1")},
                               {QStringLiteral("id"), QStringLiteral("5")}});
    server.pushRaw(QJsonObject{{QStringLiteral("entity"), QStringLiteral("01_DELETE_VISIT!~]1")},
                               {QStringLiteral("id"), 5.5}});
    server.pushRaw(QStringLiteral("not an object"));
    // A good one after them is still handled.
    server.pushMessage(QStringLiteral("01_DELETE_VISIT!~]1!~]"), 6);
    ASSERT_TRUE(waitUntil([&] { return server.acknowledgements().size() >= 2; }));
    waitUntil([] { return false; }, 300);
    // The one with an id is acknowledged: otherwise it would come back on every connect.
    QStringList acks = server.acknowledgements();
    acks.sort();
    EXPECT_EQ(acks, (QStringList{QStringLiteral("5"), QStringLiteral("6")}));
    EXPECT_GE(log.all().count(QStringLiteral("Push message dropped")), 4);
    EXPECT_TRUE(SocketCommunication::isConnected());
}

// Ping times whose sum does not fit an int once made the watchdog fire at once, so the link came
// up and dropped in a loop; out-of-range values give way to the Engine.IO defaults.
TEST_F(PushLinkTest, PingTimesOutOfRangeFallBackToTheDefaults) {
    server.stopPush();
    server.startPush(2000000000, 2000000000);
    LogCapture log;
    runTask(SocketCommunication::connectToServerAsync());
    ASSERT_TRUE(waitUntil([&] { return SocketCommunication::isConnected(); }));
    waitUntil([] { return false; }, 800);
    EXPECT_TRUE(SocketCommunication::isConnected());
    EXPECT_EQ(connects(), 1);
    EXPECT_EQ(connectedEvents, QList<bool>{true});
    EXPECT_TRUE(log.contains(QStringLiteral("Push link: pingInterval out of range, 25000 ms used")));
    EXPECT_TRUE(log.contains(QStringLiteral("Push link: pingTimeout out of range, 20000 ms used")));
}

// An open packet in the middle of a connection neither re-arms the watchdog with its times nor
// joins the namespace a second time.
TEST_F(PushLinkTest, AnOpenPacketAfterTheHandshakeIsIgnored) {
    runTask(SocketCommunication::connectToServerAsync());
    ASSERT_TRUE(waitUntil([&] { return SocketCommunication::isConnected() && registrations().size() == 1; }));
    LogCapture log;
    ASSERT_EQ(server.control(QStringLiteral("push/openPacket"), {{"pingInterval", 1}, {"pingTimeout", 1}})
                  .toObject()
                  .value(QStringLiteral("sent"))
                  .toInt(),
              1);
    ASSERT_TRUE(
        waitUntil([&] { return log.contains(QStringLiteral("open packet after the handshake ignored")); }));
    waitUntil([] { return false; }, 600);
    EXPECT_TRUE(SocketCommunication::isConnected());
    EXPECT_EQ(connects(), 1);
    EXPECT_EQ(server.pushStatus().value(QStringLiteral("connected")).toInt(), 1);
    EXPECT_EQ(connectedEvents, QList<bool>{true});
    // The link still works.
    server.pushMessage(QStringLiteral("01_DELETE_VISIT!~]1!~]"), 41);
    ASSERT_TRUE(waitUntil([&] { return server.acknowledgements() == QStringList{QStringLiteral("41")}; }));
}

// Ids that no 64-bit integer holds are refused like any malformed message; the extremes that fit
// are taken exactly.
TEST_F(PushLinkTest, IdsOutsideTheSixtyFourBitRangeAreDropped) {
    runTask(SocketCommunication::connectToServerAsync());
    ASSERT_TRUE(waitUntil([&] { return SocketCommunication::isConnected(); }));
    LogCapture log;
    const QString entity = QStringLiteral("01_DELETE_VISIT!~]1!~]");
    const QList<double> outOfRange{1e20, -1e20, 9223372036854775808.0 /* 2^63 */, 1e300, -1e300};
    for (double id : outOfRange)
        server.pushRaw(QJsonObject{{QStringLiteral("entity"), entity}, {QStringLiteral("id"), id}});
    // -2^63 fits; 2^53 + 2 is an integer that the wire carries exactly.
    server.pushRaw(
        QJsonObject{{QStringLiteral("entity"), entity}, {QStringLiteral("id"), -9223372036854775808.0}});
    server.pushMessage(entity, 9007199254740994);
    ASSERT_TRUE(waitUntil([&] { return server.acknowledgements().size() >= 2; }));
    waitUntil([] { return false; }, 300);
    QStringList acks = server.acknowledgements();
    acks.sort();
    EXPECT_EQ(acks,
              (QStringList{QStringLiteral("-9223372036854775808"), QStringLiteral("9007199254740994")}));
    EXPECT_EQ(log.all().count(QStringLiteral("Push message dropped")), outOfRange.size());
    EXPECT_TRUE(SocketCommunication::isConnected());
}

// A message past the size limit is read past without being held: refused once with a clear log
// line, acknowledged, never handled, and the line stays up for the messages behind it.
TEST_F(PushLinkTest, AMessagePastTheSizeLimitIsRefusedAndNothingIsWritten) {
    runTask(SocketCommunication::connectToServerAsync());
    ASSERT_TRUE(waitUntil([&] { return SocketCommunication::isConnected(); }));
    auto* db = runTask(DatabaseHandler::database());
    const qint64 limit = SocketIoClient::timing().maxMessageBytes;
    AllocMeter::resetPeak();
    const int64_t heldBefore = AllocMeter::held();
    LogCapture log;
    server.control(QStringLiteral("push/sendLarge"),
                   {{"entity", QStringLiteral("DATABASE_SQL!~]CREATE TABLE pushed_table (x)!~]")},
                    {"id", 70},
                    {"bytes", double(limit * 4)}});
    server.pushMessage(QStringLiteral("01_DELETE_VISIT!~]1!~]"), 71);
    ASSERT_TRUE(waitUntil([&] { return server.acknowledgements().size() == 2; }, 20000));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(server.acknowledgements(), (QStringList{QStringLiteral("70"), QStringLiteral("71")}));
    EXPECT_TRUE(log.contains(
        QStringLiteral("Push link: a message from the server was larger than %1 bytes and was refused")
            .arg(limit)));
    EXPECT_TRUE(log.contains(QStringLiteral("Push message 70 (DATABASE_SQL) refused: ")));
    EXPECT_TRUE(SocketCommunication::isConnected());
    EXPECT_EQ(connects(), 1);
    EXPECT_TRUE(
        db->query(QStringLiteral("SELECT name FROM sqlite_master WHERE name = 'pushed_table'")).isEmpty());
    // The refused bytes were never held: the heap's peak grew by far less than the message. (The
    // heap, not the resident size: a sanitizer keeps freed blocks resident for a while.)
    EXPECT_LT(AllocMeter::peak() - heldBefore, limit);
}

// A server that keeps pending what the client cannot take: every message it cannot use, the one
// past the size limit among them, is acknowledged once and never comes back, on the one connection.
// Time runs ten times faster here.
TEST_F(PushLinkTest, AHostileServerGetsItsUnusableMessagesAcknowledgedOnce) {
    SocketIoClient::Timing& timing = SocketIoClient::timing();
    timing.reconnectDelayMs = 200;
    timing.stableAfterMs = 1000;
    timing.maxReconnectDelayMs = 30000;
    timing.maxMessageBytes = 64 * 1024;
    runTask(SocketCommunication::connectToServerAsync());
    ASSERT_TRUE(waitUntil([&] { return SocketCommunication::isConnected() && pendingRequests() == 1; }));
    const QList<QJsonObject> unusable{
        {{"entity", QStringLiteral("NOT_A_TYPE!~]1!~]")}, {"id", 801}},
        {{"entity", QStringLiteral("DELETE_POS!~]abc!~]")}, {"id", 802}},
        {{"entity", QStringLiteral("SYNC")}, {"id", 803}},
        {{"id", 804}},
    };
    for (const QJsonObject& message : unusable)
        server.control(QStringLiteral("push/queue"), {{"data", message}});
    ASSERT_TRUE(waitUntil([&] { return server.acknowledgements().size() == unusable.size(); }));
    ASSERT_TRUE(
        waitUntil([&] { return server.pushStatus().value(QStringLiteral("pending")).toArray().isEmpty(); }));

    LogCapture log;
    server.control(
        QStringLiteral("push/queue"),
        {{"data", QJsonObject{{"entity", QStringLiteral("DATABASE_SQL!~]SELECT 1!~]")}, {"id", 805}}},
         {"largeBytes", double(timing.maxMessageBytes * 4)}});
    ASSERT_TRUE(
        waitUntil([&] { return server.pushStatus().value(QStringLiteral("pending")).toArray().isEmpty(); }));
    waitUntil([] { return false; }, 3000);
    const QJsonObject status = server.pushStatus();
    EXPECT_EQ(status.value(QStringLiteral("connects")).toInt(), 1);
    const QJsonObject deliveries = status.value(QStringLiteral("deliveries")).toObject();
    for (const char* id : {"801", "802", "803", "804", "805"})
        EXPECT_EQ(deliveries.value(QLatin1String(id)).toInt(), 1) << id;
    QStringList acks = server.acknowledgements();
    acks.sort();
    EXPECT_EQ(acks, (QStringList{QStringLiteral("801"), QStringLiteral("802"), QStringLiteral("803"),
                                 QStringLiteral("804"), QStringLiteral("805")}));
    EXPECT_TRUE(log.contains(QStringLiteral("larger than 65536 bytes and was refused")))
        << log.all().toStdString();
    timing = SocketIoClient::Timing();
}

TEST(PushBackoff, TheDelayDoublesAfterEachFailureUpToTheLongest) {
    struct Case {
        int failures, delay, longest, expected;
    };
    for (const Case c :
         {Case{0, 2000, 300000, 2000}, Case{1, 2000, 300000, 2000}, Case{2, 2000, 300000, 4000},
          Case{5, 2000, 300000, 32000}, Case{8, 2000, 300000, 256000}, Case{9, 2000, 300000, 300000},
          Case{1000, 2000, 300000, 300000}, Case{3, 2000, 1000, 2000}})
        EXPECT_EQ(SocketIoClient::backoffMs(c.failures, c.delay, c.longest), c.expected)
            << c.failures << " " << c.delay << " " << c.longest;
}

TEST(PushAddress, DefaultIsThePushHostOfTheEnvironmentAndHttpsGoesOverWss) {
    runTask(DatabaseHandler::database());
    EXPECT_EQ(runTask(SocketCommunication::pushUrl()), QStringLiteral("http://push.pelmo.co:3001"));
    auto* prefs = runTask(DatabasePreferences::getInstance());
    runTask(prefs->setString(QStringLiteral("environment"), QStringLiteral("Pruebas")));
    EXPECT_EQ(runTask(SocketCommunication::pushUrl()), QStringLiteral("http://pruebas-push.pelmo.co:3001"));
    runTask(prefs->setString(QStringLiteral("pushUrl"), QStringLiteral("https://push.example.test:8443")));
    EXPECT_EQ(runTask(SocketCommunication::pushUrl()), QStringLiteral("https://push.example.test:8443"));

    EXPECT_EQ(SocketIoClient::endpointFor(QUrl(QStringLiteral("https://push.example.test:8443"))).toString(),
              QStringLiteral("wss://push.example.test:8443/socket.io/?EIO=4&transport=websocket"));
    EXPECT_EQ(SocketIoClient::endpointFor(QUrl(QStringLiteral("http://127.0.0.1:3001"))).toString(),
              QStringLiteral("ws://127.0.0.1:3001/socket.io/?EIO=4&transport=websocket"));
}

TEST(RefreshStreams, ListenersGetOnlyLaterEventsAfterThePostReturns) {
    SocketCommunication::refreshForms(QStringLiteral("before"));
    QStringList got;
    const int id = SocketCommunication::formRefreshStream().listen([&](const QString& e) { got << e; });
    SocketCommunication::refreshForms(QStringLiteral("after"));
    EXPECT_TRUE(got.isEmpty()); // delivered from the event loop, not inside the post
    waitUntil([&] { return !got.isEmpty(); }, 1000);
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(got, QStringList{QStringLiteral("after")});
    SocketCommunication::formRefreshStream().cancel(id);
    SocketCommunication::refreshForms(QStringLiteral("late"));
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(got, QStringList{QStringLiteral("after")});
}
