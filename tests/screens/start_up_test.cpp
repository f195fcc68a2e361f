#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLineEdit>
#include <QLockFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStyle>

#include "core/environments.h"
#include "core/errors.h"
#include "core/instance_lock.h"
#include "core/string_helper.h"
#include "net/user_login.h"
#include "net/webservice_helper.h"
#include "platform/foreground_task.h"
#include "platform/package_info.h"
#include "screens/shell/home.h"
#include "screens/shell/login_page.h"
#include "screens/shell/start_up.h"
#include "screens/shell/svg_menu_item.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/store_fixtures.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"
#include "ui/first_frame.h"
#include "ui/overlay_notices.h"
#include "ui/page_stack.h"

namespace {
const QRegularExpression
    uuidV4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

// Runs the start-up and waits for the login screen to have read the stored session.
LoginPage* startAndWaitForLogin() {
    runTask(StartUp::run());
    auto* window = MainWindow::instance();
    if (!window)
        return nullptr;
    LoginPage* login = nullptr;
    if (!waitUntil([&] {
            login = qobject_cast<LoginPage*>(window->pages()->top());
            return login && !login->isLoading();
        }))
        return nullptr;
    return login;
}

// The session a signed-in start finds: the demo account's e-mail and company, and a valid user.
void storeSignedInSession() {
    auto* prefs = runTask(DatabasePreferences::getInstance());
    runTask(prefs->setString(QStringLiteral("userEmail"), QStringLiteral("demo@pelmo.co")));
    runTask(prefs->setString(QStringLiteral("companyLogin"), QStringLiteral("DEMO")));
    runTask(prefs->setBool(QStringLiteral("validUser"), true));
}

// A background task service that runs (or already runs) the task.
class RunningTaskService : public ForegroundTask {
public:
    QCoro::Task<bool> startService(const QString&, const QString&, std::function<void()>) override {
        co_return false;
    }
    QCoro::Task<bool> isRunningService() override { co_return true; }
};
} // namespace

TEST(StartUp, AnEmptyDataDirectoryGivesTheLoginFormADatabaseAndADeviceId) {
    LogCapture log;
    ASSERT_FALSE(QFile::exists(DatabaseHandler::databasePath()));
    LoginPage* login = startAndWaitForLogin();
    ASSERT_NE(login, nullptr);
    auto* window = MainWindow::instance();
    EXPECT_EQ(window->windowTitle(), "Pelmora");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(login->formView()->isVisible());
    EXPECT_TRUE(login->emailField()->text().isEmpty());
    EXPECT_EQ(login->currentButtonLook(), LoginPage::buttonLook(false, false));
    EXPECT_TRUE(QFile::exists(DatabaseHandler::databasePath()));
    EXPECT_EQ(QFileInfo(DatabaseHandler::databasePath()).fileName(), "Pelmo.db");
    auto* preferences = runTask(DatabasePreferences::getInstance());
    const QString deviceId = preferences->getString("device_id").value_or(QString());
    EXPECT_TRUE(uuidV4.match(deviceId).hasMatch()) << deviceId.toStdString();
    EXPECT_EQ(User::deviceId.value_or(QString()), deviceId);
    // No location frequency: no task configuration, no start, no notice.
    EXPECT_FALSE(ForegroundTask::instance().isInitialized());
    EXPECT_TRUE(window->notices()->visibleTexts().isEmpty());
    EXPECT_FALSE(log.contains("Starting foreground task"));
    delete window;

    // A later start keeps the id and writes nothing for it: a synced commit there would hold the
    // login screen back.
    auto* db = runTask(DatabaseHandler::database());
    const auto written = [&] {
        return db->query("SELECT updated_at FROM pelmo_own_settings WHERE key = 'device_id'").first().at(0);
    };
    const QVariant before = written();
    auto* again = new LoginPage;
    ASSERT_TRUE(waitUntil([&] { return !again->isLoading(); }));
    EXPECT_EQ(User::deviceId.value_or(QString()), deviceId);
    EXPECT_EQ(written(), before);
    delete again;
}

