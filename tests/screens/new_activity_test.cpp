// The new activity screen against the stand-in server: the placeholder row, the individual save
// online and offline with its checks, the group tab's ranges and scheduling, and agenda pushes.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "forms/fields/pelmo_calendar_field.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/form_engine.h"
#include "records/point_of_sale.h"
#include "records/visit.h"
#include "records/visit_category.h"
#include "screens/agenda/add_group_visit_activity.h"
#include "screens/agenda/add_individual_visit_activity.h"
#include "screens/agenda/add_visit_activity.h"
#include "screens/agenda/agenda.h"
#include "screens/agenda/agenda_messages.h"
#include "store/database_handler.h"
#include "store/user.h"
#include "support/qstring_printer.h"
#include "support/seller_rows.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"
#include "ui/main_window.h"
#include "ui/overlay_notices.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>

namespace {
// With a day above 12, month-first stored dates ("05/13/2024") and day-first field dates
// ("13/05/2024") can't be mistaken for each other in the expectations.
const QDate kToday(2024, 5, 13);

// GoogleTest builds a new fixture for each test, so the server, window, message list and refresh
// counter start fresh. The User, Clock, AgendaMessages and FormEngine state is static and outlives
// the fixture, which is why SetUp and TearDown reset it.
class NewActivityTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = runTask(DatabaseHandler::database());
        FormEngine::signOut();
        // The tests lean on these rows: person 101, point of sale 1001 and category 3 are what the
        // screen picks by default and what the uploads are compared with.
        storeSellerRows(
            *db, {"visits", "visitCategories", "people", "pointsOfSales", "socialGroups", "formFields"});
        // Two groups are needed so that a test can switch from one to the other while the ranges
        // of the first are still on their way.
        db->exec(
            "INSERT INTO socialGroups (serverId, name, belongsToGroup, includeAllUsersFromCompany) VALUES "
            "(12, 'Ventas Norte', 1, 0), (15, 'Mercaderistas', 1, 0)");
        runTask(server.useForClient());
        User::deviceId = QStringLiteral("device-1");
        User::personId = 101;
        // Past activities are allowed by default; the test of the checks turns this off to reach
        // the message about the past.
        User::canAddPastExtraroute = 1;
        User::companyLogin = QStringLiteral("demo");
        // The clock stands still at 09:00, so the default times are exact: the start field shows
        // 09:00 and the end field 10:00.
        Clock::setNow(QDateTime(kToday, QTime(9, 0)));
        // Collects the screen's messages in order. The lambda captures the fixture, so TearDown
        // has to clear the observer before the fixture is destroyed.
        AgendaMessages::observer = [this](const QString& t) { messages << t; };
        // A blank page goes in first, so the screen under test has a page beneath it when it
        // closes or is popped.
        window.pages()->open(new QWidget);
        window.show();
    }
    void TearDown() override {
        AgendaMessages::observer = {};
        Clock::setNow({});
        FormEngine::signOut();
    }

    // Stores the placeholder of the day and opens the screen on it.
    AddVisitActivity* openScreen() {
        // The row must exist before the screen is built, because the screen works on its localId.
        // A negative result means that no row was stored, as when there is no connection.
        const qint64 localId = runTask(AddVisitActivity::storePlaceholder(QDateTime(kToday, QTime(9, 0))));
        EXPECT_GE(localId, 0);
        // The callback counts how often the screen asks its opener to refresh; a successful save
        // must call it at least once.
        screen = new AddVisitActivity(localId, [this] { ++refreshes; });
        window.pages()->open(screen);
        return screen;
    }
    // Returns the tab that is current when the screen opens. It waits for the first set-up to
    // finish, so that default values can't arrive later and overwrite what a test sets.
    AddIndividualVisitActivity* individual() {
        auto* tab = qobject_cast<AddIndividualVisitActivity*>(screen->currentTabWidget());
        EXPECT_NE(tab, nullptr);
        EXPECT_TRUE(waitUntil([&] { return tab->setupsFinished() >= 1; }));
        return tab;
    }
    // Switches to the second tab and waits both for its set-up and for the first fetch of ranges,
    // so a test starts with no request under way.
    AddGroupVisitActivity* group() {
        screen->selectTab(1);
        auto* tab = qobject_cast<AddGroupVisitActivity*>(screen->currentTabWidget());
        EXPECT_NE(tab, nullptr);
        EXPECT_TRUE(waitUntil([&] { return tab->setupsFinished() >= 1 && !tab->rangesLoading(); }));
        return tab;
    }
    // Sets a value through the field's own property path and runs the task to its end, so what the
    // field does on a change happens as well. For the group tab's duration and group fields, that
    // leads to a new fetch of ranges.
    static void set(const std::shared_ptr<BaseField>& field, const QString& value) {
        runTask(field->setProperty(QStringLiteral("value"), value));
    }
    // Meant for COUNT queries, which give one row even when nothing matches; the first row is read
    // without a check.
    qint64 count(const QString& sql) { return db->query(sql).first().at(0).toLongLong(); }
    // The null test comes first: once a closed screen has been deleted, the QPointer is null and
    // there is nothing to look up in the stack.
    bool screenOpen() const { return screen && window.pages()->contains(screen); }

    sql::Database* db = nullptr;
    StandinServer server;
    MainWindow window;
    // A QPointer turns null by itself when the screen is destroyed, so the tests can go on asking
    // after a save has closed it.
    QPointer<AddVisitActivity> screen;
    QStringList messages;
    int refreshes = 0;
};
} // namespace

