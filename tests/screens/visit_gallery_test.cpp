/*
 * Walks through one visit in a single window: the customer's page, the list of actions opened from
 * its state row, and the attendance screen. Records are written to the local database first, since
 * the screens are built from ids that must match those rows. After opening a screen the test polls
 * until it has loaded, and only then checks or saves it. The checks run whether or not pictures
 * are wanted.
 */
#include "screens/visit_screens_fixture.h"

#include "records/point_of_sale.h"
#include "screens/agenda/action_list.h"
#include "screens/agenda/customer_detail.h"
#include "screens/agenda/in_out.h"

#include <QDir>
#include <QLabel>
#include <QTest>

// The three screens filled as on a working day; with PELMO_SCREENSHOT_DIR set, each window is
// saved there (docs/screenshot-visit-page.png and the others are taken this way under Xvfb).
class VisitGallery : public VisitScreens {
protected:
    // Pending events are handled even when no directory is set, so both ways of running go through
    // the same painting and layout work. The directory has to exist already, because saving a
    // picture doesn't create it. A failed ASSERT here leaves only this helper; the test goes on to
    // the next screen.
    void save(const QString& name) {
        QApplication::processEvents();
        const QString dir = qEnvironmentVariable("PELMO_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        // Gives timers and delayed repaints time to finish before the window is grabbed.
        QTest::qWait(300);
        ASSERT_TRUE(window->grab().save(QDir(dir).filePath(name)));
    }
};

TEST_F(VisitGallery, VisitPageActionListAndInOut) {
    // The clock is fixed half an hour after the visit's 09:00 start, so what the screens derive
    // from the current time doesn't vary with the day of the run.
    Clock::setNow(QDateTime(QDate(2024, 5, 13), QTime(9, 30)));
    addCategory(1, QStringLiteral("Venta directa"));
    // Server id 1001 ties this row to the visit added below and to the page opened for it; the
    // three have to stay equal.
    PointOfSale p;
    p.serverId = 1001;
    p.PointOfSalesCode = QStringLiteral("PV-1001");
    p.PointOfSalesName = QStringLiteral("Tienda La Esquina");
    p.Neighborhood = QStringLiteral("Chapinero");
    p.Address = QStringLiteral("Calle 45 # 12-30");
    p.City = QStringLiteral("Bogotá");
    p.Phone1 = QStringLiteral("6013456789 3104567890");
    p.Latitude = QStringLiteral("4.6097102");
    p.Longitude = QStringLiteral("-74.081749");
    p.PointOfSaleTypeName = QStringLiteral("Tienda de barrio");
    p.CustomerCode = QStringLiteral("C-501");
    p.CustomerName = QStringLiteral("Comercial Andina S.A.S.");
    p.DocID = QStringLiteral("900123456-7");
    p.PriceListHeaderId = 1;
    p.PriceListName = QStringLiteral("Lista mayorista");
    p.DefaultPaymentTermName = QStringLiteral("30 días");
    p.customerStatusName = QStringLiteral("Activo");
    db->insert("pointsOfSales", p.toMap());
    const QString n1 = QStringLiteral("node-1");
    addNode(1, n1, QStringLiteral("En el punto"));
    addNode(1, "node-2", QStringLiteral("Pedido tomado"));
    // The visit stands at node-1, and all four links start there. Those of type SelfLink name it
    // in nodeGUID and carry an action, while "Tomar pedido" runs from nodeAGUID to nodeBGUID and
    // so leads on to node-2.
    addLink({.type = "SelfLink",
             .name = "Encuesta de satisfacción",
             .guid = "g1",
             .nodeGUID = n1,
             .actionType = "form",
             .groupName = "Formularios"});
    addLink({.name = "Tomar pedido",
             .guid = "g2",
             .nodeAGUID = n1,
             .nodeBGUID = "node-2",
             .groupName = "Ventas"});
    addLink({.type = "SelfLink",
             .name = "Abrir catálogo web",
             .guid = "g3",
             .nodeGUID = n1,
             .actionType = "webpage",
             .webpage = "https://catalogo.pelmo.co/",
             .groupName = "Otros"});
    addLink({.type = "SelfLink",
             .name = "Registrar comentario",
             .guid = "g4",
             .nodeGUID = n1,
             .actionType = "comment",
             .groupName = "Otros"});
    addVisit(9001, n1, QStringLiteral("En el punto"), 1001, QStringLiteral("05/13/2024 09:00"));
    // This has to follow addVisit, as an UPDATE before the row exists would change nothing. The
    // values are bound as parameters, so their punctuation needs no SQL quoting.
    db->execute(
        "UPDATE visits SET showInfo = ?, description = ? WHERE serverId = 9001",
        {"<b>Promoción vigente:</b> 2x1 en bebidas hasta el viernes.", "Visita de seguimiento semanal"});

    auto* page = new CustomerDetail(1001, 9001, [] {});
    pages()->open(page);
    ASSERT_TRUE(waitUntil([&] { return page->shownPage() == "visit"; }));
    save("screenshot-visit-page.png");

    page->stateRow()->click();
    // The cast gives null until the list is the top page, which keeps the poll going. Links must
    // be present as well as loading finished, or the headings could be counted too early.
    ASSERT_TRUE(waitUntil([&] {
        auto* list = qobject_cast<SearchActions*>(pages()->top());
        return list && list->links() && !list->isLoading();
    }));
    // Four links make three headings, because "Abrir catálogo web" and "Registrar comentario"
    // share the group "Otros".
    EXPECT_EQ(qobject_cast<SearchActions*>(pages()->top())->groupHeadings().size(), 3);
    save("screenshot-action-list.png");

    // Columns follow the insert below: id, name, available, default, next status, and the status
    // the row starts from. Rows 2 and 4 start from 1, the status set for the user further down, so
    // lunch and end of day are the moves open from there.
    const QList<QVariantList> machine{
        {1, "Inicio de jornada", 1, 1, 1, 0}, {2, "Almuerzo", 0, 0, 2, 1}, {4, "Fin de jornada", 0, 0, 4, 1}};
    for (const auto& r : machine)
        db->insert("attendanceStateMachine", {{"serverId", r[0]},
                                              {"name", r[1]},
                                              {"available", r[2]},
                                              {"defaultStatus", r[3]},
                                              {"nextattendancestatus", r[4]},
                                              {"fromIdAttendanceStatusId", r[5]}});
    // Id 12 is the group the attendance row below refers to.
    db->insert("socialGroups", {{"serverId", 12},
                                {"name", "Ventas norte"},
                                {"belongsToGroup", 2},
                                {"includeAllUsersFromCompany", 0}});
    // The user's current status repeats id and name of row 1 above; changing one without the other
    // would leave the screen with data that disagree.
    runTask(User::setStatusInOutId(1));
    runTask(User::setStatusInOutName("Inicio de jornada"));
    runTask(User::setStatusInOutDateTime("05/13/2024 07:58"));
    Attendance row;
    row.localId = 1;
    row.socialGroupId = 12;
    row.attendanceStatusId = 1;
    row.comment = QStringLiteral("Salgo a almorzar con el equipo");
    row.timeStamp = QStringLiteral("05/13/2024 12:00");
    auto* inOut = new InOut(row);
    pages()->open(inOut);
    // The status field doesn't exist until the screen has built it, so the wait asks for the field
    // as well as for the end of loading.
    ASSERT_TRUE(waitUntil([&] { return inOut->statusField() && !inOut->isLoading(); }));
    EXPECT_NE(inOut->lastReportBox(), nullptr);
    save("screenshot-in-out.png");
}