// A store that cannot keep a session is said at once, with what to do, and no login page is
// offered over it (the real binary's terminal and status: PelmoBinary).
TEST(StartUp, AnUnopenableDatabaseIsSaidAndNoLoginIsOffered) {
    const QString path = DatabaseHandler::databasePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    LogCapture log;
    runTask(StartUp::run());
    EXPECT_TRUE(log.contains("Database initialization error: ")) << log.all().toStdString();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The store opens before the window is made: no window, so no login page either.
    EXPECT_EQ(MainWindow::instance(), nullptr);
    for (QWidget* w : QApplication::allWidgets())
        EXPECT_EQ(qobject_cast<LoginPage*>(w), nullptr);
    const QString said = StartUp::storeRefusalText(SQLITE_NOTADB, QString(), QString());
    EXPECT_TRUE(said.contains("vuelve a abrirlo")) << said.toStdString();
}

TEST(StartUp, AStoredLocationFrequencyConfiguresTheTaskAndTheDesktopRefusalShowsInRed) {
    auto* preferences = runTask(DatabasePreferences::getInstance());
    ASSERT_TRUE(runTask(preferences->setInt("locationFrequency", 15)));
    LogCapture log;
    ASSERT_NE(startAndWaitForLogin(), nullptr);
    auto& task = ForegroundTask::instance();
    ASSERT_TRUE(task.isInitialized());
    EXPECT_EQ(task.options().interval, 15 * 60000);
    EXPECT_EQ(task.options().channelId, "my_pelmo_service_channel");
    EXPECT_EQ(task.options().channelName, "Pelmo");
    EXPECT_EQ(task.options().channelDescription, "Servicio de localizacion activo cada 15 minutos.");
    auto* notices = MainWindow::instance()->notices();
    const QString expected = "Error: " + ForegroundTask::notSupportedText;
    ASSERT_TRUE(waitUntil([&] { return notices->visibleTexts().contains(expected); }));
    EXPECT_TRUE(notices->visibleNotices().last()->styleSheet().contains(
        QColor::fromRgba(OverlayNotices::errorRed).name(QColor::HexArgb)));
    EXPECT_TRUE(log.contains("Starting foreground task"));
    EXPECT_TRUE(log.contains("Error starting foreground service: " + ForegroundTask::notSupportedText));
    EXPECT_FALSE(log.contains("Foreground service started"));
    delete MainWindow::instance();
}

TEST(StartUp, ATaskThatAlreadyRunsStillGivesTheBlueNotice) {
    auto* preferences = runTask(DatabasePreferences::getInstance());
    ASSERT_TRUE(runTask(preferences->setInt("locationFrequency", -30)));
    ForegroundTask::setInstance(std::make_unique<RunningTaskService>());
    LogCapture log;
    ASSERT_NE(startAndWaitForLogin(), nullptr);
    EXPECT_EQ(ForegroundTask::instance().options().interval, 30000);
    auto* notices = MainWindow::instance()->notices();
    ASSERT_TRUE(
        waitUntil([&] { return notices->visibleTexts().contains("Servicio de localizacion iniciado"); }));
    EXPECT_TRUE(notices->visibleNotices().last()->styleSheet().contains(
        QColor::fromRgba(OverlayNotices::infoBlue).name(QColor::HexArgb)));
    EXPECT_TRUE(log.contains("Foreground service started"));
    delete MainWindow::instance();
    ForegroundTask::setInstance(nullptr);
}

TEST(StartUp, IntervalRuleAndChannelDescription) {
    struct Case {
        qint64 frequency;
        qint64 interval;
        const char* description;
    };
    for (const Case& c :
         {Case{0, 0, nullptr}, Case{15, 900000, "Servicio de localizacion activo cada 15 minutos."},
          Case{-30, 30000, "Servicio de localizacion activo cada 30 segundos."},
          Case{90, 5400000, "Servicio de localizacion activo cada 1 hora, 30 minutos."},
          Case{1, 60000, "Servicio de localizacion activo cada 1 minuto."}}) {
        SCOPED_TRACE(c.frequency);
        EXPECT_EQ(StartUp::locationIntervalMs(c.frequency), c.interval);
        if (c.description) {
            EXPECT_EQ(StartUp::channelDescription(c.interval), c.description);
        }
    }
}