TEST_F(NewActivityTest, OnlineIndividualSaveUploadsTheTenFieldsWithTheChosenDates) {
    openScreen();
    const auto placeholder = runTask(VisitDatabaseHandler().getByLocalId(screen->localId()));
    ASSERT_TRUE(placeholder.has_value());
    // Status 2 with nothing pending marks the untouched placeholder. An offline save turns the
    // pair into 0 and 1.
    EXPECT_EQ(placeholder->syncStatus.value_or(-1), 2);
    EXPECT_EQ(placeholder->pendingToSend.value_or(-1), 0);
    // Stored dates put the month first; the end is one hour after the start handed to
    // storePlaceholder.
    EXPECT_EQ(placeholder->startScheduled.value_or(""), "05/13/2024 09:00");
    EXPECT_EQ(placeholder->endScheduled.value_or(""), "05/13/2024 10:00");

    auto* tab = individual();
    // The signed-in person is chosen; the catalogues start on their first row.
    EXPECT_EQ(tab->personField->calculatedProperties.value("value"), "101");
    EXPECT_EQ(tab->personField->calculatedProperties.value("personName"), "Laura Gómez");
    EXPECT_EQ(tab->startField->calculatedProperties.value("value"), "13/05/2024 09:00");
    EXPECT_EQ(tab->endField->calculatedProperties.value("value"), "13/05/2024 10:00");
    set(tab->startField, "14/05/2024 10:00");
    set(tab->endField, "14/05/2024 11:30");
    set(tab->descriptionField, "a!~]b");

    EXPECT_TRUE(runTask(screen->addVisit()));
    const QStringList uploads = server.uploads(QStringLiteral("addVisitV2"));
    ASSERT_EQ(uploads.size(), 1);
    // The description was set to "a!~]b", which contains the separator itself. Ten separators give
    // eleven pieces, the last one empty; had the description kept its own, there would be twelve.
    const QStringList f = uploads.first().split(QStringLiteral("!~]"));
    ASSERT_EQ(f.size(), 11); // ten fields, each followed by the separator: the comment kept the count
    EXPECT_EQ(f.at(0), "1001");
    EXPECT_FALSE(f.at(1).contains("!~]"));
    EXPECT_EQ(f.at(2), "3");
    // The field's "14/05/2024 10:00" is sent month first, as "05/14/2024 10:00".
    EXPECT_EQ(f.at(3), "05/14/2024 10:00");
    EXPECT_EQ(f.at(4), "05/14/2024 11:30");
    EXPECT_EQ(f.at(5), "101");
    EXPECT_EQ(f.at(6), "0.0");
    EXPECT_EQ(f.at(7), "0.0");
    EXPECT_EQ(f.at(8), "true");
    EXPECT_EQ(f.at(9), "0");
    EXPECT_TRUE(messages.contains("La actividad fue creada."));
    EXPECT_FALSE(screenOpen());
    EXPECT_GE(refreshes, 1);
    // The server holds the visit now; the local copy went with the upload.
    EXPECT_EQ(count("SELECT COUNT(*) FROM visits"), 0);
}

