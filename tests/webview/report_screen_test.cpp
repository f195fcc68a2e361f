#include <gtest/gtest.h>

#include "core/text_clip.h"
#include "net/webservice_helper.h"
#include "platform/url_launcher.h"
#include "screens/shell/report_screen.h"
#include "screens/shell/report_web_view.h"
#include "silent_names.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "support/tiny_http_server.h"
#include "sync/socket_communication.h"
#include "webview/report_gate.h"
#include "webview/report_page.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QHostInfo>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>

#include <atomic>
#include <cstring>

namespace {
// Reaches the page's window hook as the engine would call it.
class OpenedPage : public ReportPage {
public:
    QWebEnginePage* newWindow(WebWindowType type) { return createWindow(type); }
};

// The program's launcher, recording what it is handed.
class RecordingLauncher : public UrlLauncher {
public:
    explicit RecordingLauncher(QList<QUrl>* launched) : _launched(launched) {}
    QCoro::Task<bool> canLaunchUrl(const QUrl&) override { co_return true; }
    QCoro::Task<bool> launchUrl(const QUrl& url, LaunchMode) override {
        _launched->append(url);
        co_return true;
    }

private:
    QList<QUrl>* _launched;
};

// Names of the tests' outside world: ".test" hosts stand for web servers on the internet (the
// tests' web engine reaches them on loopback), the rest of the table for names that a resolver
// points at this machine or a private network; any other name asks the system.
struct TestNames {
    TestNames() {
        ReportPage::setResolver([](const QString& name) -> QList<QHostAddress> {
            static const QHash<QString, QString> table{{"tablero.otro.com", "198.51.100.20"},
                                                       {"login.proveedor.io", "198.51.100.21"},
                                                       {"informes.empresa.co", "198.51.100.22"},
                                                       {"127.0.0.1.nip.io", "127.0.0.1"},
                                                       {"maquina.test", "127.0.0.1"},
                                                       {"impresora.empresa.co", "192.168.1.40"},
                                                       {"doble.empresa.co", "198.51.100.23"},
                                                       {"interno.empresa.co", "100.64.0.1"}};
            if (table.contains(name))
                return {QHostAddress(table.value(name))};
            if (name.endsWith(".test"))
                return {QHostAddress("198.51.100.7")};
            return QHostInfo::fromName(name).addresses();
        });
        // The ".test" web servers are served on loopback.
        ReportGate::setRouteForTesting([](const QHostAddress& judged) {
            return judged == QHostAddress("198.51.100.7") ? QHostAddress(QHostAddress::LocalHost) : judged;
        });
    }
    ~TestNames() {
        ReportPage::setResolver(nullptr);
        ReportGate::setRouteForTesting(nullptr);
    }
};
} // namespace

// Stands for the desktop's own handler of a scheme: what QDesktopServices would open lands here.
class DesktopHandler : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

TEST(ReportScreen, OpensItsOwnWindowAndLeavesTheMainWindowAlone) {
    QWidget mainWindow;
    mainWindow.setWindowTitle("Pelmo");
    mainWindow.resize(420, 760);
    mainWindow.show();

    TinyHttpServer site;
    site.answer(200, "<html><body>Ventas</body></html>");
    const QUrl address(site.baseUrl().toString() + "/reporte?pId=101");
    QPointer<ReportScreen> report = ReportScreen::open(address.toString());
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->isWindow());
    EXPECT_TRUE(report->isReady());
    EXPECT_EQ(report->windowTitle(), "Report Screen");
    EXPECT_EQ(report->size(), QSize(800, 600));
    EXPECT_TRUE(waitUntil([&] { return report->view()->url() == address; }));
    EXPECT_TRUE(waitUntil([&] { return !report->isLoading(); }, 30000));
    EXPECT_FALSE(report->isBusyShown());
    EXPECT_EQ(mainWindow.windowTitle(), "Pelmo");
    EXPECT_EQ(mainWindow.size(), QSize(420, 760));

    report->close();
    ASSERT_TRUE(waitUntil([&] { return report.isNull(); }));
    EXPECT_EQ(mainWindow.size(), QSize(420, 760));
}

TEST(ReportScreen, RefusesPopUpsAndNamesTheSiteThatAsksForAPermission) {
    OpenedPage page;
    EXPECT_EQ(page.newWindow(QWebEnginePage::WebBrowserWindow), nullptr);
    EXPECT_EQ(page.newWindow(QWebEnginePage::WebDialog), nullptr);

    EXPECT_EQ(ReportPage::permissionText(QUrl("https://informes.empresa.co/reporte?id=5"),
                                         QWebEnginePage::MediaVideoCapture),
              "https://informes.empresa.co has requested permission for \"camera\". Allow?");
    EXPECT_EQ(ReportPage::permissionText(QUrl("https://otro.sitio.com:8443/x"), QWebEnginePage::Geolocation),
              "https://otro.sitio.com:8443 has requested permission for \"geolocation\". Allow?");
}

TEST(ReportScreen, ShowsItsBusyIndicatorWhileThePageLoads) {
    TinyHttpServer site;
    site.staySilent();
    QPointer<ReportScreen> report = ReportScreen::open(site.baseUrl().toString() + "/lento");
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->isLoading());
    EXPECT_TRUE(report->isBusyShown());
    ASSERT_TRUE(waitUntil([&] { return !site.requests().isEmpty(); }, 30000));
    EXPECT_TRUE(report->isBusyShown());
    report->close();
    ASSERT_TRUE(waitUntil([&] { return report.isNull(); }));
}

