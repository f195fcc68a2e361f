#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <sqlite3.h>

#include "core/clock.h"
#include "platform/package_info.h"
#include "records/attendance.h"
#include "records/form.h"
#include "records/form_instance.h"
#include "screens/forms/form_submission.h"
#include "screens/shell/home.h"
#include "screens/shell/pending_items.h"
#include "screens/shell/pending_items_to_send.h"
#include "screens/shell/shell_routes.h"
#include "screens/shell/svg_menu_item.h"
#include "store/color_helper.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/store_fixtures.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"
#include "ui/app_bar.h"
#include "ui/main_window.h"
#include "ui/message_bar.h"
#include "ui/overlay_notices.h"
#include "ui/page_stack.h"
#include "ui/theme.h"

namespace {
DatabasePreferences* preferences() {
    return runTask(DatabasePreferences::getInstance());
}
sql::Database* db() {
    return runTask(DatabaseHandler::database());
}

void storePerson() {
    db()->exec("INSERT INTO people (serverId, name) VALUES (101, 'Laura')");
}

// The root window with a home screen whose menu is shown.
struct HomeScreen {
    MainWindow window;
    QPointer<Home> home;
    explicit HomeScreen(bool openAgenda = false) {
        // Without a stand-in the resends must fail at once on loopback, not wait on a real host.
        auto* prefs = preferences();
        for (const char* key : {"serverUrl", "initUrl", "pushUrl"})
            if (!prefs->getString(key))
                runTask(prefs->setString(key, "http://127.0.0.1:9/"));
        home = new Home(openAgenda);
        window.pages()->open(home);
        window.show();
    }
    bool menuShown() {
        return waitUntil([&] { return home->isMenuShown() && home->hasCompanyLogo(); });
    }
    QWidget* top() const { return window.pages()->top(); }
};

// Records of every kind that waits to be sent: the count of the table is 4.
void storePendingRecords() {
    auto* d = db();
    d->exec("INSERT INTO pointsOfSales (serverId, PointOfSalesName) VALUES (500, 'Tienda')");
    d->exec("INSERT INTO visitCategories (serverId, name, active) VALUES (7, 'Venta', 1)");
    // Node N1 offers a transition, node N2 none.
    d->exec("INSERT INTO stateMachineLinks (serverId, serverVisitCategoryId, type, name, nodeAGUID) "
            "VALUES (1, 7, 'Link', 'Seguir', 'N1')");
    // Visits the server already has (syncStatus 1) that wait for their status changes.
    d->exec("INSERT INTO visits (localId, serverId, categoryId, posId, pendingToSend, isSending, nodeGUID, "
            "startScheduled, version, syncStatus) VALUES "
            "(1, 9001, 7, 500, 1, 0, 'N2', '01/02/2024 08:00', 1, 1),"  // finished: counted
            "(2, 9002, 7, 500, 1, 0, 'N1', '01/02/2024 09:00', 1, 1),"  // still offers a transition
            "(3, 9003, 7, 999, 1, 0, 'N2', '01/02/2024 10:00', 1, 1)"); // no such point of sale
    d->exec("INSERT INTO visitChangeStatus (localId, visitId, pendingToSend, isSending) VALUES (1, 9001, 1, "
            "0), (2, 9001, 0, 0)");
    d->exec("INSERT INTO formInstances (originalFormId, subFormFieldId, pendingToSend, hasBeenSend, "
            "isSending) VALUES "
            "(1, '', 1, 0, 0),"      // queued: counted
            "(1, 'tabla', 1, 0, 0)," // a table row's form: not counted
            "(1, '', 1, 1, 0)");     // already sent
}
} // namespace