TEST_F(NewActivityTest, TheChecksRunInOrderAndStoreNothing) {
    openScreen();
    auto* tab = individual();
    // Without this right a start on an earlier day is refused; the fixture grants it, so the fifth
    // case would otherwise pass.
    User::canAddPastExtraroute = 0;
    struct Case {
        QString category;
        QString person;
        QString pos;
        QString start;
        QString end;
        QString message;
    };
    // Several cases carry a second mistake that a later check would catch, which pins the order.
    // The fourth has no client and also starts on 12/05, yet the client message must win; the
    // third lacks both person and client, and the person is reported.
    const QList<Case> cases{
        {"-1", "", "", "13/05/2024 10:00", "13/05/2024 11:00", "Por favor seleccione una categoria."},
        {"", "101", "1001", "13/05/2024 10:00", "13/05/2024 11:00", "Por favor seleccione una categoria."},
        {"3", "-1", "", "13/05/2024 10:00", "13/05/2024 11:00",
         "Por favor seleccione quien debe realizar la actividad."},
        {"3", "101", "", "12/05/2024 10:00", "13/05/2024 11:00",
         "Por favor seleccione el cliente con quien se debe realizar la actividad."},
        {"3", "101", "1001", "12/05/2024 23:59", "13/05/2024 11:00",
         "No puede adicionar extrarutas en el pasado."},
        {"3", "101", "1001", "13/05/2024 10:00", "13/05/2024 09:30",
         AddIndividualVisitActivity::endBeforeStartMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        set(tab->categoryField, c.category);
        set(tab->personField, c.person);
        set(tab->pointOfSaleField, c.pos);
        set(tab->startField, c.start);
        set(tab->endField, c.end);
        // Cleared after the fields are set, so that the count below covers what the save itself
        // reports.
        messages.clear();
        EXPECT_FALSE(runTask(screen->addVisit()));
        // Exactly one message: the first failed check ends the save, and later mistakes are not
        // reported along with it.
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages.first(), c.message);
        EXPECT_TRUE(screenOpen());
    }
    EXPECT_TRUE(server.uploads(QStringLiteral("addVisitV2")).isEmpty());
    const auto row = runTask(VisitDatabaseHandler().getByLocalId(screen->localId()));
    ASSERT_TRUE(row.has_value());
    // The category chosen in the cases has not reached the row, so a refused save leaves the
    // placeholder as it was.
    EXPECT_FALSE(row->categoryId.has_value());
    EXPECT_EQ(row->pendingToSend.value_or(-1), 0);

    // Earlier today is not the past.
    set(tab->startField, "13/05/2024 07:00");
    set(tab->endField, "13/05/2024 08:00");
    // The other fields still hold the last case's valid choices. The clock says 09:00, so a 07:00
    // start has gone by but is accepted, while 12/05 at 23:59 was refused: the check compares
    // days, not times.
    EXPECT_TRUE(runTask(screen->addVisit()));
    EXPECT_EQ(server.uploads(QStringLiteral("addVisitV2")).size(), 1);
}