TEST(ReportScreen, OpensOnlyWebAddresses) {
    for (const char* address :
         {"file:///etc/passwd", "javascript:alert(1)", "about:blank", "ftp://host/r", "informes"}) {
        QPointer<ReportScreen> report = ReportScreen::open(QString::fromLatin1(address));
        ASSERT_TRUE(report);
        EXPECT_EQ(report->view(), nullptr) << address;
        EXPECT_FALSE(report->isReady()) << address;
        EXPECT_NE(report->findChild<QLabel*>("reportRefused"), nullptr) << address;
        delete report;
    }
    EXPECT_TRUE(ReportScreen::isWebAddress(QUrl("https://informes.empresa.co/r?pId=1")));
    EXPECT_TRUE(ReportScreen::isWebAddress(QUrl("HTTP://informes.empresa.co")));
}

TEST(ReportScreen, StaysOnItsServerAndHandsClickedLinksOnlyToTheProgramsLauncher) {
    TestNames names;
    StandinServer server;
    TinyHttpServer local; // a service on another loopback port
    local.answer(200, "<html><body>privado</body></html>");
    QList<QUrl> launched;
    UrlLauncher::setInstance(std::make_unique<RecordingLauncher>(&launched));
    DesktopHandler desktop;
    for (const char* scheme : {"x-scheme", "mailto", "http", "https"})
        QDesktopServices::setUrlHandler(scheme, &desktop, "open");

    const QString service = local.baseUrl().toString();
    const auto link = [](const char* id, const QString& href, int top) {
        return QStringLiteral(
                   "<a id=\"%1\" href=\"%2\" style=\"position:absolute;left:0;top:%3px;width:400px;"
                   "height:80px;display:block\">%1</a>")
            .arg(id, href)
            .arg(top);
    };
    // Without a click, a script sends the page and a frame of it to the local service, then
    // moves on to a second page of the report.
    const QString page =
        "<!DOCTYPE html><html><body>" + link("custom", "x-scheme:abrir?attach=/etc/passwd", 0) +
        link("mail", "mailto:ventas@empresa.co", 100) +
        link("help", "https://ayuda.empresa.co/reportes", 200) +
        "<script>if (!location.search.includes('paso')) window.addEventListener('load', () => {"
        "  const frame = document.createElement('iframe'); frame.src = '" +
        service +
        "/marco'; document.body.appendChild(frame);"
        "  location.href = '" +
        service +
        "/admin?borrar=1';"
        "  setTimeout(() => { location.href = '/reportes/ventas.aspx?paso=2'; }, 500);"
        "});</script></body></html>";
    server.control("report", QJsonObject{{"html", page}});

    // Served under a name that is not this machine's, so that the local service is off limits.
    QPointer<ReportScreen> report = ReportScreen::open(
        QStringLiteral("http://informes.empresa.test:%1/reportes/ventas.aspx?pId=77").arg(server.port()));
    ASSERT_TRUE(report && report->view());
    const auto reportQueries = [&] {
        QStringList out;
        for (const auto& r : server.requests("report"))
            out << r.toObject().value("query").toString();
        return out;
    };
    ASSERT_TRUE(waitUntil([&] { return reportQueries().contains("?paso=2") && !report->isLoading(); }, 30000))
        << reportQueries().join(" ").toStdString();
    EXPECT_TRUE(local.requests().isEmpty());

    // Clicks: the mail link, the custom scheme, the help site; the launcher gets the mail and the
    // help links, nothing reaches the desktop. A page still loading drops a click, so a link is
    // clicked again until it arrives, but no more than twice a second: the engine throttles a page
    // that navigates too often, and would then drop the clicks that follow.
    QWidget* input = report->view()->widget()->focusProxy();
    ASSERT_NE(input, nullptr);
    const auto clickUntilLaunched = [&](const QUrl& url, int top, int* clicks) {
        QElapsedTimer sinceClick;
        return waitUntil(
            [&] {
                if (!launched.contains(url) && (!sinceClick.isValid() || sinceClick.elapsed() >= 500)) {
                    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(200, top));
                    sinceClick.start();
                    ++*clicks;
                }
                return launched.contains(url);
            },
            30000);
    };
    int mailClicks = 0;
    ASSERT_TRUE(clickUntilLaunched(QUrl("mailto:ventas@empresa.co"), 140, &mailClicks));
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(200, 40));
    const QUrl help("https://ayuda.empresa.co/reportes");
    int helpClicks = 0;
    ASSERT_TRUE(clickUntilLaunched(help, 240, &helpClicks));
    EXPECT_GE(launched.count(help), 1);
    EXPECT_LE(launched.count(help), helpClicks);
    for (const QUrl& url : launched) {
        EXPECT_NE(url.scheme(), "x-scheme");
        EXPECT_NE(url.path(), "/admin") << "a script's navigation left without a click";
    }
    EXPECT_TRUE(desktop.opened.isEmpty()) << desktop.opened.first().toString().toStdString();
    EXPECT_TRUE(local.requests().isEmpty());
    EXPECT_EQ(report->view()->url().query(), "paso=2");

    for (const char* scheme : {"x-scheme", "mailto", "http", "https"})
        QDesktopServices::unsetUrlHandler(scheme);
    UrlLauncher::setInstance(nullptr);
    report->close();
    ASSERT_TRUE(waitUntil([&] { return report.isNull(); }));
}

TEST(ReportScreen, ThePageStaysOnHttpAndHttpsOfItsOwnServer) {
    const QUrl home("https://informes.empresa.co/r?pId=1");
    EXPECT_TRUE(ReportPage::sameServer(QUrl("https://informes.empresa.co/otro"), home));
    EXPECT_TRUE(ReportPage::sameServer(QUrl("http://INFORMES.empresa.co/x"), home));
    EXPECT_TRUE(ReportPage::sameServer(QUrl("https://informes.empresa.co:443/x"), home));
    EXPECT_FALSE(ReportPage::sameServer(QUrl("https://informes.empresa.co:8443/x"), home));
    EXPECT_FALSE(ReportPage::sameServer(QUrl("http://127.0.0.1:8080/"), home));
    EXPECT_FALSE(ReportPage::sameServer(QUrl("https://informes.empresa.co.evil.io/"), home));
    const QUrl local("http://127.0.0.1:8480/reportes/ventas.aspx");
    EXPECT_TRUE(ReportPage::sameServer(QUrl("http://127.0.0.1:8480/otro"), local));
    EXPECT_FALSE(ReportPage::sameServer(QUrl("http://127.0.0.1:8481/otro"), local));
    EXPECT_FALSE(ReportPage::sameServer(QUrl("http://localhost:8480/otro"), local));
}