TEST(Home, MenuTilesFollowTheReportAddressAndTheDaysAvailability) {
    storePerson();
    User::customReport = QString();
    {
        HomeScreen screen;
        ASSERT_TRUE(screen.menuShown());
        QStringList titles;
        for (auto* t : screen.home->tiles())
            titles << t->title();
        EXPECT_EQ(titles, QStringList({"In and Out", "Agenda", "Forms"}));
    }
    User::customReport = QStringLiteral("https://informes.pelmo.co/r");
    HomeScreen screen;
    ASSERT_TRUE(screen.menuShown());
    ASSERT_EQ(screen.home->tiles().size(), 4);
    EXPECT_EQ(screen.home->tiles().last()->title(), "Reports");
    // First home screen after a login: a new day, so Agenda and Forms start locked.
    ASSERT_TRUE(waitUntil([&] { return !screen.home->attendanceAvailable(); }));
    QTest::qWait(50);
    screen.home->settingsButton()->click(); // any rebuild shows the new availability
    ASSERT_TRUE(
        waitUntil([&] { return screen.home->tile("Agenda")->assetPath().contains("disabled_agenda_icon"); }));
    EXPECT_TRUE(screen.home->tile("Forms")->assetPath().contains("disabled_forms_icon"));
    screen.window.pages()->pop();
    screen.home->tile("Agenda")->tap();
    EXPECT_EQ(screen.window.notices()->visibleTexts(), QStringList({"Por favor marca tu In&Out."}));
    EXPECT_TRUE(screen.window.notices()->visibleNotices().last()->styleSheet().contains("#ff000000"));
    EXPECT_EQ(screen.top(), screen.home.data());
}

TEST(Home, ReportAddressGetsThePersonId) {
    EXPECT_EQ(Home::reportUrl("https://r.pelmo.co/informe", 101), "https://r.pelmo.co/informe?pId=101");
    EXPECT_EQ(Home::reportUrl("https://r.pelmo.co/informe?c=DEMO", 101),
              "https://r.pelmo.co/informe?c=DEMO&pId=101");
}

TEST(Home, DailyAvailabilityReset) {
    Clock::setNow(QDateTime(QDate(2024, 3, 5), QTime(9, 0)));
    struct Case {
        const char* lastReset;
        int willNotReset;
        int availableStatusInOut;
        bool available;
        int storedAvailable; // availableAttendanceStatus afterwards, -1 untouched
        int statusInOutId;   // -1 reset, 55 untouched
    };
    const Case cases[] = {
        {"05/03/2024", 0, 1, true, 7, 55}, // same day: only the attendance status counts
        {"05/03/2024", 0, 0, false, 7, 55}, {"04/03/2024", 0, 1, false, 0, -1}, // a new day resets
        {"", 0, 1, false, 0, -1},                                               // first home after a login
        {"04/03/2024", 1, 1, true, 1, 55}, // the owner keeps the availability
        {"04/03/2024", 1, 0, false, 1, 55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.lastReset << " " << c.willNotReset << " " << c.availableStatusInOut);
        auto* p = preferences();
        runTask(p->setString("lastAttendanceStatusReset", c.lastReset));
        runTask(p->setInt("deviceWillNotResetAvailabilityStatus", c.willNotReset));
        runTask(p->setInt("availableStatusInOut", c.availableStatusInOut));
        runTask(p->setInt("availableAttendanceStatus", 7));
        runTask(p->setInt("statusInOutId", 55));
        Home home(false);
        runTask(home.setIconVisibility());
        EXPECT_EQ(home.attendanceAvailable(), c.available);
        EXPECT_EQ(p->getInt("availableAttendanceStatus"), c.storedAvailable);
        EXPECT_EQ(p->getInt("statusInOutId"), c.statusInOutId);
    }
    // A new day's reset lands whole or not at all: with the status's id refused, the availability
    // and the status keep their values too, in the file and in the cache.
    auto* p = preferences();
    runTask(p->setString("lastAttendanceStatusReset", "04/03/2024"));
    runTask(p->setInt("deviceWillNotResetAvailabilityStatus", 0));
    runTask(p->setInt("availableAttendanceStatus", 1));
    runTask(p->setInt("statusInOut", 3));
    runTask(p->setInt("statusInOutId", 55));
    store_fixtures::refuseSetting(*db(), "statusInOutId");
    {
        Home home(false);
        runTask(home.setIconVisibility());
    }
    db()->exec("DROP TRIGGER refuse_setting");
    const QStringList keys{"availableAttendanceStatus", "statusInOut", "statusInOutId"};
    EXPECT_EQ(store_fixtures::storedSettings(*db(), keys), QStringList({"1 (int)", "3 (int)", "55 (int)"}));
    EXPECT_EQ(p->getInt("availableAttendanceStatus"), 1);
    EXPECT_EQ(p->getInt("statusInOut"), 3);
    Clock::setNow({});
}