TEST_F(NewActivityTest, OfflineSaveKeepsANegativeIdAndOneSyncUploadsIt) {
    // A real server visit whose id equals the new row's localId must stay untouched.
    db->exec("INSERT INTO visits (localId, serverId, startScheduled, categoryId, posId, version, syncStatus) "
             "VALUES (0, 1, '05/13/2024 08:00 AM', 3, 1001, 1, 2)");
    openScreen();
    individual();
    const qint64 localId = screen->localId();
    // Confirms the collision the test depends on: the new row's localId is 1, the same number as
    // the stored visit's serverId.
    EXPECT_EQ(localId, 1);
    // The connection is cut after the screen has opened, since storing the placeholder needs one.
    server.misbehave(QStringLiteral("connectivity"), QStringLiteral("close"));
    // An offline save counts as a success: it returns true and closes the screen, though nothing
    // has been sent.
    EXPECT_TRUE(runTask(screen->addVisit()));
    EXPECT_TRUE(
        messages.contains("La actividad fue creada sin conexión. Se sincronizará cuando haya conexión."));
    EXPECT_FALSE(screenOpen());
    const auto rows =
        db->query("SELECT serverId, syncStatus, createdOffline, pendingToSend FROM visits WHERE localId = ?",
                  {localId});
    ASSERT_EQ(rows.size(), 1);
    // The temporary server id lies below -1, so it can't equal a real visit's positive id.
    EXPECT_LT(rows.first().at(0).toLongLong(), -1);
    EXPECT_EQ(rows.first().at(1).toLongLong(), 0);
    EXPECT_EQ(rows.first().at(2).toLongLong(), 1);
    EXPECT_EQ(rows.first().at(3).toLongLong(), 1);
    // The row with serverId 1 must survive; a save that confused localId with serverId would have
    // hit it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM visits WHERE serverId = 1"), 1);
    EXPECT_TRUE(server.uploads(QStringLiteral("addVisitV2")).isEmpty());

    // The agenda lists it as waiting; "Sincronizar" with the server back sends it once.
    server.clearMisbehaviour();
    User::canSeeCalendarButton = 1;
    auto* agenda = new Agenda;
    window.pages()->open(agenda);
    ASSERT_TRUE(waitUntil([&] { return agenda->loadsFinished() >= 1; }));
    // Stays -1 when no row was created offline, and the assertion after the loop then stops the
    // test before the index is used.
    int pending = -1;
    for (int i = 0; i < agenda->rowCount(); ++i)
        if (agenda->visitList()->at(i).createdOffline.value_or(0) == 1)
            pending = i;
    ASSERT_GE(pending, 0);
    ASSERT_TRUE(waitUntil([&] { return agenda->rowTexts(pending).contains("Sin conexión"); }));
    // Run twice on purpose: the first run uploads the visit, the second must find nothing left to
    // send, so the total stays at one.
    runTask(agenda->onMenu(QStringLiteral("sync")));
    runTask(agenda->onMenu(QStringLiteral("sync")));
    EXPECT_EQ(server.uploads(QStringLiteral("addVisitV2")).size(), 1);
}

// However slow the server, a second tap on the upload button while a save runs creates nothing.
TEST_F(NewActivityTest, TwoQuickTapsOnTheUploadButtonGiveOneVisitOnEitherTab) {
    openScreen();
    individual();
    // The delay applies to one upload only, so a second one would be answered at once and be
    // counted before the screen closes.
    server.misbehave(QStringLiteral("UploadEntityCompressed:addVisitV2"), QStringLiteral("slow"),
                     {{"delayMs", 800}, {"times", 1}});
    screen->uploadButton()->click();
    // Lets the events queued by the first tap run, so that the second tap meets a save already
    // under way.
    QApplication::processEvents();
    screen->uploadButton()->click();
    // A second save would have reached the server long before the first one's answer.
    ASSERT_TRUE(waitUntil([&] { return !screenOpen(); }));
    EXPECT_EQ(server.uploads(QStringLiteral("addVisitV2")).size(), 1);

    // The same check for the group tab, on a new screen and with the request that this tab sends
    // instead of addVisitV2.
    openScreen();
    auto* tab = group();
    set(tab->durationField, "60");
    ASSERT_TRUE(waitUntil([&] { return !tab->rangesLoading() && !tab->ranges().isEmpty(); }));
    // A range must be chosen first, or the save stops with a message and sends no request.
    tab->selectRange(tab->ranges().first());
    server.misbehave(QStringLiteral("ScheduleVisit"), QStringLiteral("slow"),
                     {{"delayMs", 800}, {"times", 1}});
    screen->uploadButton()->click();
    QApplication::processEvents();
    screen->uploadButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !screenOpen(); }));
    EXPECT_EQ(server.requests(QStringLiteral("ScheduleVisit")).size(), 1);
    // Counts what the server actually scheduled as well as the requests it received.
    EXPECT_EQ(
        server.control(QStringLiteral("agenda/scheduled")).toObject().value("scheduled").toArray().size(), 1);
}

