/*
 * Opens report windows against small loopback HTTP servers and checks what they show, what they
 * refuse and where a page's links may go. The window tests call ReportScreen::open, poll with
 * waitUntil while the web engine works, then close the window and wait for the QPointer to turn
 * null, which proves it was destroyed. The address and permission rules are static functions,
 * checked directly on URLs without loading a page. Links that leave the report are caught by a
 * recording launcher and by desktop scheme handlers, so a test can tell which way a URL went.
 */
#include <gtest/gtest.h>

#include "platform/url_launcher.h"
#include "screens/shell/report_screen.h"
#include "screens/shell/report_web_view.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "support/tiny_http_server.h"
#include "webview/report_page.h"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QTest>

namespace {
// Reaches the page's window hook as the engine would call it.
class OpenedPage : public ReportPage {
public:
    // createWindow is protected in QWebEnginePage, so only a subclass can call it from a test.
    QWebEnginePage* newWindow(WebWindowType type) { return createWindow(type); }
};

// The program's launcher, recording what it is handed.
class RecordingLauncher : public UrlLauncher {
public:
    // The list is borrowed: it belongs to the test and has to outlive this launcher.
    explicit RecordingLauncher(QList<QUrl>* launched) : _launched(launched) {}
    QCoro::Task<bool> canLaunchUrl(const QUrl&) override { co_return true; }
    QCoro::Task<bool> launchUrl(const QUrl& url, LaunchMode) override {
        _launched->append(url);
        co_return true;
    }

private:
    QList<QUrl>* _launched;
};
} // namespace

// Stands for the desktop's own handler of a scheme: what QDesktopServices would open lands here.
class DesktopHandler : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Called by name through setUrlHandler, so it has to stay a slot named "open" taking a QUrl; a
    // rename would still compile and only fail at run time.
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
    // Checked before any waiting, so the window has to be ready as soon as open returns.
    EXPECT_TRUE(report->isReady());
    EXPECT_EQ(report->windowTitle(), "Report Screen");
    EXPECT_EQ(report->size(), QSize(800, 600));
    EXPECT_TRUE(waitUntil([&] { return report->view()->url() == address; }));
    EXPECT_TRUE(waitUntil([&] { return !report->isLoading(); }, 30000));
    EXPECT_FALSE(report->isBusyShown());
    EXPECT_EQ(mainWindow.windowTitle(), "Pelmo");
    EXPECT_EQ(mainWindow.size(), QSize(420, 760));

    // Closing has to destroy the window, not just hide it; the main window's size is then compared
    // again, because the closing could disturb it too.
    report->close();
    ASSERT_TRUE(waitUntil([&] { return report.isNull(); }));
    EXPECT_EQ(mainWindow.size(), QSize(420, 760));
}

TEST(ReportScreen, RefusesPopUpsAndNamesTheSiteThatAsksForAPermission) {
    OpenedPage page;
    // A null page tells the engine that no window will take the content.
    EXPECT_EQ(page.newWindow(QWebEnginePage::WebBrowserWindow), nullptr);
    EXPECT_EQ(page.newWindow(QWebEnginePage::WebDialog), nullptr);

    // Only the origin is named: the path and query are dropped, while a port written in the
    // address, such as 8443 below, is kept.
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
    // Once the request has arrived the load is truly under way, so the next check covers a page in
    // flight and not just the state set by open.
    ASSERT_TRUE(waitUntil([&] { return !site.requests().isEmpty(); }, 30000));
    EXPECT_TRUE(report->isBusyShown());
    report->close();
    ASSERT_TRUE(waitUntil([&] { return report.isNull(); }));
}

TEST(ReportScreen, OpensOnlyWebAddresses) {
    // Four addresses have a scheme other than http or https, and the last has none. A refused
    // address still yields a screen, but one with a label in place of the web view.
    for (const char* address :
         {"file:///etc/passwd", "javascript:alert(1)", "about:blank", "ftp://host/r", "informes"}) {
        QPointer<ReportScreen> report = ReportScreen::open(QString::fromLatin1(address));
        ASSERT_TRUE(report);
        EXPECT_EQ(report->view(), nullptr) << address;
        EXPECT_FALSE(report->isReady()) << address;
        EXPECT_NE(report->findChild<QLabel*>("reportRefused"), nullptr) << address;
        // QPointer does not own the screen, so each round deletes its own.
        delete report;
    }
    EXPECT_TRUE(ReportScreen::isWebAddress(QUrl("https://informes.empresa.co/r?pId=1")));
    // QUrl lowercases the scheme while parsing, so capitals make no difference.
    EXPECT_TRUE(ReportScreen::isWebAddress(QUrl("HTTP://informes.empresa.co")));
}