TEST(ReportScreen, EveryRequestGoesToWebServersButNotToThisMachineOrAPrivateNetworkByAddress) {
    TestNames names;
    const QUrl publicHome("https://informes.empresa.co/r?pId=1");
    const QUrl loopbackHome("http://127.0.0.1:8480/reportes/ventas.aspx");
    const QUrl privateHome("http://10.1.2.3/reportes");
    struct Case {
        const char* url;
        bool fromPublic, fromLoopback, fromPrivate;
    };
    const Case cases[] = {
        {"https://tablero.otro.com/embed?id=4", true, true, true},
        {"http://login.proveedor.io/authorize", true, true, true},
        {"wss://tablero.otro.com/socket", true, true, true},
        {"https://8.8.8.8/", true, true, true},
        {"https://[2001:db8::1]/", true, true, true},
        {"http://127.0.0.1:8080/admin", false, true, false},
        {"http://127.9.9.9/", false, true, false},
        {"http://[::1]:3000/", false, true, false},
        {"http://0.0.0.0:8080/", false, true, false},
        {"http://localhost:631/", false, true, false},
        {"http://LOCALHOST./", false, true, false},
        {"http://impresora.localhost/", false, true, false},
        {"http://[::ffff:127.0.0.1]/", false, true, false},
        // Names and forms of address that reach this machine however they are written.
        {"http://127.0.0.1.nip.io/", false, true, false},
        {"http://maquina.test:8080/", false, true, false},
        {"http://[64:ff9b::7f00:1]/", false, true, false},
        {"http://[::127.0.0.1]/", false, true, false},
        {"http://[2002:7f00:1::1]/", false, true, false},
        {"http://10.0.0.1/", false, false, true},
        {"http://172.16.5.4/", false, false, true},
        {"http://172.31.255.255/", false, false, true},
        {"http://172.32.0.1/", true, true, true},
        {"http://192.168.1.1/", false, false, true},
        {"http://impresora.empresa.co/", false, false, true},
        {"http://interno.empresa.co/", false, false, true},
        {"http://100.64.0.1/", false, false, true},
        {"http://[fec0::1]/", false, false, true},
        {"http://[fd12:3456::1]/", false, false, true},
        {"http://[::ffff:192.168.0.9]/", false, false, true},
        {"http://169.254.169.254/latest/meta-data", false, false, false},
        {"http://[fe80::1]/", false, false, false},
        {"http://224.0.0.251/", false, false, false},
        {"http://sin-nombre.invalid/", false, false, false},
        {"file:///etc/passwd", false, false, false},
        {"ftp://tablero.otro.com/", false, false, false},
        {"x-scheme:abrir", false, false, false},
        {"javascript:alert(1)", false, false, false},
        {"data:text/html,hola", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(ReportPage::mayRequest(url, publicHome), c.fromPublic);
        EXPECT_EQ(ReportPage::mayRequest(url, loopbackHome), c.fromLoopback);
        EXPECT_EQ(ReportPage::mayRequest(url, privateHome), c.fromPrivate);
    }
    // A name of this machine's own files is this machine.
    const QString self = QHostInfo::localHostName();
    if (!QHostInfo::fromName(self).addresses().isEmpty() &&
        QHostInfo::fromName(self).addresses().first().isLoopback())
        EXPECT_FALSE(ReportPage::mayRequest(QUrl("http://" + self + ":8080/"), publicHome));
}

// The report comes from a host that is not this machine by its name (the tests' web engine finds
// ".test" hosts on loopback): a frame of another web host shows, one on loopback is refused.
TEST(ReportScreen, AFrameOfAnotherWebHostShowsAndOneOnThisMachineIsRefused) {
    TestNames names;
    StandinServer server;
    TinyHttpServer dashboard;
    dashboard.answer(200, "<html><body>tablero</body></html>");
    TinyHttpServer local;
    local.answer(200, "<html><body>privado</body></html>");
    const auto frame = [](const QString& src) {
        return QStringLiteral("<iframe src=\"%1\"></iframe>").arg(src);
    };
    const QString page =
        "<!DOCTYPE html><html><body>" + frame(local.baseUrl().toString() + "/privado") +
        frame(QStringLiteral("http://tablero.otro.test:%1/tablero").arg(dashboard.baseUrl().port())) +
        "<script>window.addEventListener('load', () => fetch('/reportes/ventas.aspx?listo=1'));</script>"
        "</body></html>";
    server.control("report", QJsonObject{{"html", page}});

    QPointer<ReportScreen> report = ReportScreen::open(
        QStringLiteral("http://informes.empresa.test:%1/reportes/ventas.aspx?pId=77").arg(server.port()));
    ASSERT_TRUE(report && report->view());
    const auto loaded = [&] {
        for (const auto& r : server.requests("report"))
            if (r.toObject().value("query").toString() == "?listo=1")
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(loaded, 30000));
    ASSERT_FALSE(dashboard.requests().isEmpty());
    EXPECT_EQ(dashboard.requests().first().path, "/tablero");
    EXPECT_EQ(dashboard.requests().first().headers.value("host"),
              QStringLiteral("tablero.otro.test:%1").arg(dashboard.baseUrl().port()).toLatin1());
    EXPECT_TRUE(local.requests().isEmpty());
    report->close();
    ASSERT_TRUE(waitUntil([&] { return report.isNull(); }));
}

// A report served under a name of the internet: nothing it does by itself reaches this machine or
// moves its window, and a link the seller clicks reaches the launcher once.
TEST(ReportScreen, NothingButTheSellersClickOnALinkLeavesThePage) {
    TestNames names;
    StandinServer server;
    TinyHttpServer local; // a service of this machine
    local.answer(200, "ok");
    TinyHttpServer elsewhere; // another web host (the tests' ".test" names)
    elsewhere.answer(200, "<html><body>fuera</body></html>");
    QList<QUrl> launched;
    UrlLauncher::setInstance(std::make_unique<RecordingLauncher>(&launched));
    const int localPort = local.baseUrl().port();
    const QString byAddress = QStringLiteral("http://127.0.0.1:%1").arg(localPort);
    const QString byName = QStringLiteral("http://maquina.test:%1").arg(localPort);
    const QString byHostsFile = QStringLiteral("http://%1:%2").arg(QHostInfo::localHostName()).arg(localPort);
    const QString away = QStringLiteral("http://otro.empresa.test:%1/fuera").arg(elsewhere.baseUrl().port());
    const QString page =
        "<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"" + byAddress +
        "/estilo.css\"></head><body>"
        "<a id=\"ayuda\" href=\"https://ayuda.empresa.co/reportes\" style=\"position:absolute;left:0;top:0;"
        "width:400px;height:80px;display:block\">ayuda</a>"
        "<img src=\"" +
        byName + "/por-nombre.png\"><img src=\"" + byAddress +
        "/por-direccion.png\">"
        "<iframe src=\"" +
        byHostsFile +
        "/marco\"></iframe>"
        "<script src=\"" +
        byAddress +
        "/codigo.js\"></script>"
        "<script>"

        "fetch('" +
        byAddress +
        "/fetch').catch(() => {});"
        "const x = new XMLHttpRequest(); x.open('GET', '" +
        byName +
        "/xhr'); x.send();"
        "navigator.sendBeacon('" +
        byAddress +
        "/beacon', 'datos');"
        "document.addEventListener('mousedown', (e) => { if (e.clientY > 200)"
        "  setTimeout(() => { location.href = 'https://fuera.empresa.co/tras-un-clic'; }, 300); });"
        // The window is sent away while the page still loads (this stops its loading).
        "fetch('/reportes/ventas.aspx?listo=1').then(() => { location.href = '" +
        away +
        "?cargando=1'; });"
        "</script></body></html>";
    server.control("report", QJsonObject{{"html", page}});

    QPointer<ReportScreen> report = ReportScreen::open(
        QStringLiteral("http://informes.empresa.test:%1/reportes/ventas.aspx?pId=77").arg(server.port()));
    ASSERT_TRUE(report && report->view());
    const auto loaded = [&] {
        for (const auto& r : server.requests("report"))
            if (r.toObject().value("query").toString() == "?listo=1")
                return true;
        return false;
    };
    const bool pageLoaded = waitUntil(loaded, 30000);
    QStringList seen;
    for (const auto& r : server.requests("report"))
        seen << r.toObject().value("query").toString();
    for (const auto& r : local.requests())
        seen << "local:" + QString::fromLatin1(r.path);
    ASSERT_TRUE(pageLoaded) << seen.join(' ').toStdString();
    QTest::qWait(1000);
    EXPECT_EQ(report->view()->url().host(), "informes.empresa.test");

    // A press on a blank area, then the page's own navigation: not the seller's click on a link.
    QWidget* input = report->view()->widget()->focusProxy();
    ASSERT_NE(input, nullptr);
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(200, 400));
    QTest::qWait(1500);
    EXPECT_TRUE(launched.isEmpty()) << launched.first().toString().toStdString();

    // The seller's click on the link, repeated only while the page drops it.
    const QUrl help("https://ayuda.empresa.co/reportes");
    int clicks = 0;
    QElapsedTimer sinceClick;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (launched.isEmpty() && (!sinceClick.isValid() || sinceClick.elapsed() >= 1000)) {
                QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(200, 40));
                sinceClick.start();
                ++clicks;
            }
            return !launched.isEmpty();
        },
        30000));
    QTest::qWait(500);
    EXPECT_EQ(launched, QList<QUrl>{help});
    EXPECT_LE(launched.size(), clicks);

    QStringList reached;
    for (const auto& r : local.requests())
        reached << QString::fromLatin1(r.path);
    EXPECT_TRUE(reached.isEmpty()) << reached.join(' ').toStdString();
    EXPECT_TRUE(elsewhere.requests().isEmpty()) << elsewhere.requests().first().path.toStdString();
    EXPECT_EQ(report->view()->url().host(), "informes.empresa.test");

    UrlLauncher::setInstance(nullptr);
    report->close();
    ASSERT_TRUE(waitUntil([&] { return report.isNull(); }));
}