// A placeholder stored while the connection failed between the two tests, then saved online: the
// direct upload is the only one; the periodic upload running meanwhile leaves the visit alone.
TEST_F(NewActivityTest, AnOnlineSaveOverAnOfflinePlaceholderIsUploadedOnce) {
    openScreen();
    const qint64 localId = screen->localId();
    // Rewrites the fresh row into an offline placeholder with a negative server id: localId 1, for
    // example, gives -3. It is not pending yet, as no save has been made.
    db->execute("UPDATE visits SET serverId = ?, syncStatus = 0, createdOffline = 1, pendingToSend = 0 WHERE "
                "localId = ?",
                {-2 - localId, localId});
    individual();
    server.misbehave(QStringLiteral("UploadEntityCompressed:addVisitV2"), QStringLiteral("slow"),
                     {{"delayMs", 800}, {"times", 1}});
    // The task is kept rather than run to its end here, so that another upload can be started
    // while it waits for the server.
    auto save = screen->addVisit();
    // The upload has reached the server but its answer is held back for 800 ms; that gap is where
    // the periodic upload runs.
    ASSERT_TRUE(waitUntil([&] { return server.uploads(QStringLiteral("addVisitV2")).size() == 1; }));
    runTask(Visit::syncAllPendingVisits());
    EXPECT_TRUE(runTask(std::move(save)));
    EXPECT_EQ(server.uploads(QStringLiteral("addVisitV2")).size(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM visits"), 0);
}

TEST_F(NewActivityTest, ThePlaceholderRowLivesOnlyWhileTheScreenIsOpen) {
    // Without a connection nothing is stored and the screen does not open.
    server.misbehave(QStringLiteral("connectivity"), QStringLiteral("close"));
    EXPECT_EQ(runTask(AddVisitActivity::storePlaceholder(QDateTime(kToday, QTime(9, 0)))),
              AddVisitActivity::noConnection);
    EXPECT_EQ(count("SELECT COUNT(*) FROM visits"), 0);
    EXPECT_TRUE(window.notices()->visibleTexts().join("|").contains("El dispositivo esta sin conexión."));
    server.clearMisbehaviour();

    // A row left by a stopped program goes at the next agenda load; the open screen's row stays.
    db->exec("INSERT INTO visits (localId, serverId, startScheduled, personId, version, syncStatus, "
             "pendingToSend) "
             "VALUES (40, 40, '05/13/2024 09:00', 101, 0, 0, 1)");
    openScreen();
    // Called directly here in place of an agenda load. It has to tell the abandoned row 40 from
    // the row of the screen that is open now.
    runTask(AddVisitActivity::removeLeftPlaceholders());
    EXPECT_EQ(count("SELECT COUNT(*) FROM visits WHERE localId = 40"), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visits WHERE localId = %1").arg(screen->localId())),
              1);

    // A failed save leaves the row; the back action deletes it, whatever the tab.
    individual();
    set(qobject_cast<AddIndividualVisitActivity*>(screen->currentTabWidget())->categoryField, "-1");
    EXPECT_FALSE(runTask(screen->addVisit()));
    screen->selectTab(1);
    // Read before the pop, because the screen may be gone afterwards.
    const qint64 localId = screen->localId();
    // Running the task to its end makes sure the back action's deletion is done before the rows
    // are counted.
    EXPECT_TRUE(runTask(window.pages()->maybePop()));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visits WHERE localId = %1").arg(localId)), 0);
}

TEST_F(NewActivityTest, GroupTabFetchesRangesAndSchedulesAtTheChosenStart) {
    openScreen();
    // The group save is not offered while the individual tab is showing; choosing the group tab
    // brings it.
    EXPECT_FALSE(screen->hasGroupSave());
    auto* tab = group();
    EXPECT_TRUE(screen->hasGroupSave());
    // The company login is stored as "demo" and shown in capitals.
    EXPECT_TRUE(tab->infoBox()->text().endsWith("administrador de DEMO."));

    // The 32 durations.
    const auto& d = tab->durationField;
    // Steps of 15 minutes from 15 to 480 give 480 / 15 = 32 entries; labels and values must stay
    // in step, one value for each label.
    ASSERT_EQ(d->items.size(), 32);
    ASSERT_EQ(d->values.size(), 32);
    EXPECT_EQ(d->items.mid(0, 5), QStringList({"15 min", "30 min", "45 min", "1 hora", "1 hora y 15 min"}));
    // Index 30 is the 31st entry: 31 × 15 = 465 minutes, or 7 hours and 45 minutes.
    EXPECT_EQ(d->items.mid(30), QStringList({"7 horas y 45 min", "8 horas"}));
    EXPECT_EQ(d->values.first(), "15");
    EXPECT_EQ(d->values.last(), "480");

    // Date now plus one hour; the first group and duration are chosen at set-up.
    EXPECT_EQ(tab->dateField->calculatedProperties.value("value"), "13/05/2024 10:00");
    // Read from the field instead of written out, so the test doesn't depend on which of the
    // groups comes first.
    const QString groupId = tab->socialGroupField->calculatedProperties.value("value");
    set(d, "60");
    ASSERT_TRUE(waitUntil([&] { return !tab->rangesLoading() && !tab->ranges().isEmpty(); }));
    // The last request is the one that counts, since set-up has already fetched ranges for the
    // first duration.
    const QJsonObject asked = server.requests(QStringLiteral("GetAvailableTimeRanges"))
                                  .last()
                                  .toObject()
                                  .value("params")
                                  .toObject();
    EXPECT_EQ(asked.value("day").toString(), "13");
    // Day and month travel as separate strings, and the month keeps its leading zero.
    EXPECT_EQ(asked.value("month").toString(), "05");
    EXPECT_EQ(asked.value("year").toString(), "2024");
    EXPECT_EQ(asked.value("group").toString(), groupId);
    EXPECT_EQ(asked.value("duration").toString(), "60");
    EXPECT_EQ(tab->ranges().first(), "08:00:00-09:00:00");
    const QStringList shown = tab->rangeSectionTexts();
    ASSERT_GE(shown.size(), 2);
    // The seconds are dropped for display: "08:00:00-09:00:00" becomes "08:00 - 09:00".
    EXPECT_EQ(shown.at(0), "08:00 - 09:00");
    EXPECT_EQ(shown.at(1), "08:30 - 09:30");
    EXPECT_TRUE(tab->rangeRows().at(0)->property("rangeBold").toBool());
    EXPECT_TRUE(tab->rangeRows().at(0)->font().bold());
    EXPECT_FALSE(tab->rangeRows().at(1)->property("rangeBold").toBool());

    // Ranges are loaded but none is selected, so the save must refuse; the first range is not
    // taken by default.
    EXPECT_FALSE(runTask(screen->addVisit()));
    EXPECT_EQ(messages.last(), "Por favor seleccione una hora.");

    tab->selectRange(tab->ranges().first());
    EXPECT_TRUE(tab->rangeRows().at(0)->property("rangeSelected").toBool());
    EXPECT_TRUE(runTask(screen->addVisit()));
    const QJsonArray scheduled =
        server.control(QStringLiteral("agenda/scheduled")).toObject().value("scheduled").toArray();
    ASSERT_EQ(scheduled.size(), 1);
    const QJsonObject s = scheduled.first().toObject();
    // The start sent is the part of the chosen range before the dash, without its seconds.
    EXPECT_EQ(s.value("startTime").toString(), "08:00");
    EXPECT_EQ(s.value("group").toString(), groupId);
    EXPECT_EQ(s.value("duration").toString(), "60");
    // The test never picks a client or category on this tab; these are the values chosen at
    // set-up.
    EXPECT_EQ(s.value("posId").toString(), "1001");
    EXPECT_EQ(s.value("categoryId").toString(), "3");
    EXPECT_TRUE(
        window.notices()->visibleTexts().contains("Visita programada para el 13/05/2024 a las 08:00"));
    EXPECT_FALSE(screenOpen());
    EXPECT_GE(refreshes, 1);
}

TEST_F(NewActivityTest, AnOvertakenRangesAnswerIsDropped) {
    openScreen();
    auto* tab = group();
    server.control(QStringLiteral("agenda/ranges"),
                   {{"ranges", QJsonObject{{"15", QJsonArray{"14:00:00-15:00:00"}},
                                           {"12", QJsonArray{"10:30:00-11:30:00"}}}}});
    // Group 15 is answered after 1500 ms, so the answer for group 12, asked for later, comes in
    // first.
    server.control(QStringLiteral("agenda/delays"), {{"byGroup", QJsonObject{{"15", 1500}}}});
    const int asked = int(server.requests(QStringLiteral("GetAvailableTimeRanges")).size());
    // Taken before the changes, so that the fetches of this test can be told from the one made at
    // set-up.
    const int fetches = tab->fetchesFinished();
    set(tab->socialGroupField, "15");
    // The request for group 15 must have reached the server before the group changes again, or
    // there would be no late answer to drop.
    ASSERT_TRUE(
        waitUntil([&] { return server.requests(QStringLiteral("GetAvailableTimeRanges")).size() > asked; }));
    set(tab->socialGroupField, "12");
    // Two more finished fetches mean that the slow answer has come in too. Checking after the
    // first one would pass even if the late answer went on to replace the list.
    ASSERT_TRUE(waitUntil([&] { return tab->fetchesFinished() >= fetches + 2; }));
    EXPECT_EQ(tab->ranges(), QStringList({"10:30:00-11:30:00"}));
    EXPECT_EQ(tab->rangeSectionTexts(), QStringList({"10:30 - 11:30"}));
    // This row is the first one and yet not bold, so the bold font does not simply follow the
    // position in the list.
    EXPECT_FALSE(tab->rangeRows().first()->font().bold());
    EXPECT_FALSE(tab->rangesLoading());

    // A refused fetch shows the server's reason.
    set(tab->socialGroupField, "99");
    ASSERT_TRUE(waitUntil([&] { return tab->rangeError() && !tab->rangesLoading(); }));
    EXPECT_EQ(tab->rangeSectionTexts(), QStringList({"Error: Grupo desconocido: 99"}));
}

TEST_F(NewActivityTest, AnAgendaPushRefreshesTheListsAndKeepsTheChoices) {
    openScreen();
    auto* tab = individual();
    set(tab->descriptionField, "hola");
    set(tab->startField, "20/05/2024 10:00");
    set(tab->pointOfSaleField, "");
    // A second category goes straight into the database, so the list can grow from one entry to
    // two only if the push reloads it.
    db->exec("INSERT INTO visitCategories (serverId, name, active) VALUES (4, 'Cobro', 1)");
    // Calls the handler directly, as if the server had sent an update, with no visit attached.
    SocketCommunication::refreshAgenda(VisitNotification(nullptr, QStringLiteral("update")));
    ASSERT_TRUE(waitUntil([&] { return tab->pushRefreshesFinished() == 1; }));
    EXPECT_EQ(tab->categoryField->visitCategoryList->size(), 2);
    EXPECT_EQ(tab->descriptionField->calculatedProperties.value("value"), "hola");
    EXPECT_EQ(tab->startField->calculatedProperties.value("value"), "20/05/2024 10:00");
    // The client was emptied on purpose; a refresh that chose defaults again would put 1001 back.
    EXPECT_EQ(tab->pointOfSaleField->calculatedProperties.value("value"), "");
    EXPECT_EQ(tab->categoryField->calculatedProperties.value("value"), "3");
    EXPECT_EQ(tab->personField->calculatedProperties.value("value"), "101");

    auto* groupTab = group();
    ASSERT_FALSE(groupTab->ranges().isEmpty());
    // The second range is used, so a refresh that simply selected the first one could not pass for
    // keeping the choice.
    const QString chosen = groupTab->ranges().at(1);
    groupTab->selectRange(chosen);
    SocketCommunication::refreshAgenda(VisitNotification(nullptr, QStringLiteral("update")));
    ASSERT_TRUE(waitUntil([&] { return groupTab->pushRefreshesFinished() == 1; }));
    // Waits a little longer than the delay before a fetch of ranges, so that one started by the
    // push would have had time to begin and clear the selection.
    QTest::qWait(AddGroupVisitActivity::rangesDelayMs + 100);
    EXPECT_EQ(groupTab->selectedRange(), chosen);
}