TEST(StartUp, ASecondInstanceOnTheSameDataDirectoryRefusesToStart) {
    LogCapture log;
    // Another Pelmo holds the data directory.
    QLockFile other(InstanceLock::path());
    ASSERT_TRUE(other.tryLock(0));
    ASSERT_EQ(StartUp::claimDataDirectory(), InstanceLock::Claim::heldByAnother);
    // Offscreen nobody sees a dialog: the start ends at once there (the program's own test shows
    // it); with a screen the refusal is a dialog.
    EXPECT_FALSE(StartUp::hasScreenForDialogs());
    StartUp::refuseStart(InstanceLock::Claim::heldByAnother, true);
    EXPECT_EQ(MainWindow::instance(), nullptr);
    QMessageBox* refusal = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "alreadyRunning" && w->isVisible())
                refusal = qobject_cast<QMessageBox*>(w);
        return refusal != nullptr;
    }));
    EXPECT_EQ(refusal->text(), StartUp::alreadyRunningText);
    EXPECT_TRUE(log.contains("Pelmo is already running")) << log.all().toStdString();
    // Nothing was opened or created in the store.
    EXPECT_FALSE(QFile::exists(DatabaseHandler::databasePath()));
    delete refusal;

    // Once the other one is gone, the start goes on.
    other.unlock();
    EXPECT_EQ(StartUp::claimDataDirectory(), InstanceLock::Claim::taken);
}

// A signed-in start: the window's first frame is the home menu, neither a loading view nor the
// permission button (the permission answers at once here), and nothing of it goes through the
// style sheet engine for want of a plain background.
TEST(StartUp, ASignedInStartDrawsTheHomeMenuFirst) {
    auto* prefs = runTask(DatabasePreferences::getInstance());
    for (const char* key : {"serverUrl", "initUrl", "pushUrl"})
        runTask(prefs->setString(QString::fromLatin1(key), QStringLiteral("http://127.0.0.1:9/")));
    runTask(prefs->setString(QStringLiteral("userEmail"), QStringLiteral("laura@empresa.co")));
    runTask(prefs->setString(QStringLiteral("companyLogin"), QStringLiteral("DEMO")));
    runTask(prefs->setBool(QStringLiteral("validUser"), true));
    // The background task starts, and says so in a notice of its own.
    runTask(prefs->setInt(QStringLiteral("locationFrequency"), 15));
    runTask(DatabaseHandler::database())->exec("INSERT INTO people (serverId, name) VALUES (101, 'Laura')");

    struct FirstPaint : QObject {
        QString widget;
        QPointer<Home> home;
        bool menuShown = false;
        QStringList notices;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (widget.isEmpty() && event->type() == QEvent::Paint && watched->isWidgetType()) {
                widget = QString::fromLatin1(watched->metaObject()->className());
                if (auto* window = MainWindow::instance()) {
                    home = qobject_cast<Home*>(window->pages()->top());
                    notices = window->notices()->visibleTexts();
                }
                menuShown = home && home->isMenuShown();
            }
            return false;
        }
    } firstPaint;
    // Whether each tile had drawn when the menu was said to be usable: its bar alone is no menu.
    struct TilePaints : QObject {
        QHash<QString, bool> beforeUsable;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                if (auto* tile = qobject_cast<SvgMenuItem*>(watched);
                    tile && !beforeUsable.contains(tile->title()))
                    beforeUsable.insert(tile->title(), !FirstFrame::isUsableDrawn());
            return false;
        }
    } tilePaints;
    qApp->installEventFilter(&firstPaint);
    qApp->installEventFilter(&tilePaints);
    LogCapture log;
    runTask(StartUp::run());
    ASSERT_TRUE(waitUntil([&] { return !firstPaint.widget.isEmpty(); })) << "nothing drawn";
    qApp->removeEventFilter(&firstPaint);
    ASSERT_TRUE(waitUntil([] { return FirstFrame::isUsableDrawn(); }));
    qApp->removeEventFilter(&tilePaints);
    ASSERT_TRUE(firstPaint.home) << firstPaint.widget.toStdString();
    EXPECT_TRUE(firstPaint.menuShown);
    ASSERT_FALSE(firstPaint.home->tiles().isEmpty());
    for (SvgMenuItem* tile : firstPaint.home->tiles()) {
        EXPECT_STRNE(tile->style()->metaObject()->className(), "QStyleSheetStyle")
            << tile->title().toStdString();
        EXPECT_TRUE(tilePaints.beforeUsable.value(tile->title())) << tile->title().toStdString();
    }
    // The task's notice is built once the menu has drawn, not before it.
    EXPECT_TRUE(firstPaint.notices.isEmpty()) << firstPaint.notices.join(" | ").toStdString();
    const QString expected = "Error: " + ForegroundTask::notSupportedText;
    auto* notices = MainWindow::instance()->notices();
    ASSERT_TRUE(waitUntil([&] { return notices->visibleTexts().contains(expected); }));
    const QString lines = log.all();
    EXPECT_LT(lines.indexOf("Usable screen drawn"), lines.indexOf("Starting foreground task"))
        << lines.toStdString();
    EXPECT_GE(lines.indexOf("Usable screen drawn"), 0);
    delete MainWindow::instance();
}