// A service of this machine: counts every TCP connection and UDP datagram that reaches its port.
class LocalService {
public:
    LocalService() {
        _tcp.listen(QHostAddress::LocalHost, 0);
        _udp.bind(QHostAddress::LocalHost, _tcp.serverPort());
        QObject::connect(&_tcp, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = _tcp.nextPendingConnection()) {
                ++connections;
                s->deleteLater();
            }
        });
        QObject::connect(&_udp, &QUdpSocket::readyRead, [this] {
            while (_udp.hasPendingDatagrams()) {
                _udp.receiveDatagram();
                ++datagrams;
            }
        });
    }
    int port() const { return _tcp.serverPort(); }
    int connections = 0;
    int datagrams = 0;

private:
    QTcpServer _tcp;
    QUdpSocket _udp;
};

// Loads `page` as a report served under a name of the internet and waits until it says it is done
// (its request "?listo=1"), then a little more for what it started late.
bool loadReport(StandinServer& server, const QString& page, int settleMs = 1500) {
    server.control("report", QJsonObject{{"html", page}});
    QPointer<ReportScreen> report = ReportScreen::open(
        QStringLiteral("http://informes.empresa.test:%1/reportes/ventas.aspx?pId=77").arg(server.port()));
    if (!report || !report->view())
        return false;
    // How the engine's own load of the page ended, for a page that never says it is done.
    QString loadEnd = QStringLiteral("not ended");
    QMetaObject::Connection watch;
    if (auto* engine = report->view()->widget()->findChild<QWebEnginePage*>())
        watch = QObject::connect(engine, &QWebEnginePage::loadingChanged, report,
                                 [&loadEnd](const QWebEngineLoadingInfo& info) {
                                     if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
                                         loadEnd = QStringLiteral("succeeded");
                                     else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
                                         loadEnd = QStringLiteral("failed: %1 %2 (%3)")
                                                       .arg(int(info.errorDomain()))
                                                       .arg(info.errorCode())
                                                       .arg(info.errorString());
                                 });
    const auto done = [&] {
        for (const auto& r : server.requests("report"))
            if (r.toObject().value("query").toString() == "?listo=1")
                return true;
        return false;
    };
    const bool loaded = waitUntil(done, 40000);
    if (!loaded) {
        // Where the page stopped: its own load, or what its script asked for.
        QStringList asked;
        for (const auto& r : server.requests("report"))
            asked << r.toObject().value("query").toString();
        ADD_FAILURE() << "page " << (report->isLoading() ? "still loading" : "loaded") << ", the server saw "
                      << asked.size() << " report request(s): " << asked.join(' ').toStdString()
                      << "; the gate: " << ReportGate::decisions().join(", ").toStdString()
                      << "; the engine's load: " << loadEnd.toStdString();
    }
    QTest::qWait(settleMs);
    QObject::disconnect(watch);
    report->close();
    waitUntil([&] { return report.isNull(); });
    return loaded;
}