TEST(Home, PendingCountCountsWhatWaitsAndShowsOnTheBadge) {
    storePerson();
    HomeScreen screen;
    ASSERT_TRUE(screen.menuShown());
    ASSERT_TRUE(waitUntil([&] { return screen.home->pendingItemsCount() == 0; }));
    EXPECT_TRUE(screen.home->badge()->isHidden());
    storePendingRecords();
    EXPECT_EQ(runTask(PendingItems::countPendingItems()), 3);
    // Returning from a menu screen recounts.
    auto agenda = screen.home->handleAgenda();
    ASSERT_TRUE(waitUntil([&] { return screen.top() != screen.home.data(); }));
    EXPECT_EQ(screen.top()->property("screenTitle").toString(), "Agenda");
    screen.window.pages()->pop();
    ASSERT_TRUE(waitUntil([&] { return screen.home->pendingItemsCount() == 3; }));
    EXPECT_FALSE(screen.home->badge()->isHidden());
    EXPECT_EQ(screen.home->badgeText(), "3");
    EXPECT_EQ(screen.home->badge()->toolTip(), "Items por enviar");
}

// Uploads end in many places (the form screen's background send, the resend of a reconnect or of a
// closed menu screen): after each the badge and the pending-items screen show what the store holds,
// without a tap or a return to the menu.
TEST(Home, TheBadgeFollowsTheStoreAfterAnOfflineSendAndAfterAResend) {
    StandinServer server;
    storePerson();
    User::personId = 101;
    User::deviceId = QStringLiteral("device-77");
    Form survey;
    survey.serverId = 500;
    survey.formVersion = 1;
    survey.formName = QStringLiteral("Encuesta de satisfacción");
    survey.formXML = QStringLiteral("<form/>");
    survey.published = 1;
    survey.originalFormId = 70;
    FormDatabaseHandler forms;
    runTask(forms.add(survey));
    const FormInstance instance = runTask(FormInstance::createNewFormInstance(70, 901, -1));
    // The server cannot be reached: the screen points at loopback, where nothing listens.
    HomeScreen screen;
    ASSERT_TRUE(screen.menuShown());
    PendingItemsToSend pending;
    auto shownCount = [&] {
        auto* row = pending.findChild<QWidget*>("row_forms");
        auto* label = row ? row->findChild<QLabel*>("count") : nullptr;
        return label ? label->text() : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return shownCount() == "0 pendientes"; }));
    EXPECT_TRUE(screen.home->badge()->isHidden());

    QSignalSpy ended(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
    runTask(BackgroundFormSender::instance().send(1, survey.formName, 901, "<form><v>5</v></form>",
                                                  instance.localId));
    ASSERT_TRUE(waitUntil([&] { return ended.size() == 1; }));
    EXPECT_FALSE(ended.first().at(1).toBool());
    EXPECT_TRUE(waitUntil([&] { return screen.home->badgeText() == "1"; }))
        << "the badge shows " << screen.home->badgeText().toStdString() << " for one queued form";
    EXPECT_TRUE(waitUntil([&] { return shownCount() == "1 pendientes"; }));

    // Reachable again: the resend sends the form and both views count it out.
    runTask(server.useForClient());
    runTask(PendingItems::sendUnsentItemsToServer());
    ASSERT_TRUE(waitUntil([&] { return server.uploads("formInstanceV5").size() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return screen.home->badge()->isHidden() && shownCount() == "0 pendientes"; }))
        << "the badge shows " << screen.home->badgeText().toStdString() << ", the pending items "
        << shownCount().toStdString();
    EXPECT_EQ(screen.home->pendingItemsCount(), 0);
    EXPECT_EQ(runTask(PendingItems::countByKind()).total(), 0);
}

