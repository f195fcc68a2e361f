// A remote synchronisation of a large people catalogue, pushed over the real push link and answered
// over SOAP by the stand-in: the window's event loop keeps running while the catalogue is read,
// decoded and written, so the push link keeps answering its pings, the message is acknowledged
// once and never comes back to run again. A record pushed while its catalogue is written lands on
// the catalogue that is swapped in.
#include <gtest/gtest.h>

#include <future>

#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include "core/errors.h"
#include "core/notices.h"
#include "records/catalogue_download.h"
#include "records/product.h"
#include "store/database_handler.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "sync/push_handlers.h"
#include "sync/socket_communication.h"
#include "sync/socket_io_client.h"

namespace {

TEST(LargeCataloguePush, TheWindowKeepsRunningAndThePushLinkStaysUpWhileALargeCatalogueIsWritten) {
    LogCapture log; // the download logs the head of the answer
    StandinServer server;
    sql::Database* db = runTask(DatabaseHandler::database());
    runTask(server.useForClient());
    User::deviceId = QStringLiteral("device-1");
    User::companyId = QStringLiteral("DEMO-0042");
    User::userEmail = QStringLiteral("demo@pelmo.co");
    QStringList notices;
    Notices::setSink([&notices](const Notice& n) { notices << n.text; });
    SocketIoClient::timing().reconnectDelayMs = 200;
    int drops = 0;
    const int listener =
        SocketCommunication::connectedRefreshStream().listen([&drops](bool up) { drops += up ? 0 : 1; });

    // Pings every 500 ms, answered within 5 s: a window held for the write loses the link; how long
    // the window's loop goes without a turn is bench/catalogue_window_bench.cpp's figure (a machine
    // loaded past its cores starved the window's thread for over a second).
    server.stopPush();
    server.startPush(500, 5000);
    // About 590,000 people records in the server's wire form (96 MiB decompressed).
    const QJsonObject made =
        server.control(QStringLiteral("catalogue/people"), {{"megabytes", 96}}).toObject();
    const qint64 records = made.value(QStringLiteral("records")).toInteger();
    ASSERT_GT(records, 500000);

    runTask(SocketCommunication::connectToServerAsync());
    ASSERT_TRUE(waitUntil([&] { return SocketCommunication::isConnected(); }));
    ASSERT_TRUE(waitUntil(
        [&] { return server.uploads(QStringLiteral("requestPendingMessagesToProcess")).size() == 1; }));

    QList<double> shares;
    const auto progress =
        QObject::connect(catalogue::DownloadProgress::instance(), &catalogue::DownloadProgress::progressed,
                         [&shares](const QString&, double share, qint64) { shares << share; });
    // The message stays pending at the server until it is acknowledged, as the company server
    // keeps it: a client that lost the link gets it again on its next connect.
    server.control(QStringLiteral("push/queue"),
                   {{"data", QJsonObject{{"entity", QStringLiteral("SYNC!~]x!~]2!~]")}, {"id", 901}}}});
    ASSERT_TRUE(waitUntil(
        [&] { return notices.contains(QStringLiteral("Se inicio una sincronizacion remota de personas")); }));
    ASSERT_TRUE(
        waitUntil([&] { return notices.contains(QStringLiteral("Personas sincronizados")); }, 120000));
    QObject::disconnect(progress);

    // The window's loop answered the server's pings all along (how long it went without a turn is
    // bench/catalogue_window_bench.cpp's figure).
    ASSERT_TRUE(waitUntil([&] { return server.acknowledgements() == QStringList{QStringLiteral("901")}; }));
    // The link never dropped: one connect, one request for pending messages, one delivery.
    EXPECT_EQ(drops, 0);
    EXPECT_TRUE(SocketCommunication::isConnected());
    const QJsonObject status = server.pushStatus();
    EXPECT_EQ(status.value(QStringLiteral("connects")).toInt(), 1);
    EXPECT_EQ(status.value(QStringLiteral("deliveries")).toObject().value(QStringLiteral("901")).toInt(), 1);
    EXPECT_EQ(server.requests(QStringLiteral("GetPeople")).size(), 1);
    // The window heard how far the download had come.
    EXPECT_GE(shares.size(), 2);
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
    // The whole catalogue is in the table.
    EXPECT_EQ(
        db->query(QStringLiteral("SELECT COUNT(*), MIN(serverId), MAX(_id) FROM people")).first().values(),
        QVariantList({records, qlonglong(100001), records}));

    SocketCommunication::connectedRefreshStream().cancel(listener);
    SocketCommunication::resetForTesting();
    Notices::setSink({});
}

std::string errorText(std::exception_ptr error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return currentErrorText().toStdString();
    }
}

// Before the catalogues were written beside their tables, a push waited for the whole download;
// now it must still land after the swap, or the swap would drop it.
TEST(CatalogueAndRecordPush, AProductPushedWhileTheCatalogueIsWrittenLandsOnTheNewCatalogue) {
    LogCapture log;
    StandinServer server;
    sql::Database* db = runTask(DatabaseHandler::database());
    runTask(server.useForClient());
    User::deviceId = QStringLiteral("device-1");
    const auto product = [](int id, const QString& name) {
        return QStringLiteral(
                   "%1!~]COD-%1!~]%2!~]Snacks!~]Terminado!~]Secos!~]Unidad!~]Galletas!~]0.19!~]False!~]0!~]"
                   "!~]!~]3!~]0!~]0!~]0!~]0!~]")
            .arg(id)
            .arg(name);
    };
    server.setFixture("GetProducts", product(7, QStringLiteral("Galletas de avena")) +
                                         product(8, QStringLiteral("Galletas de coco")));

    // The worker holds the download after it made the staging table, until the push has started.
    struct Release {
        std::promise<void> promise;
        bool given = false;
        void give() {
            if (!std::exchange(given, true))
                promise.set_value();
        }
        ~Release() { give(); } // never leaves the worker waiting
    } release;
    std::shared_future<void> released = release.promise.get_future().share();
    std::atomic<bool> holding{false};
    catalogue::setStagingHookForTesting([released, &holding](sql::Database&, const QString&) {
        holding = true;
        released.wait();
    });
    std::exception_ptr downloadError, pushError;
    bool downloaded = false, pushed = false;
    auto download = detail::captureOutcome(Product::getFromServer(), downloadError, downloaded);
    ASSERT_TRUE(waitUntil([&] { return holding.load(); }));
    const QStringList fields =
        QStringLiteral("CREATE_OR_UPDATE_PRODUCTV2!~]7!~]COD-7!~]Galletas de avena x12!~]"
                       "Snacks!~]Terminado!~]Secos!~]Unidad!~]Galletas!~]0.19!~]False!~]"
                       "0!~]0!~]0!~]3!~]0!~]0!~]0!~]0!~]True")
            .split(QStringLiteral("!~]"));
    auto push = detail::captureOutcome(PushHandlers::createOrUpdateProduct(fields, 9101), pushError, pushed);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    release.give();
    ASSERT_TRUE(waitUntil([&] { return downloaded && pushed; }, 60000));
    catalogue::setStagingHookForTesting({});
    EXPECT_EQ(errorText(downloadError), "");
    EXPECT_EQ(errorText(pushError), "");
    EXPECT_EQ(
        db->query(QStringLiteral("SELECT serverId, Name FROM products ORDER BY serverId")).first().values(),
        QVariantList({qlonglong(7), QStringLiteral("Galletas de avena x12")}));
    EXPECT_EQ(db->query(QStringLiteral("SELECT COUNT(*) FROM products")).first().at(0).toLongLong(), 2);
    SocketCommunication::resetForTesting();
}

} // namespace