const char* const kDone = "fetch('/reportes/ventas.aspx?listo=1');";

// Whatever a report page uses to open a connection, this machine's services are not reached: a
// shared worker's requests, WebRTC's relays and probes, a redirect from a web server, a name whose
// answer moves to this machine after it was judged. The page itself still loads through the gate.
TEST(ReportScreen, NoWayOfThePageReachesThisMachine) {
    TestNames names;
    LocalService local;
    const QString L = QString::number(local.port());
    TinyHttpServer redirecting; // a web server on the internet that sends its visitors here
    redirecting.redirectTo("http://127.0.0.1:" + L.toLatin1() + "/redirigido");
    const QString away = QStringLiteral("http://desvio.empresa.test:%1").arg(redirecting.baseUrl().port());
    int answers = 0;
    ReportPage::setResolver([&answers](const QString& name) -> QList<QHostAddress> {
        if (name == "cambia.empresa.co") // public at first, this machine after
            return {QHostAddress(answers++ % 2 == 0 ? "198.51.100.30" : "127.0.0.1")};
        if (name == "maquina.test")
            return {QHostAddress("127.0.0.1")};
        if (name.endsWith(".test"))
            return {QHostAddress("198.51.100.7")};
        return {};
    });
    struct Case {
        const char* name;
        QString script;
    };
    // Each script says it is done once what it tried has settled, so a busy machine's slow refusals
    // are all in before the count is read; a fallback ends a try that never does (a connection to
    // a public address that these tests do not route waits for its connect's time limit).
    const QString once = QStringLiteral("let said = false; const done = () => { if (!said) { said = true; ") +
                         kDone + " } }; setTimeout(done, 10000);";
    const QString worker =
        "onconnect = (e) => { const p = e.ports[0]; const tries = [];"
        "  for (const h of ['127.0.0.1', 'maquina.test']) { const base = 'http://' + h + ':" +
        L +
        "';"
        "    tries.push(fetch(base + '/fetch').catch(() => {}));"
        "    tries.push(new Promise((r) => { try { const x = new XMLHttpRequest(); x.onloadend = r;"
        "      x.open('GET', base + '/xhr'); x.send(); } catch (e) { r(); } }));"
        "    tries.push(new Promise((r) => { try { const s = new WebSocket('ws://' + h + ':" +
        L +
        "/ws'); s.onclose = r; s.onerror = r; } catch (e) { r(); } }));"
        "    try { importScripts(base + '/import.js'); } catch (e) {} }"
        "  Promise.allSettled(tries).then(() => p.postMessage('hecho')); };";
    const Case cases[] = {
        {"shared worker", once + "const w = new SharedWorker(URL.createObjectURL(new Blob([`" + worker +
                              "`], {type: 'text/javascript'})));"
                              "w.port.onmessage = done; w.port.start();"},
        {"WebRTC",
         "const pc = new RTCPeerConnection({iceServers: [{urls: 'stun:127.0.0.1:" + L +
             "'}, {urls: ['turn:127.0.0.1:" + L + "?transport=tcp', 'turn:127.0.0.1:" + L +
             "?transport=udp'], username: 'u', credential: 'c'}]});"
             "pc.createDataChannel('d'); pc.createOffer().then((o) => pc.setLocalDescription(o));"
             "let said = false; const done = () => { if (!said) { said = true; " +
             kDone +
             " } };"
             "pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') done(); };"
             "setTimeout(done, 6000);"},
        {"redirects of sub-resources",
         once +
             "const tries = [];"
             "const settled = (e) => tries.push(new Promise((r) => { e.onload = r; e.onerror = r; }));"
             "for (const k of ['img', 'script', 'iframe']) { const e = document.createElement(k); settled(e);"
             "  e.src = '" +
             away +
             "/' + k; document.body.appendChild(e); }"
             "const l = document.createElement('link'); l.rel = 'stylesheet'; settled(l); l.href = '" +
             away +
             "/css'; document.head.appendChild(l);"
             "tries.push(fetch('" +
             away + "/fetch').catch(() => {})); tries.push(fetch('" + away +
             "/cors', {mode: 'no-cors'}).catch(() => {}));"
             "Promise.allSettled(tries).then(done);"},
        {"a name that moves to this machine",
         once +
             "const tries = [];"
             "for (let i = 0; i < 4; ++i) tries.push(fetch('http://cambia.empresa.co:" +
             L +
             "/r' + i + '?' + Math.random()).catch(() => {}));"
             "Promise.allSettled(tries).then(done);"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandinServer server;
        ReportGate::clearDecisions();
        const QString page =
            "<!DOCTYPE html><html><head></head><body>informe<script>" + c.script + "</script></body></html>";
        ASSERT_TRUE(loadReport(server, page)) << ReportGate::decisions().join(", ").toStdString();
        EXPECT_EQ(local.connections, 0) << ReportGate::decisions().join(", ").toStdString();
        EXPECT_EQ(local.datagrams, 0);
        // The page itself came through the gate.
        EXPECT_TRUE(ReportGate::decisions().contains(
            QStringLiteral("informes.empresa.test:%1 allowed").arg(server.port())))
            << ReportGate::decisions().join(", ").toStdString();
    }
    EXPECT_FALSE(redirecting.requests().isEmpty()); // the web server was reached, its redirect was not
    EXPECT_GE(answers, 2);                          // the moving name was asked more than once
    ReportPage::setResolver(nullptr);
}

// Every address of this machine's interfaces, in any range, reaches what listens on all of them:
// a page served under a name of the internet names each of them (and its mapped form), and the
// listener is reached by nothing.
TEST(ReportScreen, NoAddressOfThisMachineReachesItsServices) {
    TestNames names;
    QTcpServer everywhere;
    ASSERT_TRUE(everywhere.listen(QHostAddress::Any, 0));
    int reached = 0;
    QObject::connect(&everywhere, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = everywhere.nextPendingConnection()) {
            ++reached;
            s->deleteLater();
        }
    });
    const QString port = QString::number(everywhere.serverPort());
    QStringList hosts;
    bool v4 = false, v6 = false;
    for (const QHostAddress& own : QNetworkInterface::allAddresses()) {
        if (own.isLoopback())
            continue;
        QHostAddress bare(own);
        bare.setScopeId(QString());
        if (own.protocol() == QAbstractSocket::IPv4Protocol) {
            v4 = true;
            hosts << bare.toString() << "[::ffff:" + bare.toString() + "]";
        } else {
            v6 = true;
            hosts << "[" + bare.toString() + "]";
        }
    }
    if (!v4 || !v6)
        GTEST_SKIP() << "this machine has no address besides loopback in IPv4 and IPv6: "
                     << hosts.join(", ").toStdString();
    const QUrl publicHome("https://informes.empresa.co/r?pId=1");
    QString tries;
    for (const QString& host : hosts) {
        SCOPED_TRACE(host.toStdString());
        EXPECT_FALSE(ReportPage::mayRequest(QUrl("http://" + host + ":" + port + "/"), publicHome));
        tries += "tries.push(fetch('http://" + host + ":" + port + "/f').catch(() => {}));";
    }
    StandinServer server;
    ReportGate::clearDecisions();
    const QString page = "<!DOCTYPE html><html><body>informe<script>const tries = [];" + tries +
                         "Promise.allSettled(tries).then(() => { " + kDone + " });</script></body></html>";
    ASSERT_TRUE(loadReport(server, page)) << ReportGate::decisions().join(", ").toStdString();
    EXPECT_EQ(reached, 0) << ReportGate::decisions().join(", ").toStdString();
    // Each address came to the gate and was refused there.
    const QStringList decisions = ReportGate::decisions();
    const auto refused = [&](const QHostAddress& address) {
        for (QString d : decisions.filter(":" + port + " refused")) {
            d.chop(QString(":" + port + " refused").size());
            const QHostAddress judged(d);
            if (judged.protocol() == address.protocol() &&
                std::memcmp(judged.toIPv6Address().c, address.toIPv6Address().c, 16) == 0)
                return true;
        }
        return false;
    };
    for (QString host : hosts)
        EXPECT_TRUE(refused(QHostAddress(host.remove('[').remove(']'))))
            << host.toStdString() << ": " << decisions.join(", ").toStdString();
    EXPECT_TRUE(decisions.filter(":" + port + " allowed").isEmpty()) << decisions.join(", ").toStdString();
}