// The owner preferences of a signed-in start are asked once the home menu has drawn: a server that
// answers at once does not put their request, nor their answer and its save, before that frame.
TEST(StartUp, TheOwnerPreferencesAreAskedOnceTheMenuHasDrawn) {
    StandinServer server;
    runTask(server.useForClient());
    storeSignedInSession();
    runTask(DatabaseHandler::database())->exec("INSERT INTO people (serverId, name) VALUES (101, 'Laura')");

    struct FirstPaint : QObject {
        StandinServer* server = nullptr;
        qsizetype asked = -1;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (asked < 0 && event->type() == QEvent::Paint && watched->isWidgetType())
                asked = server->requests(QStringLiteral("RetrieveOwnerV3")).size();
            return false;
        }
    } firstPaint;
    firstPaint.server = &server;
    qApp->installEventFilter(&firstPaint);
    runTask(StartUp::run());
    ASSERT_TRUE(waitUntil([&] { return firstPaint.asked >= 0; })) << "nothing drawn";
    qApp->removeEventFilter(&firstPaint);
    EXPECT_EQ(firstPaint.asked, 0);
    EXPECT_TRUE(waitUntil([&] { return server.requests(QStringLiteral("RetrieveOwnerV3")).size() == 1; }));
    delete MainWindow::instance();
}

// A signed-in start of a device the server knows: everything that waits for the usable screen still
// happens, each piece in a turn of its own and in its order. The owner preferences are asked before
// the push link comes up, their answer is applied (in memory and stored), the link registers the
// account, the version is reported and the background task says it could not start here.
TEST(StartUp, ASignedInStartStillDoesAllItsWorkAfterTheUsableScreenInItsOrder) {
    StandinServer server;
    runTask(server.useForClient());
    auto* prefs = runTask(DatabasePreferences::getInstance());
    const QString deviceId = QStringLiteral("5a1c0e58-41f4-4b53-8d7a-1f2e3d4c5b6a");
    runTask(prefs->setString(QStringLiteral("device_id"), deviceId));
    const QString payload = runTask(StringHelper::compressAndBase64Encode(
        UserLogin::loginText(QStringLiteral("demo@pelmo.co"), QStringLiteral("demo1234"),
                             QStringLiteral("DEMO"), QStringLiteral("reg-start-up"))));
    ASSERT_TRUE(runTask(User::login(deviceId, payload)).success);
    storeSignedInSession();
    runTask(prefs->setString(QStringLiteral("companyId"), QStringLiteral("DEMO-0042")));
    runTask(prefs->setString(QStringLiteral("ownerNameAndCompany"), QStringLiteral("antes del arranque")));
    runTask(prefs->setInt(QStringLiteral("locationFrequency"), 15));
    runTask(DatabaseHandler::database())->exec("INSERT INTO people (serverId, name) VALUES (101, 'Laura')");
    PackageInfo::setCurrent({QStringLiteral("Pelmo"), QStringLiteral("3.2.1"), QStringLiteral("9")});

    LogCapture log;
    runTask(StartUp::run());
    ASSERT_TRUE(waitUntil([&] { return server.pushStatus()["registrations"].toArray().size() == 1; }, 60000))
        << log.all().toStdString();
    // The link's registration takes a handshake after its socket opened: the owner preferences,
    // asked a turn before the link started, reached the server before it.
    EXPECT_EQ(server.requests(QStringLiteral("RetrieveOwnerV3")).size(), 1);
    EXPECT_EQ(server.pushStatus()["registrations"].toArray().first().toObject()["email"].toString(),
              "demo@pelmo.co");
    EXPECT_TRUE(SocketCommunication::isConnected());
    ASSERT_TRUE(waitUntil([&] {
        return User::ownerNameAndCompany.value_or(QString()) == "Laura Gómez - Distribuidora Andina Demo";
    })) << User::ownerNameAndCompany.value_or(QString()).toStdString();
    EXPECT_EQ(prefs->getString(QStringLiteral("ownerNameAndCompany")),
              "Laura Gómez - Distribuidora Andina Demo");
    ASSERT_TRUE(waitUntil([&] {
        return server.requests(QStringLiteral("UploadEntityCompressed:updateAppVersionV3")).size() == 1;
    }));
    EXPECT_EQ(server.requests(QStringLiteral("UploadEntityCompressed:updateAppVersionV3"))
                  .first()
                  .toObject()["decoded"]
                  .toString(),
              "3.2.1!~]" + deviceId + "!~]");
    const QString lines = log.all();
    EXPECT_LT(lines.indexOf("Usable screen drawn"), lines.indexOf("Starting foreground task"))
        << lines.toStdString();
    EXPECT_GE(lines.indexOf("Usable screen drawn"), 0);
    // Each asked once: nothing was run twice by being spread.
    EXPECT_EQ(log.lines.count("Starting foreground task"), 1);
    EXPECT_EQ(server.requests(QStringLiteral("RetrieveOwnerV3")).size(), 1);
    EXPECT_EQ(server.pushStatus()["connects"].toInt(), 1);
    delete MainWindow::instance();
    SocketCommunication::resetForTesting();
}

