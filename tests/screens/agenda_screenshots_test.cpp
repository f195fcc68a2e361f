// The agenda and the new activity screen as a user sees them, on a day the stand-in lists. With
// PELMO_AGENDA_SHOTS set to a directory the window is saved there as
// screenshot-agenda-list.png, screenshot-agenda-calendar.png and screenshot-new-activity.png.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "forms/form_engine.h"
#include "screens/agenda/add_individual_visit_activity.h"
#include "screens/agenda/add_visit_activity.h"
#include "screens/agenda/agenda.h"
#include "store/database_handler.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "ui/main_window.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QDir>
#include <QTest>

// Runs the agenda from seeded tables to pictures. The clock, the User fields and the rows come
// first, because the agenda loads its day as soon as it is opened. One refresh then brings in the
// server's visits, and each later step waits on a counter of finished loads or setups instead of a
// fixed time. The calendar is photographed before the menu hides it, and the new activity screen
// opens last, over the agenda.
TEST(AgendaScreens, ShowTheDayTheCalendarAndTheNewActivity) {
    auto* db = runTask(DatabaseHandler::database());
    FormEngine::signOut();
    StandinServer server;
    runTask(server.useForClient());
    User::deviceId = QStringLiteral("device-1");
    User::personId = 101;
    User::canSeeCalendarButton = 1;
    User::canSeeAddVisitsButton = 1;
    User::companyLogin = QStringLiteral("demo");
    // The agenda opens on the clock's day, so this date has to match the start of the visit stored
    // below, 05/13/2024.
    Clock::setNow(QDateTime(QDate(2024, 5, 13), QTime(7, 40)));
    // A visit without a node is listed when its category has a StartLink, so each of the
    // categories 1 to 3 gets one.
    db->exec("INSERT INTO stateMachineLinks (serverId, serverVisitCategoryId, type, name, nodeGUID, "
             "linkGUID) VALUES "
             "(1, 1, 'StartLink', 'Iniciar', 'N1', 'L1'), (2, 2, 'StartLink', 'Iniciar', 'N1', 'L2'), "
             "(3, 3, 'StartLink', 'Iniciar', 'N1', 'L3')");
    // A visit already at a node counts as finished unless a link leaves that node. This one keeps
    // category 1 visits at that node in the list.
    db->exec("INSERT INTO stateMachineLinks (serverId, serverVisitCategoryId, type, name, nodeAGUID, "
             "nodeBGUID, linkGUID) "
             "VALUES (4, 1, 'Link', 'Tomar pedido', '7d3e0001-0001-4a1b-9c2d-5e1a00000001', 'N2', 'L4')");
    db->exec("INSERT INTO pointsOfSales (serverId, PointOfSalesCode, PointOfSalesName, Address, City, "
             "Phone1, CustomerName) VALUES "
             "(1001, 'PV-1001', 'Tienda La Esquina', 'Calle 45 # 12-30', 'Bogotá', '6015550101', "
             "'Comercializadora Andina'),"
             "(1002, 'PV-1002', 'Supermercado El Prado', 'Carrera 7 # 80-15', 'Bogotá', '6015550102', "
             "'Supermercado El Prado'),"
             "(1003, 'PV-1003', 'Minimercado San Luis', 'Avenida 68 # 24-10', 'Bogotá', '', 'Inversiones San "
             "Luis'),"
             "(1004, 'PV-1004', 'Droguería Central', 'Calle 13 # 5-20', 'Bogotá', '6015550104 3105550104', "
             "'Droguería Central'),"
             "(1005, 'PV-1005', 'Panadería Doña Rosa', 'Carrera 15 # 93-40', 'Bogotá', '6015550105', 'Rosa "
             "Martínez')");
    // Fills the columns the insert left null and copies serverId into _id. It has no WHERE, so it
    // must run after all five rows are in.
    db->exec("UPDATE pointsOfSales SET Neighborhood = '', Phone2 = '', Phone3 = '', Latitude = '', Longitude "
             "= '', "
             "PointOfSaleTypeName = '', CustomerCode = '', CustomerDescription = '', DocumentType = '', "
             "DocID = '', "
             "website = '', customerStatusName = '', DefaultPaymentTermName = '', PriceListName = '', "
             "customerId = 0, "
             "PriceListHeaderId = 0, DefaultPaymentTermId = 0, bonifica = 0, discountsPerCategory = 0, "
             "taxFree = 0, "
             "_id = serverId");
    db->exec("INSERT INTO visitCategories (serverId, name, active) VALUES (1, 'Visita de pedido', 1), (3, "
             "'Cobro', 1)");
    // The same 101 as User::personId above and the personId of the visit below.
    db->exec("INSERT INTO people (serverId, name, jobTitle) VALUES (101, 'Laura Gómez', 'Vendedora')");
    // One visit made without a connection waits for its upload.
    db->exec("INSERT INTO visits (localId, serverId, startScheduled, endScheduled, categoryId, description, "
             "posId, personId, "
             "isSending, pendingToSend, version, syncStatus, createdOffline) VALUES "
             "(1, -2, '05/13/2024 05:30 PM', '05/13/2024 06:00 PM', 1, 'Extraruta: revisar exhibición', "
             "1003, 101, 0, 1, 0, 0, 1)");

    MainWindow window;
    window.resize(480, 860);
    // A blank page at the bottom, so that the agenda is opened over another page.
    window.pages()->open(new QWidget);
    auto* agenda = new Agenda;
    window.pages()->open(agenda);
    window.show();
    // The day is not empty: the server is asked when the user refreshes.
    ASSERT_TRUE(waitUntil([&] { return agenda->loadsFinished() >= 1; }));
    // The first load has already counted, so waiting for 1 again would return at once. Only a
    // count above this one proves that the refresh finished.
    const int before = agenda->loadsFinished();
    agenda->refreshAgenda();
    ASSERT_TRUE(waitUntil([&] { return agenda->loadsFinished() > before; }));
    EXPECT_GE(agenda->rowCount(), 5);
    // A finished load does not mean filled rows: their texts arrive later, and until then a row
    // shows this placeholder.
    ASSERT_TRUE(waitUntil([&] { return !agenda->rowTexts(0).contains("Cargando..."); }));

    const QString dir = qEnvironmentVariable("PELMO_AGENDA_SHOTS");
    // A failed ASSERT in here leaves only the lambda: the test is marked as failed but goes on to
    // the next picture.
    auto shoot = [&](const char* name) {
        if (dir.isEmpty())
            return;
        // Keeps the event loop running, so pending layout and painting are done before the grab.
        QTest::qWait(300);
        ASSERT_TRUE(window.grab().save(QDir(dir).filePath(QString::fromLatin1(name))));
    };
    shoot("screenshot-agenda-calendar.png");
    // The entry toggles the calendar. It is showing now, so this call removes it and calendar()
    // becomes null.
    runTask(agenda->onMenu(QStringLiteral("calendar")));
    EXPECT_EQ(agenda->calendar(), nullptr);
    shoot("screenshot-agenda-list.png");

    // The screen is built from the local id of a stored row, so the placeholder has to exist
    // first.
    const qint64 localId = runTask(AddVisitActivity::storePlaceholder(agenda->selectedDay()));
    ASSERT_GE(localId, 0);
    auto* screen = new AddVisitActivity(localId, [] {});
    window.pages()->open(screen);
    // The cast gives null if another kind of tab is in front, hence the check before its first
    // use.
    auto* tab = qobject_cast<AddIndividualVisitActivity*>(screen->currentTabWidget());
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(waitUntil([&] { return tab->setupsFinished() == 1; }));
    shoot("screenshot-new-activity.png");
    // The clock is shared by the whole process, and a time left set would carry over into later
    // tests.
    Clock::setNow({});
}
