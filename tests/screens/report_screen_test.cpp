#include <gtest/gtest.h>

#include "screens/shell/report_screen.h"
#include "support/test_util.h"

#include <QApplication>
#include <QPointer>
#include <QWebEngineView>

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

    QPointer<ReportScreen> report = ReportScreen::open("about:blank");
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->isWindow());
    EXPECT_TRUE(report->isReady());
    EXPECT_EQ(report->windowTitle(), "Report Screen");
    EXPECT_EQ(report->size(), QSize(800, 600));
    EXPECT_TRUE(waitUntil([&] { return report->view()->url() == QUrl("about:blank"); }));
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

    EXPECT_EQ(ReportPage::permissionText(QUrl("https://informes.empresa.co/reporte?id=5"), QWebEnginePage::MediaVideoCapture),
              "https://informes.empresa.co has requested permission for \"camera\". Allow?");
    EXPECT_EQ(ReportPage::permissionText(QUrl("https://otro.sitio.com:8443/x"), QWebEnginePage::Geolocation),
              "https://otro.sitio.com:8443 has requested permission for \"geolocation\". Allow?");
}