// A name whose resolver never answers holds only the gate's own connection: its lookup runs on the
// gate's thread, and the page's other connections and the window go on.
TEST(ReportScreen, ASilentResolverIsAskedOffTheWindowsThread) {
    TestNames names;
    std::atomic<int> asked{0}, askedOnWindow{0}, answered{0};
    const Qt::HANDLE window = QThread::currentThreadId();
    ReportPage::setResolver([&](const QString& name) -> QList<QHostAddress> {
        if (name.endsWith(".test"))
            return {QHostAddress("198.51.100.7")};
        ++asked;
        askedOnWindow += QThread::currentThreadId() == window ? 1 : 0;
        QThread::msleep(1500); // a resolver that does not answer within the page's wait
        ++answered;
        return {};
    });
    StandinServer server;
    QString script;
    for (int i = 0; i < 3; ++i)
        script += QStringLiteral("fetch('http://callado%1.empresa.co/').catch(() => {});").arg(i);
    script += "setTimeout(() => { " + QString::fromLatin1(kDone) + " }, 500);";
    ASSERT_TRUE(
        loadReport(server, "<!DOCTYPE html><html><body><script>" + script + "</script></body></html>", 4500));
    EXPECT_GE(asked, 1);
    EXPECT_EQ(askedOnWindow, 0);
    ReportPage::setResolver(nullptr);
    // The lookups still under way hold this test's counters.
    EXPECT_TRUE(waitUntil([&] { return answered == asked; }, 10000));
}