TEST(Home, BadgeTapResendsAndRecountsLaterDoubleTapOpensThePendingItems) {
    Home::badgeRecountDelayMs = 200;
    storePerson();
    HomeScreen screen;
    ASSERT_TRUE(screen.menuShown());
    storePendingRecords();
    screen.home->tapBadge();
    EXPECT_EQ(
        screen.window.notices()->visibleTexts(),
        QStringList({"Intentado enviar datos al servidor... El contador se actualizará automáticamente."}));
    EXPECT_EQ(screen.home->pendingItemsCount(), 0);
    ASSERT_TRUE(waitUntil([&] { return screen.home->pendingItemsCount() == 3; }));
    // The end of the resend may have counted first; the tap's own recount, due after its delay,
    // still holds its timer: it runs to its end before the test does, and counts the same.
    QTest::qWait(Home::badgeRecountDelayMs + 100);
    EXPECT_EQ(screen.home->pendingItemsCount(), 3);
    screen.home->doubleTapBadge();
    EXPECT_NE(qobject_cast<PendingItemsToSend*>(screen.top()), nullptr);
}

TEST(Home, TheWindowComingBackRecountsAndRebuildsAgainLater) {
    Home::resumeRebuildDelayMs = 150;
    storePerson();
    HomeScreen screen;
    ASSERT_TRUE(screen.menuShown());
    storePendingRecords();
    AppLifecycle::instance()->setState(AppLifecycleState::inactive);
    ASSERT_TRUE(waitUntil([&] { return screen.home->pendingItemsCount() == 3; }));
    db()->exec("UPDATE visitChangeStatus SET pendingToSend = 0");
    const int before = screen.home->rebuilds();
    AppLifecycle::instance()->setState(AppLifecycleState::resumed);
    EXPECT_GT(screen.home->rebuilds(), before);
    const int afterResume = screen.home->rebuilds();
    ASSERT_TRUE(waitUntil([&] { return screen.home->pendingItemsCount() == 2; }));
    // And once more a moment later.
    ASSERT_TRUE(waitUntil([&] { return screen.home->rebuilds() > afterResume; }));
}

TEST(Home, ConnectsThePushLinkAndReportsTheAppVersionToTheServer) {
    StandinServer server;
    runTask(server.useForClient());
    PackageInfo::setCurrent({"Pelmo", "1.0.0", "7"});
    ASSERT_TRUE(runTask(preferences()->setString("device_id", "3b1f0c7e-9a4d-4e2b-8c1d-5f6a7b8c9d0e")));
    ASSERT_TRUE(runTask(preferences()->setString("companyId", "DEMO-0042")));
    ASSERT_TRUE(runTask(preferences()->setString("userEmail", "laura@empresa.co")));
    // Signed in and downloaded before, as at a start: no configuration screen opens over home,
    // whose owner refresh would sign out this device (the stand-in has not seen it log in) and end
    // the link before it registers.
    runTask(User::loadPropertiesFromUserPreferences());
    storePerson();
    HomeScreen screen;
    // The link starts once the home screen is drawn: on a busy machine that may take a while, and
    // the wait only keeps a link that never comes from hanging the test.
    ASSERT_TRUE(waitUntil([&] { return server.pushStatus()["registrations"].toArray().size() == 1; }, 60000));
    const QJsonObject registration = server.pushStatus()["registrations"].toArray().first().toObject();
    EXPECT_EQ(registration["companyId"].toString(), "DEMO-0042");
    EXPECT_EQ(registration["email"].toString(), "laura@empresa.co");
    ASSERT_TRUE(
        waitUntil([&] { return server.requests("UploadEntityCompressed:updateAppVersionV3").size() == 1; }));
    const QJsonObject request =
        server.requests("UploadEntityCompressed:updateAppVersionV3").first().toObject();
    EXPECT_EQ(request["decoded"].toString(), "1.0.0!~]3b1f0c7e-9a4d-4e2b-8c1d-5f6a7b8c9d0e!~]");
    EXPECT_EQ(request["params"].toObject()["imei"].toString(), "3b1f0c7e-9a4d-4e2b-8c1d-5f6a7b8c9d0e");
    EXPECT_EQ(PendingItems::appVersionPayload("2.1.0", "abc"), "2.1.0!~]abc!~]");
}