// A device the server refused is signed out at start, before its first usable screen draws: the
// work that waits for that screen belongs to the ended session, and neither the owner preferences
// are asked nor the background task started after the sign-out.
TEST(StartUp, ARefusedDeviceAsksNothingAndStartsNoTaskOnceItsScreenHasDrawn) {
    StandinServer server;
    runTask(server.useForClient());
    storeSignedInSession();
    auto* prefs = runTask(DatabasePreferences::getInstance());
    runTask(prefs->setString(QStringLiteral("ownerNameAndCompany"), User::deviceNotAssociatedText));
    runTask(prefs->setInt(QStringLiteral("locationFrequency"), 15));
    LogCapture log;
    runTask(StartUp::run());
    ASSERT_TRUE(waitUntil([&] { return prefs->getBool(QStringLiteral("validUser")) == false; }));
    ASSERT_TRUE(waitUntil([] { return FirstFrame::isUsableDrawn(); })) << log.all().toStdString();
    EXPECT_FALSE(
        waitUntil([&] { return !server.requests(QStringLiteral("RetrieveOwnerV3")).isEmpty(); }, 1000));
    EXPECT_FALSE(log.contains("Starting foreground task")) << log.all().toStdString();
    delete MainWindow::instance();
}

TEST(StartUp, TheDataDirectoryAndTheStoreAreTheOwnersAlone) {
    LoginPage* login = startAndWaitForLogin();
    ASSERT_NE(login, nullptr);
    const QString db = DatabaseHandler::databasePath();
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto groupOrOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                               QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileInfo dir(QFileInfo(db).absolutePath());
    EXPECT_EQ(dir.permissions() & groupOrOthers, 0) << std::hex << int(dir.permissions());
    EXPECT_TRUE(dir.permissions() & QFileDevice::ExeOwner);
    for (const QString& file : {db, db + "-wal", db + "-shm"}) {
        ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();
        EXPECT_EQ(QFileInfo(file).permissions() & groupOrOthers, 0) << file.toStdString();
        EXPECT_EQ(QFileInfo(file).permissions() & ownerOnly, ownerOnly) << file.toStdString();
    }
    delete MainWindow::instance();
}

// A store whose environment was chosen under a build with other addresses: at the start its
// services move to this build's addresses of that environment, where its push link already goes,
// so both talk to one server. Addresses stored without a chosen environment stay.
struct StoredAddresses {
    const char* name;
    std::optional<QString> environment, serverUrl, initUrl;
    QString wantServerUrl, wantInitUrl, wantPushUrl;
};

void PrintTo(const StoredAddresses& c, std::ostream* os) {
    *os << c.name;
}

class StartUpAddresses : public testing::TestWithParam<StoredAddresses> {};