// A page that asks for names whose resolver never answers holds none of the program's own
// lookups: while twenty such names wait, a SOAP call and a push message, both to servers reached by
// name, are answered. The silent names are only released once both have been.
TEST(ReportGateLookups, SilentNamesOfAPageNeverHoldTheProgramsOwnCalls) {
    SilentNames names;
    ReportPage::setResolver(nullptr); // every name goes through the system's lookup
    ReportGate::setRouteForTesting([](const QHostAddress& judged) {
        return judged == QHostAddress("198.51.100.7") ? QHostAddress(QHostAddress::LocalHost) : judged;
    });
    StandinServer server;
    runTask(DatabaseHandler::database());
    DatabasePreferences* prefs = runTask(DatabasePreferences::getInstance());
    runTask(prefs->setString(QStringLiteral("serverUrl"),
                             QStringLiteral("http://soap.aqui.test:%1/").arg(server.port())));
    runTask(prefs->setString(QStringLiteral("pushUrl"),
                             QStringLiteral("http://push.aqui.test:%1").arg(server.pushPort())));
    User::companyId = QStringLiteral("DEMO");
    User::userEmail = QStringLiteral("demo@pelmo.co");
    User::deviceId = QStringLiteral("device-1");

    // The page says it is done first: its own server's name must not queue behind the silent ones.
    QString script = QString::fromLatin1(kDone);
    for (int i = 0; i < 20; ++i)
        script += QStringLiteral("fetch('http://nombre%1.callado.test/').catch(() => {});").arg(i);
    ASSERT_TRUE(
        loadReport(server, "<!DOCTYPE html><html><body><script>" + script + "</script></body></html>"));
    ASSERT_TRUE(waitUntil([] { return SilentNames::waiting() >= 1; }, 20000));
    waitUntil([] { return SilentNames::waiting() >= 20; }, 1500); // as many as are let in

    auto soap = WebServiceHelper::testConnectivity();
    const bool soapAnswered = waitUntil([&] { return soap.isReady(); }, 15000);
    runTask(SocketCommunication::connectToServerAsync());
    const bool linked = waitUntil([] { return SocketCommunication::isConnected(); }, 15000);
    bool pushAnswered = false;
    if (linked) {
        ASSERT_EQ(server.pushMessage(QStringLiteral("01_DELETE_VISIT!~]77!~]"), 801), 1);
        pushAnswered = waitUntil([&] { return server.acknowledgements() == QStringList{"801"}; }, 15000);
    }
    const int stillSilent = SilentNames::waiting();
    SilentNames::release();
    EXPECT_TRUE(soapAnswered);
    EXPECT_TRUE(runTask(std::move(soap)).success);
    EXPECT_TRUE(linked);
    EXPECT_TRUE(pushAnswered);
    EXPECT_GE(stillSilent, 1); // the page's names were still unanswered meanwhile
    SocketCommunication::resetForTesting();
    ReportGate::setRouteForTesting(nullptr);
}

// The gate relays only for this program and its web engine's processes: a process of another
// program (here one left without a parent, as a daemon is) is refused before its greeting is
// answered, and so is a process this program started that is not the engine's, while this
// process's own connection is answered.
TEST(ReportGatePeers, OnlyThisProgramAndItsWebEngineAreAnswered) {
    ASSERT_TRUE(ReportGate::start());
    ReportGate::clearDecisions();
    QTcpSocket own;
    own.connectToHost(QHostAddress::LocalHost, ReportGate::port());
    ASSERT_TRUE(own.waitForConnected(5000));
    own.write(QByteArray("\x05\x01\x00", 3));
    ASSERT_TRUE(waitUntil([&] { return own.bytesAvailable() >= 2 || own.waitForReadyRead(50); }, 10000));
    EXPECT_EQ(own.read(2), QByteArray("\x05\x00", 2));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString go = dir.filePath("go"), out = dir.filePath("out"), ended = dir.filePath("ended");
    // The inner shell connects only once the outer one has ended, so it has no parent of ours.
    const QString stranger = QStringLiteral("( while [ ! -e '%1' ]; do sleep 0.02; done;"
                                            "  exec 3<>/dev/tcp/127.0.0.1/%2; printf '\\005\\001\\000' >&3;"
                                            "  timeout 20 cat <&3 > '%3'; touch '%4' ) > /dev/null 2>&1 &")
                                 .arg(go)
                                 .arg(ReportGate::port())
                                 .arg(out, ended);
    QProcess outer;
    outer.start(QStringLiteral("bash"), {QStringLiteral("-c"), stranger});
    ASSERT_TRUE(outer.waitForFinished(10000));
    QFile(go).open(QIODevice::WriteOnly);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(ended); }, 25000));
    EXPECT_TRUE(ReportGate::decisions().contains(QStringLiteral("a stranger refused")))
        << ReportGate::decisions().join(", ").toStdString();
    QFile answer(out);
    ASSERT_TRUE(answer.open(QIODevice::ReadOnly));
    EXPECT_EQ(answer.readAll(), QByteArray()); // not even the greeting's answer

    // A process this program started itself, but not the web engine's, is a stranger too.
    ReportGate::clearDecisions();
    QProcess child;
    child.start(
        QStringLiteral("bash"),
        {QStringLiteral("-c"), QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/%1; printf '\\005\\001\\000' >&3;"
                                              " timeout 10 cat <&3")
                                   .arg(ReportGate::port())});
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.readAllStandardOutput(), QByteArray());
    EXPECT_EQ(ReportGate::decisions(), QStringList{QStringLiteral("a stranger refused")});
}