namespace {
// True when every visible pixel is a shade of grey.
bool isGrey(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) > 0 && (qAbs(qRed(p) - qGreen(p)) > 8 || qAbs(qGreen(p) - qBlue(p)) > 8))
                ++coloured;
        }
    return coloured == 0;
}
} // namespace

TEST(Home, TheLogoAndThePendingBarFollowThePushLinkAsItConnectsAndDrops) {
    StandinServer server;
    runTask(server.useForClient());
    storePerson();
    HomeScreen screen;
    // The pending-items screen, opened before the link is up.
    PendingItemsToSend pending;
    auto* bar = pending.findChild<AppBar*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(screen.menuShown());
    const QColor company = ColorHelper::companyColor();

    ASSERT_TRUE(waitUntil([&] { return SocketCommunication::isConnected(); }, 20000));
    EXPECT_TRUE(waitUntil([&] { return !isGrey(screen.home->shownLogo()); }))
        << "the logo stayed grey while connected";
    EXPECT_TRUE(waitUntil([&] { return bar->background() == company; }));

    server.stopPush();
    ASSERT_TRUE(waitUntil([&] { return !SocketCommunication::isConnected(); }, 20000));
    EXPECT_TRUE(waitUntil([&] { return isGrey(screen.home->shownLogo()); }))
        << "the logo stayed coloured after the drop";
    EXPECT_TRUE(waitUntil([&] { return bar->background() == QColor(Qt::gray); }));
}

TEST(Home, OpenAgendaOpensTheAgendaOnceAfterTheFirstFrame) {
    storePerson();
    HomeScreen screen(true);
    ASSERT_TRUE(waitUntil([&] { return screen.top() != screen.home.data(); }));
    EXPECT_EQ(screen.top()->property("screenTitle").toString(), "Agenda");
    screen.window.pages()->pop();
    QTest::qWait(100);
    EXPECT_EQ(screen.top(), screen.home.data());
    EXPECT_EQ(screen.window.pages()->depth(), 1);
}

TEST(Home, OpensTheConfigurationScreenOnceEachTimeItIsShownWithoutPeople) {
    // A page stands in for the configuration screen, which would download the people itself.
    ShellRoutes::makeConfigurationForm = [] {
        return makePlaceholderPage("configurationStandIn", "Configuracion", "");
    };
    HomeScreen screen;
    auto configurationOnTop = [&] {
        return screen.top() != screen.home.data() &&
               screen.top()->property("screenTitle").toString() == "Configuracion";
    };
    ASSERT_TRUE(waitUntil(configurationOnTop));
    QPointer<QWidget> first = screen.top();
    EXPECT_EQ(screen.home->configurationOpenedForSync(), first.data());
    // Redraws of the menu do not open it again.
    AppLifecycle::instance()->setState(AppLifecycleState::inactive);
    AppLifecycle::instance()->setState(AppLifecycleState::resumed);
    QTest::qWait(100);
    EXPECT_EQ(screen.window.pages()->depth(), 2);
    // Shown again, still without people: once more.
    screen.window.pages()->pop();
    ASSERT_TRUE(waitUntil([&] { return configurationOnTop() && screen.top() != first.data(); }));
    EXPECT_EQ(screen.window.pages()->depth(), 2);
    // With the people downloaded the menu stays.
    storePerson();
    screen.window.pages()->pop();
    QTest::qWait(200);
    EXPECT_EQ(screen.top(), screen.home.data());
    EXPECT_TRUE(screen.home->isMenuShown());
    // The settings button opens it whatever the people.
    screen.home->settingsButton()->click();
    EXPECT_TRUE(configurationOnTop());
}