TEST_P(StartUpAddresses, TheServicesAndThePushLinkFollowTheStoredEnvironment) {
    const StoredAddresses& c = GetParam();
    auto* prefs = runTask(DatabasePreferences::getInstance());
    const std::pair<const char*, const std::optional<QString>*> stored[] = {
        {"environment", &c.environment}, {"serverUrl", &c.serverUrl}, {"initUrl", &c.initUrl}};
    for (const auto& [key, value] : stored)
        if (*value)
            ASSERT_TRUE(runTask(prefs->setString(QString::fromLatin1(key), **value)));
    ASSERT_EQ(runTask(StartUp::prepare()), std::nullopt);
    EXPECT_EQ(runTask(WebServiceHelper::serverUrl()), c.wantServerUrl);
    EXPECT_EQ(runTask(WebServiceHelper::initUrl()), c.wantInitUrl);
    EXPECT_EQ(runTask(SocketCommunication::pushUrl()), c.wantPushUrl);
    // What the next start reads: the store itself, not only this run's cache.
    DatabasePreferences::resetForTesting();
    EXPECT_EQ(runTask(DatabasePreferences::getInstance())->getString(QStringLiteral("serverUrl")),
              c.wantServerUrl);
}

// A move that cannot be stored whole is not stored at all: the services stay on one server, and the
// next start moves them again.
TEST(StartUpAddressMove, AMoveThatCannotBeStoredWholeLeavesBothAddresses) {
    auto* prefs = runTask(DatabasePreferences::getInstance());
    sql::Database* db = runTask(DatabaseHandler::database());
    ASSERT_TRUE(runTask(prefs->setString(QStringLiteral("environment"), Environments::testing)));
    ASSERT_TRUE(
        runTask(prefs->setString(QStringLiteral("serverUrl"), QStringLiteral("https://old.example/"))));
    ASSERT_TRUE(
        runTask(prefs->setString(QStringLiteral("initUrl"), QStringLiteral("https://old-init.example/"))));
    const QStringList keys{QStringLiteral("serverUrl"), QStringLiteral("initUrl")};
    const QStringList before = store_fixtures::storedSettings(*db, keys);
    store_fixtures::refuseSetting(*db, QStringLiteral("initUrl"));
    EXPECT_EQ(runTask(StartUp::prepare()), std::nullopt); // the start goes on
    db->exec(QStringLiteral("DROP TRIGGER refuse_setting"));
    EXPECT_EQ(store_fixtures::storedSettings(*db, keys), before);
    EXPECT_EQ(prefs->getString(QStringLiteral("serverUrl")), QStringLiteral("https://old.example/"));

    ASSERT_EQ(runTask(StartUp::prepare()), std::nullopt);
    const ServerEnvironment& testing = Environments::byName(Environments::testing);
    DatabasePreferences::resetForTesting();
    prefs = runTask(DatabasePreferences::getInstance());
    EXPECT_EQ(prefs->getString(QStringLiteral("serverUrl")), testing.serverUrl);
    EXPECT_EQ(prefs->getString(QStringLiteral("initUrl")), testing.initUrl);
}

// The table's rows, read when the cases are made (after every static text exists).
StoredAddresses storedCase(const char* name, const std::optional<QString>& environment,
                           const std::optional<QString>& serverUrl, const std::optional<QString>& initUrl,
                           const QString& wantEnvironment, QString wantInitUrl = {}) {
    const ServerEnvironment& e = Environments::byName(wantEnvironment);
    return {name,
            environment,
            serverUrl,
            initUrl,
            environment ? e.serverUrl : *serverUrl,
            environment ? (wantInitUrl.isEmpty() ? e.initUrl : wantInitUrl) : *initUrl,
            e.pushUrl};
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, StartUpAddresses,
    testing::Values(
        storedCase("an older build's pair", Environments::testing,
                   QStringLiteral("https://old-pruebas.example/"),
                   QStringLiteral("https://old-pruebas-init.example/"), Environments::testing),
        storedCase("no pair", Environments::testing, std::nullopt, std::nullopt, Environments::testing),
        storedCase("an unknown environment", QStringLiteral("Otro"),
                   QStringLiteral("https://old-pruebas.example/"), std::nullopt, Environments::production),
        storedCase("the configuration screen's init address", Environments::offline,
                   Environments::byName(Environments::offline).serverUrl,
                   Environments::byName(Environments::offline).configInitUrl, Environments::offline,
                   Environments::byName(Environments::offline).configInitUrl),
        storedCase("a pair set by hand without an environment", std::nullopt,
                   QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("http://127.0.0.1:9/init/"),
                   Environments::production)),
    [](const testing::TestParamInfo<StoredAddresses>& info) {
        QString name = QString::fromLatin1(info.param.name);
        name.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")));
        return name.toStdString();
    });
