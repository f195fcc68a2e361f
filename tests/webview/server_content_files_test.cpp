// What a company server sends never makes the program read a file of its choosing or leave the
// window: a logo that is a drawing reaching a FIFO or a local file, a picture field handed such
// paths by a form rule, a report page that navigates by script. After each, the program (a new
// home screen, as at a start) still answers the server over the push link.
#include "forms/form_fixture.h"

#include "controls/picture_widget.h"
#include "core/directory_path.h"
#include "forms/fields/pelmo_picture_field.h"
#include "forms/mobile_action_executor.h"
#include "platform/url_launcher.h"
#include "records/mobile_action.h"
#include "screens/shell/home.h"
#include "screens/shell/report_screen.h"
#include "screens/shell/report_web_view.h"
#include "store/logo_helper.h"
#include "store/user.h"
#include "support/fifo_trap.h"
#include "support/standin_server.h"
#include "sync/socket_communication.h"
#include "sync/socket_io_client.h"
#include "ui/main_window.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

namespace {
QByteArray svgReaching(const QString& path) {
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
               "width=\"80\" height=\"80\"><image x=\"0\" y=\"0\" width=\"80\" height=\"80\" "
               "xlink:href=\"%1\"/></svg>")
        .arg(path)
        .toUtf8();
}

// The share of the picture's pixels that are the local file's pure red.
double redShare(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    qint64 red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) > 200 && qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60)
                ++red;
        }
    return image.isNull() ? 0.0 : double(red) / (double(image.width()) * image.height());
}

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
} // namespace

class DesktopOpener : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

class ServerContentFiles : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        picturePath = pictures.filePath(QStringLiteral("rojo.png"));
        ASSERT_TRUE(picture.save(picturePath));
        runTask(server.useForClient());
        User::serverURL = server.baseUrl();
        User::companyId = QStringLiteral("DEMO-0042");
        User::userEmail = QStringLiteral("demo@pelmo.co");
        User::deviceId = QStringLiteral("device-1");
        User::personId = 77;
        db->exec("INSERT INTO people (serverId, name) VALUES (77, 'Laura')");
        logos = *runTask(LogoHelper::logosFolder());
        SocketIoClient::timing().reconnectDelayMs = 200;
        runTask(SocketCommunication::connectToServerAsync());
        ASSERT_TRUE(waitUntil([] { return SocketCommunication::isConnected(); }, 20000));
        UrlLauncher::setInstance(std::make_unique<RecordingLauncher>(&launched));
        for (const char* scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(scheme, &desktop, "open");
    }
    void TearDown() override {
        for (const char* scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(scheme);
        UrlLauncher::setInstance(nullptr);
        SocketCommunication::resetForTesting();
        FormFixture::TearDown();
    }

    // The server's answer to "are you there?" comes back over SOAP.
    bool answersWhenAsked(const QString& token) {
        server.pushMessage(QStringLiteral("REPLY_IF_ONLINE!~]") + token + QStringLiteral("!~]"), ++lastId);
        return waitUntil([&] { return server.uploads(QStringLiteral("phoneIsOnline")).contains(token); },
                         20000);
    }

    // The server's logo command with these bytes as the logo, handled and acknowledged.
    void pushLogo(const QByteArray& bytes) {
        server.control("logo", QJsonObject{{"companyId", "DEMO-0042"},
                                           {"bodyBase64", QString::fromLatin1(bytes.toBase64())},
                                           {"contentType", "image/svg+xml"}});
        const int before = server.requests("companyLogo").size();
        const qint64 id = ++lastId;
        ASSERT_EQ(server.pushMessage(QStringLiteral("COMPANY_LOGO_UPDATE!~]"), id), 1);
        ASSERT_TRUE(
            waitUntil([&] { return server.acknowledgements().contains(QString::number(id)); }, 20000));
        EXPECT_EQ(server.requests("companyLogo").size(), before + 1);
    }

    // A home screen as a start shows it, until its logo is loaded; the logo it shows.
    QPixmap startAndShowLogo() {
        MainWindow window;
        QPointer<Home> home = new Home(false);
        window.pages()->open(home);
        window.show();
        EXPECT_TRUE(waitUntil([&] { return home && home->hasCompanyLogo(); }, 20000));
        return home ? home->shownLogo() : QPixmap();
    }

    // A form rule hands the picture field "fotos" one photo at `path`; the control shows it.
    void pictureFieldGiven(const QString& path) {
        auto field = make<PelmoPictureField>(QStringLiteral("fotos"));
        for (auto* map : {&field->properties, &field->calculatedProperties})
            map->set(QStringLiteral("isLoading"), QStringLiteral("0"));
        field->calculatedProperties.set(QStringLiteral("label"), QStringLiteral("Fotos"));
        MobileAction rule;
        rule.serverId = 501;
        rule.originalFormId = 12;
        rule.whenCondition = QStringLiteral("onFormShow");
        rule.orden = 1;
        rule.type = QStringLiteral("assignValueToField");
        rule.errorMessage = QStringLiteral("Fotos");
        rule.propertyToUpdate = QStringLiteral("[fotos.images]");
        rule.whenUpdate = QStringLiteral("alwaysUpdate");
        const QString entry =
            QStringLiteral("{\"imageFilePath\":\"%1\",\"latitude\":null,\"longitude\":null}").arg(path);
        rule.sqlStatement = QStringLiteral("SELECT char(91) || '%1' || char(93)").arg(entry);
        db->exec("DELETE FROM mobileActions");
        MobileActionDatabaseHandler handler;
        runTask(handler.add(rule));
        runTask(MobileActionExecutor::executeMobileActions(QStringLiteral("g"), 3, 7, 12,
                                                           QStringLiteral("null"), QStringLiteral("-1"), 99,
                                                           QStringLiteral("onFormShow")));
        ASSERT_EQ(field->calculatedProperties.value(QStringLiteral("images")), "[" + entry + "]");

        QWidget window;
        window.resize(480, 640);
        auto* control = new PictureWidget(field, false, &window);
        window.show();
        QApplication::processEvents();
        ASSERT_EQ(control->thumbnails().size(), 1);
        EXPECT_EQ(control->thumbnails().first()->text(), "?");
        EXPECT_TRUE(control->thumbnails().first()->icon().isNull());
        control->thumbnails().first()->click();
        QPointer<QDialog> viewer;
        ASSERT_TRUE(waitUntil(
            [&] { return (viewer = window.findChild<QDialog*>("pictureViewer")) && viewer->isVisible(); }));
        viewer->findChild<QToolButton*>("viewerRotate")->click();
        // The rotation fails: the file is not read.
        QMessageBox* error = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            return viewer && (error = viewer->findChild<QMessageBox*>("rotateError")) && error->isVisible();
        }));
        error->buttons().first()->click();
        ASSERT_TRUE(waitUntil([&] { return !control->viewer(); }));
        EXPECT_FALSE(QFileInfo::exists(path + "_rotated.jpg"));
    }

    StandinServer server;
    QTemporaryDir pictures;
    QString picturePath;
    QString logos;
    QList<QUrl> launched;
    DesktopOpener desktop;
    qint64 lastId = 700;
};

