#include <gtest/gtest.h>

#include "screens/shell/report_screen.h"
#include "screens/shell/report_web_view.h"
#include "support/test_util.h"
#include "support/tiny_http_server.h"
#include "webview/report_page.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>

namespace {
// Reaches the page's window hook as the engine would call it.
class OpenedPage : public ReportPage {
public:
    QWebEnginePage* newWindow(WebWindowType type) { return createWindow(type); }
};
} // namespace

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