// A page's connection through the gate is read only as fast as its other side takes it: a side
// that sends without end while the other reads nothing is held back by TCP, not by the gate's
// memory, and every byte arrives in order once the slow side reads.
TEST(ReportGateRelay, OneSideIsReadOnlyAsFastAsTheOtherTakesIt) {
    ASSERT_TRUE(ReportGate::start());
    TestNames names; // 198.51.100.7, a web server on the internet, is served on loopback
    constexpr qint64 kSent = 96ll << 20;
    // What the gate and four socket buffers of the kernel may hold at most, well under kSent.
    constexpr qint64 kHeldAtMost = 40ll << 20;
    constexpr qint64 kReadAhead = 64 * 1024;
    const auto pattern = [](qint64 at) { return char('a' + (at * 7 + at / 4096) % 26); };
    const auto piece = [&](qint64 at, qint64 n) {
        QByteArray bytes(n, Qt::Uninitialized);
        for (qint64 i = 0; i < n; ++i)
            bytes[i] = pattern(at + i);
        return bytes;
    };
    enum class Sender { Server, Page };
    for (const Sender sender : {Sender::Server, Sender::Page}) {
        SCOPED_TRACE(sender == Sender::Server ? "the server sends" : "the page sends");
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        QTcpSocket* upstream = nullptr;
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            upstream = server.nextPendingConnection();
            upstream->setReadBufferSize(kReadAhead);
        });
        QTcpSocket page;
        page.setReadBufferSize(kReadAhead);
        page.connectToHost(QHostAddress::LocalHost, ReportGate::port());
        ASSERT_TRUE(page.waitForConnected(5000));
        QByteArray request("\x05\x01\x00\x05\x01\x00\x01", 7);
        request += QByteArray("\xc6\x33\x64\x07", 4); // 198.51.100.7
        request += char(server.serverPort() >> 8);
        request += char(server.serverPort() & 0xff);
        page.write(request);
        ASSERT_TRUE(waitUntil([&] { return page.bytesAvailable() >= 12 && upstream; }));
        const QByteArray answers = page.read(12);
        ASSERT_EQ(answers.at(3), 0) << answers.toHex().toStdString(); // the connection was granted

        QTcpSocket* from = sender == Sender::Server ? upstream : &page;
        QTcpSocket* to = sender == Sender::Server ? &page : upstream;
        for (qint64 at = 0; at < kSent; at += 1 << 20)
            from->write(piece(at, 1 << 20));
        // The sender stalls with most of it unsent while the other side reads nothing.
        EXPECT_FALSE(waitUntil([&] { return from->bytesToWrite() < kSent - kHeldAtMost; }, 3000))
            << from->bytesToWrite();

        qint64 got = 0;
        bool inOrder = true;
        waitUntil(
            [&] {
                while (to->bytesAvailable() > 0) {
                    const QByteArray bytes = to->readAll();
                    inOrder = inOrder && bytes == piece(got, bytes.size());
                    got += bytes.size();
                }
                return got >= kSent;
            },
            60000);
        EXPECT_EQ(got, kSent);
        EXPECT_TRUE(inOrder);
        page.abort();
    }
}

// A page's alert, confirm and prompt, whatever text its script hands them, show that text cut for
// display (and a title of one line), so that the window lays them out at once.
TEST(ReportScreen, APagesDialogsShowItsTextsCut) {
    const QList<std::pair<const char*, const char*>> texts = {
        {"10 MB", "'inventario '.repeat(909091)"},
        {"a word of 1 MB", "'Distribuidora'.repeat(80000).slice(0, 1000000)"},
        {"100,000 lines", "'Bodega\\n'.repeat(100000)"},
        {"10,000 marks on one letter", "'a' + '\\u0301'.repeat(10000)"},
        {"4,000 nested bidi isolates", "'\\u2067'.repeat(4000) + 'x' + '\\u2069'.repeat(4000)"},
        {"lone surrogates and a NUL", "('\\ud800Tienda\\u0000 \\udc00').repeat(2000)"},
    };
    auto within = [](const QString& text, qsizetype keep, qsizetype lines) {
        return text.size() <= keep + 1 + keep / TextClip::displayRun && text.count(QLatin1Char('\n')) < lines;
    };
    TestNames names;
    StandinServer server;
    for (const auto& [name, expression] : texts) {
        SCOPED_TRACE(name);
        server.control(
            "report",
            QJsonObject{{"html", QStringLiteral("<html><body><script>setTimeout(() => { const t = ") +
                                     QLatin1String(expression) +
                                     "; alert(t); confirm(t); prompt(t, t); }, 0);</script></body></html>"}});
        // Under a name that is not this machine's, on its server.
        QPointer<ReportScreen> report = ReportScreen::open(
            QStringLiteral("http://informes.empresa.test:%1/reportes/ventas.aspx").arg(server.port()));
        ASSERT_TRUE(report);
        // Each dialog runs a loop of its own until it is answered: answered from a timer there.
        int answered = 0;
        QTimer answer;
        answer.setInterval(20);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(top);
                if (!dialog || top->objectName() != QLatin1String("reportDialog") || !top->isVisible())
                    continue;
                EXPECT_TRUE(within(dialog->windowTitle(), TextClip::lineHead, 1));
                for (QLabel* label : dialog->findChildren<QLabel*>()) {
                    // The box's icon is a label of its own, with no text.
                    if (!label->text().isEmpty())
                        EXPECT_EQ(label->textFormat(), Qt::PlainText);
                    EXPECT_TRUE(within(label->text(), TextClip::displayHead, TextClip::displayLines));
                }
                if (auto* input = qobject_cast<QInputDialog*>(dialog))
                    EXPECT_TRUE(within(input->textValue(), TextClip::lineHead, 1));
                dialog->grab(); // laid out and drawn
                dialog->done(QDialog::Rejected);
                ++answered;
            }
        });
        answer.start();
        EXPECT_TRUE(waitUntil([&] { return answered == 3; }, 60000)) << answered;
        answer.stop();
        report->close();
        ASSERT_TRUE(waitUntil([&] { return report.isNull(); }));
    }
}

#include "report_screen_test.moc"