TEST_F(ServerContentFiles, NothingTheServerSendsReadsALocalFileOrLeavesTheWindow) {
    const auto logoRefused = [&](const QString& reached) {
        pushLogo(svgReaching(reached));
        EXPECT_TRUE(QDir(logos).entryList(QDir::Files | QDir::System).isEmpty());
        EXPECT_LT(redShare(startAndShowLogo()), 0.2);
    };
    const auto savedByAnOlderVersion = [&](const QString& reached) {
        QFile file(logos + "/company_logo.png");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(svgReaching(reached));
        file.close();
        EXPECT_LT(redShare(startAndShowLogo()), 0.2);
        EXPECT_FALSE(QFileInfo::exists(file.fileName()));
    };
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"logo drawing reaching a FIFO",
         [&] {
             FifoTrap trap;
             logoRefused(trap.path());
             EXPECT_FALSE(trap.wasOpened());
         }},
        {"logo drawing reaching a local file", [&] { logoRefused(picturePath); }},
        {"saved logo drawing reaching a FIFO",
         [&] {
             FifoTrap trap;
             savedByAnOlderVersion(trap.path());
             EXPECT_FALSE(trap.wasOpened());
         }},
        {"saved logo drawing reaching a local file", [&] { savedByAnOlderVersion(picturePath); }},
        {"saved logo that is a FIFO",
         [&] {
             QFile::remove(logos + "/company_logo.png");
             FifoTrap saved(logos + "/company_logo.png");
             ASSERT_TRUE(saved.made());
             EXPECT_LT(redShare(startAndShowLogo()), 0.2);
             EXPECT_FALSE(saved.wasOpened());
         }},
        {"picture field given a FIFO",
         [&] {
             FifoTrap trap;
             pictureFieldGiven(trap.path());
             EXPECT_FALSE(trap.wasOpened());
         }},
        {"picture field given a local file",
         [&] {
             pictureFieldGiven(picturePath);
             EXPECT_EQ(QDir(pictures.path()).entryList(QDir::Files), QStringList{"rojo.png"});
         }},
        {"report page navigating by script",
         [&] {
             server.control(
                 "report",
                 QJsonObject{{"html",
                              "<!DOCTYPE html><html><body>Ventas<script>let i = 0; setInterval(() => {"
                              "  i++; fetch('/reportes/ventas.aspx?tick=' + i);"
                              "  location.href = 'https://ayuda.empresa.co/auto-' + i;"
                              "}, 300);</script></body></html>"}});
             QPointer<ReportScreen> report =
                 ReportScreen::open(server.baseUrl() + "reportes/ventas.aspx?pId=77");
             ASSERT_TRUE(report && report->view());
             const auto ticks = [&] {
                 int n = 0;
                 for (const auto& r : server.requests("report"))
                     n += r.toObject().value("query").toString().startsWith("?tick=") ? 1 : 0;
                 return n;
             };
             ASSERT_TRUE(waitUntil([&] { return ticks() >= 5; }, 30000));
             EXPECT_TRUE(launched.isEmpty()) << launched.first().toString().toStdString();
             EXPECT_TRUE(desktop.opened.isEmpty());
             EXPECT_EQ(report->view()->url().host(), "127.0.0.1");
             report->close();
             ASSERT_TRUE(waitUntil([&] { return report.isNull(); }));
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        EXPECT_TRUE(answersWhenAsked(QStringLiteral("sigue-%1").arg(++n)));
    }
}

#include "server_content_files_test.moc"