TEST(Home, InAndOutOpensTheOpenRowOrMakesTheDaysRow) {
    storePerson();
    HomeScreen screen;
    ASSERT_TRUE(screen.menuShown());
    auto* bar = screen.window.messageBar();
    runTask(screen.home->handleInAndOut());
    EXPECT_EQ(bar->currentText(), "No encontramos grupos sociales. Por favor sincroniza tu dispositivo.");
    db()->exec("INSERT INTO socialGroups (serverId, name, includeAllUsersFromCompany) VALUES (7, 'Todos', "
               "1), (12, 'Norte', 0)");
    runTask(screen.home->handleInAndOut());
    ASSERT_TRUE(
        waitUntil([&] { return bar->waiting() == 0 && bar->currentText().contains("estados"); }, 6000));
    EXPECT_EQ(bar->currentText(),
              "No encontramos estados de asistencia. Por favor sincroniza tu dispositivo.");
    db()->exec(
        "INSERT INTO attendanceStateMachine (serverId, name, available, defaultStatus, nextattendancestatus, "
        "fromIdAttendanceStatusId) VALUES (30, 'Almuerzo', 0, 0, 0, 0), (31, 'Trabajando', 1, 1, 0, 0), "
        "(32, 'Disponible', 1, 0, 0, 0)");
    auto first = screen.home->handleInAndOut();
    ASSERT_TRUE(waitUntil([&] { return screen.top() != screen.home.data(); }));
    EXPECT_EQ(screen.top()->property("screenTitle").toString(), "In and Out");
    EXPECT_EQ(screen.top()->property("attendanceLocalId").toLongLong(), 0);
    const auto row = runTask(AttendanceDatabaseHandler::getByLocalId(0));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->socialGroupId, 12);      // the last group stored
    EXPECT_EQ(row->attendanceStatusId, 31); // the default status first
    EXPECT_EQ(row->pendingToSend, 0);
    EXPECT_EQ(row->comment, "");
    EXPECT_FALSE(row->latitude.has_value());
    EXPECT_EQ(row->timeStamp.size(), QString("MM/dd/yyyy HH:mm").size());
    screen.window.pages()->pop();
    runTask(std::move(first));
    // The row is still open: the tile opens it again and makes no other.
    auto again = screen.home->handleInAndOut();
    ASSERT_TRUE(waitUntil([&] { return screen.top() != screen.home.data(); }));
    EXPECT_EQ(screen.top()->property("attendanceLocalId").toLongLong(), 0);
    EXPECT_EQ(runTask(AttendanceDatabaseHandler::getCount()), 1);
    screen.window.pages()->pop();
}