TEST(ReportScreen, StaysOnItsServerAndHandsClickedLinksOnlyToTheProgramsLauncher) {
    StandinServer server;
    TinyHttpServer local; // a service on another loopback port
    local.answer(200, "<html><body>privado</body></html>");
    QList<QUrl> launched;
    UrlLauncher::setInstance(std::make_unique<RecordingLauncher>(&launched));
    DesktopHandler desktop;
    // http and https are registered as well, so a web link that went to the desktop would be
    // recorded here instead of opening a browser.
    for (const char* scheme : {"x-scheme", "mailto", "http", "https"})
        QDesktopServices::setUrlHandler(scheme, &desktop, "open");

    const QString service = local.baseUrl().toString();
    // Each link is a block 400 px wide and 80 px high at a fixed place, so a click at x 200 and
    // top + 40 hits its middle: 40 for the custom scheme, 140 for the mail and 240 for the help
    // link.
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
    // The same HTML serves both steps. With ?pId=77 the script runs; with ?paso=2 its guard skips
    // it, which prevents an endless reload. The second step also shows that the refused navigation
    // left the page and its timer alive.
    server.control("report", QJsonObject{{"html", page}});

    QPointer<ReportScreen> report = ReportScreen::open(server.baseUrl() + "reportes/ventas.aspx?pId=77");
    ASSERT_TRUE(report && report->view());
    const auto reportQueries = [&] {
        QStringList out;
        for (const auto& r : server.requests("report"))
            out << r.toObject().value("query").toString();
        return out;
    };
    // The request alone is not enough, since it arrives before the page is drawn; the clicks below
    // need the load to have ended.
    ASSERT_TRUE(waitUntil([&] { return reportQueries().contains("?paso=2") && !report->isLoading(); }, 30000))
        << reportQueries().join(" ").toStdString();
    EXPECT_TRUE(local.requests().isEmpty());

    // Clicks: the mail link, the custom scheme, the help site; the launcher gets the mail and the
    // help links, nothing reaches the desktop. A page still loading drops a click, so a link is
    // clicked again until it arrives, but no more than twice a second: the engine throttles a page
    // that navigates too often, and would then drop the clicks that follow.
    QWidget* input = report->view()->widget()->focusProxy();
    // The web view passes its input to an inner widget, its focus proxy; mouse events have to be
    // sent there to reach the page.
    ASSERT_NE(input, nullptr);
    const auto clickUntilLaunched = [&](const QUrl& url, int top, int* clicks) {
        QElapsedTimer sinceClick;
        return waitUntil(
            [&] {
                // The timer is invalid until the first click, so that one goes out at once; later
                // ones wait 500 ms, and none follows once the URL has arrived.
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
    // Clicked once, without waiting, because nothing should arrive. Its place matters: the mail
    // link has just proved that the page takes clicks, and the wait for the help link gives a
    // wrong launch time to show up.
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(200, 40));
    const QUrl help("https://ayuda.empresa.co/reportes");
    int helpClicks = 0;
    ASSERT_TRUE(clickUntilLaunched(help, 240, &helpClicks));
    EXPECT_GE(launched.count(help), 1);
    // A slow click may land after its repeat, so three clicks may give one to three launches; more
    // would mean that one click launched twice.
    EXPECT_LE(launched.count(help), helpClicks);
    for (const QUrl& url : launched)
        EXPECT_NE(url.scheme(), "x-scheme");
    // The message is evaluated only on failure, so first() is not called on an empty list.
    EXPECT_TRUE(desktop.opened.isEmpty()) << desktop.opened.first().toString().toStdString();
    EXPECT_TRUE(local.requests().isEmpty());
    // QUrl::query leaves out the question mark that the server's record of the query includes.
    EXPECT_EQ(report->view()->url().query(), "paso=2");

    // Handlers and launcher are process-wide, while the objects they point to are local to this
    // test, so both are taken back before it ends.
    for (const char* scheme : {"x-scheme", "mailto", "http", "https"})
        QDesktopServices::unsetUrlHandler(scheme);
    UrlLauncher::setInstance(nullptr);
    report->close();
    ASSERT_TRUE(waitUntil([&] { return report.isNull(); }));
}

TEST(ReportScreen, ThePageStaysOnHttpAndHttpsOfItsOwnServer) {
    const QUrl home("https://informes.empresa.co/r?pId=1");
    EXPECT_TRUE(ReportPage::sameServer(QUrl("https://informes.empresa.co/otro"), home));
    // The scheme may differ, even though the default ports of http and https do, and the host is
    // compared without regard to case.
    EXPECT_TRUE(ReportPage::sameServer(QUrl("http://INFORMES.empresa.co/x"), home));
    // 443 is the https default, so writing it out changes nothing, whereas 8443 below is another
    // server.
    EXPECT_TRUE(ReportPage::sameServer(QUrl("https://informes.empresa.co:443/x"), home));
    EXPECT_FALSE(ReportPage::sameServer(QUrl("https://informes.empresa.co:8443/x"), home));
    EXPECT_FALSE(ReportPage::sameServer(QUrl("http://127.0.0.1:8080/"), home));
    // The whole host has to match; starting with the report's host is not enough.
    EXPECT_FALSE(ReportPage::sameServer(QUrl("https://informes.empresa.co.evil.io/"), home));
    const QUrl local("http://127.0.0.1:8480/reportes/ventas.aspx");
    EXPECT_TRUE(ReportPage::sameServer(QUrl("http://127.0.0.1:8480/otro"), local));
    EXPECT_FALSE(ReportPage::sameServer(QUrl("http://127.0.0.1:8481/otro"), local));
    EXPECT_FALSE(ReportPage::sameServer(QUrl("http://localhost:8480/otro"), local));
}

#include "report_screen_test.moc"