// The in/out screen returns to the same home screen: a check-in made there unlocks Agenda and Forms
// at once, without a new home screen.
TEST(Home, ReturnFromInAndOutShowsTheNewAvailability) {
    storePerson();
    db()->exec(
        "INSERT INTO socialGroups (serverId, name, includeAllUsersFromCompany) VALUES (7, 'Todos', 1)");
    db()->exec(
        "INSERT INTO attendanceStateMachine (serverId, name, available, defaultStatus, nextattendancestatus, "
        "fromIdAttendanceStatusId) VALUES (31, 'Trabajando', 1, 1, 31, 0)");
    HomeScreen screen;
    ASSERT_TRUE(screen.menuShown());
    ASSERT_TRUE(waitUntil([&] { return !screen.home->attendanceAvailable(); }));
    auto inOut = screen.home->handleInAndOut();
    ASSERT_TRUE(waitUntil([&] { return screen.top() != screen.home.data(); }));
    // What a report stores, then the screen closes.
    runTask(User::setAvailableStatusInOut(1));
    runTask(preferences()->setString("lastAttendanceStatusReset",
                                     Clock::now().toString(QStringLiteral("dd/MM/yyyy"))));
    screen.window.pages()->pop();
    runTask(std::move(inOut));
    EXPECT_TRUE(screen.home->attendanceAvailable());
    ASSERT_TRUE(waitUntil([&] { return screen.home->tile("Agenda")->assetPath().contains("/agenda_icon"); }))
        << screen.home->tile("Agenda")->assetPath().toStdString();
    screen.home->tile("Agenda")->tap();
    ASSERT_TRUE(waitUntil([&] { return screen.top() != screen.home.data(); }));
    EXPECT_EQ(screen.top()->property("screenTitle").toString(), "Agenda");
    screen.window.pages()->pop();
}

namespace {
// Makes every max() fail to compile on the main connection: the largest id cannot be read.
int denyMax(void*, int action, const char*, const char* function, const char*, const char*) {
    return action == SQLITE_FUNCTION && function && QByteArray(function).toLower() == "max" ? SQLITE_DENY
                                                                                            : SQLITE_OK;
}
} // namespace

// The day's row takes its id in the same queued step as its insert: a largest id that cannot be read
// makes no row at all (never one numbered 0 before the rows that wait to be sent), and overlapping
// check-ins never share an id.
TEST(Home, TheDaysRowTakesItsIdInsideTheInsert) {
    storePerson();
    db()->exec(
        "INSERT INTO socialGroups (serverId, name, includeAllUsersFromCompany) VALUES (12, 'Norte', 0)");
    db()->exec("INSERT INTO attendanceStateMachine (serverId, name, available, defaultStatus, "
               "nextattendancestatus, fromIdAttendanceStatusId) VALUES (31, 'Trabajando', 1, 1, 0, 0)");
    db()->exec("INSERT INTO attendance (localId, attendanceStatusId, pendingToSend, isSending) VALUES "
               "(4, 31, 1, 0), (7, 31, 1, 0)");
    HomeScreen screen;
    ASSERT_TRUE(screen.menuShown());

    sqlite3_set_authorizer(db()->handle(), denyMax, nullptr);
    EXPECT_ANY_THROW(runTask(screen.home->handleInAndOut()));
    sqlite3_set_authorizer(db()->handle(), nullptr, nullptr);
    EXPECT_EQ(screen.top(), screen.home.data());
    EXPECT_EQ(db()->query("SELECT localId FROM attendance ORDER BY localId").size(), 2);

    auto first = screen.home->handleInAndOut();
    ASSERT_TRUE(waitUntil([&] { return screen.top() != screen.home.data(); }));
    EXPECT_EQ(screen.top()->property("attendanceLocalId").toLongLong(), 8);
    screen.window.pages()->pop();
    runTask(std::move(first));

    // Two check-ins under way at once, each through its own handler.
    AttendanceDatabaseHandler a, b;
    auto one = a.addNew(Attendance{});
    auto two = b.addNew(Attendance{});
    const qint64 idOne = runTask(std::move(one)).localId;
    const qint64 idTwo = runTask(std::move(two)).localId;
    EXPECT_NE(idOne, idTwo);
    EXPECT_EQ(runTask(AttendanceDatabaseHandler::getCount()), 5);
}
