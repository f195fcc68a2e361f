#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include "controls/table_widget.h"
#include "core/clock.h"
#include "core/environments.h"
#include "core/notices.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/form_engine.h"
#include "records/attendance.h"
#include "screens/agenda/action_list.h"
#include "screens/agenda/agenda.h"
#include "screens/agenda/customer_detail.h"
#include "screens/agenda/in_out.h"
#include "screens/forms/lookup_screens.h"
#include "screens/forms/show_form.h"
#include "screens/forms/show_form_opener.h"
#include "screens/shell/configuration_form.h"
#include "screens/shell/home.h"
#include "screens/shell/login_page.h"
#include "screens/shell/pending_items.h"
#include "screens/shell/svg_menu_item.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/sqlite_db.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "support/window_login.h"
#include "ui/main_window.h"
#include "ui/message_bar.h"
#include "ui/overlay_notices.h"
#include "ui/page_stack.h"

namespace {
// Category 3 of the demo company: the visit waits at "En cobro"; "Tomar pedido de cobro" opens the
// order form (form link 902), and the day adds "Cerrar cobro" to the final node "Cobrada".
const QString kCollecting = QStringLiteral("7d3e0001-0007-4a1b-9c2d-5e1a00000007");
// The node that the added closing link leads to; the visit must stand here after "Cerrar cobro".
const QString kCollected = QStringLiteral("7d3e0001-0008-4a1b-9c2d-5e1a00000008");
// Expected inside the first state change upload. No fixture text built here contains it, so it has
// to match the id that the stock ListStateMachineLink fixture gives to "Tomar pedido de cobro".
const QString kOrderLink = QStringLiteral("a1f3c5e7-0001-4b2d-9c1e-5f7a2b3c4d01");
// Used twice: as the id of the link record added below and as the text expected in the second
// state change upload.
const QString kCloseLink = QStringLiteral("7d3e0002-0132-4a1b-9c2d-5e1a00000132");
// The test reaches the controls by position, so the order of the fields matters: contacto is 0,
// cajas 1, exhibicion 2 and productos 3. The two fields nested in productos are not controls of
// the form itself; they become cells 0 and 1 of the row screen. A field added here shifts the
// indexes and the expected sizes below.
const QString kOrderForm = QStringLiteral(
    "<form id=\"71\"><fields>"
    "<field type=\"textField\" internalName=\"contacto\"><id>contacto</id><label>Persona que "
    "atiende</label></field>"
    "<field type=\"numberField\" internalName=\"cajas\"><id>cajas</id><label>Cajas en bodega</label></field>"
    "<field type=\"checkboxField\" internalName=\"exhibicion\"><id>exhibicion</id><label>Exhibición "
    "limpia</label></field>"
    "<field type=\"tableField\" internalName=\"productos\"><id>productos</id><label>Productos</label><fields>"
    "<field type=\"textField\" internalName=\"producto\"><id>producto</id><label>Producto</label></field>"
    "<field type=\"numberField\" internalName=\"cantidad\"><id>cantidad</id><label>Cantidad</label></field>"
    "</fields></field>"
    "</fields></form>");

// Builds a visit record by position, 14 values in all, so a value moved or left out shifts those
// after it. The start goes in twice and the id twice, first and twelfth: visit 9001 begins with
// "9001" and carries it again after the three empty values that follow the node's name.
QStringList dayRecord(qint64 id, const QString& start, qint64 category, const QString& description,
                      qint64 posId, const QString& node, const QString& nodeName) {
    return {QString::number(id),
            start,
            start,
            QString::number(category),
            description,
            QString::number(posId),
            node,
            nodeName,
            QString(),
            QString(),
            QString(),
            QString::number(id),
            QString(),
            QStringLiteral("1")};
}

// Asks the stack anew on each call, because the page on top changes between polls. Code that
// prints the page's class checks for null first.
QWidget* top(MainWindow& window) {
    return window.pages()->top();
}

// The cast is stored on each poll, so the result of waitUntil can be dropped: after a timeout the
// last failed cast has left page null, and the caller's assertion reports it. A page returned from
// here may still be loading, which is why callers go on to wait for its content.
template <class T> T* waitForTop(MainWindow& window, int timeoutMs = 30000) {
    T* page = nullptr;
    waitUntil([&] { return (page = qobject_cast<T*>(top(window))) != nullptr; }, timeoutMs);
    return page;
}

// Finds the first line edit anywhere below the control. A null control gives null, so a missing
// field ends in a failed assertion and not in a crash.
QLineEdit* editIn(QWidget* control) {
    return control ? control->findChild<QLineEdit*>() : nullptr;
}

// The uploads of the day's entities, in arrival order.
QStringList dayUploads(const StandinServer& server) {
    // addVisitV2 is listed although the day adds no visit: an unexpected one would then show up in
    // the comparisons of the whole list.
    static const QStringList kDay{"AttendanceV2", "formInstanceV5", "changeVisitStatusStateMachineV4",
                                  "addVisitV2"};
    QStringList names;
    // A request without an entityName yields an empty string, which is not in the list, so it
    // drops out together with the entities that are not of interest here.
    for (const auto& r : server.requests()) {
        const QString entity = r.toObject().value("entityName").toString();
        if (kDay.contains(entity))
            names << entity;
    }
    return names;
}
} // namespace

// The working day through the real window against the stand-in: sign in on a fresh device, the
// first download, check-in, the agenda of the day, the visit's page and its actions, the order form
// filled with fields of several kinds and a table row, sent; a second action closes the visit, which
// leaves the agenda; check-out. The server holds each upload once, in order; the device holds none.
TEST(WholeDay, SignInCheckInVisitOrderFormCloseVisitAndCheckOutThroughTheWindow) {
    LogCapture logs; // the downloads log whole answers
    StandinServer server;
    // Read once, so that the times in the records and the name of the fixture agree on the day.
    // The records write it with slashes, the fixture name with dashes.
    const QDate today = Clock::now().date();
    const QString day = today.toString(QStringLiteral("MM/dd/yyyy"));
    // Two visits at different nodes: 9001 is worked on and closed, 9002 is left alone. The agenda
    // must therefore go from two rows to one, and the row that remains is known.
    server.setFixtureRecords(
        QStringLiteral("visits-") + today.toString(QStringLiteral("MM-dd-yyyy")),
        {dayRecord(9001, day + " 08:00 AM", 3, "Cobro de cartera vencida", 1004, kCollecting, "En cobro"),
         dayRecord(9002, day + " 11:00 AM", 1, "Visita de pedido", 1002,
                   QStringLiteral("7d3e0001-0001-4a1b-9c2d-5e1a00000001"), "En el punto")});
    // The record is appended to the stock text, not put in its place, because the day also needs
    // the links already there. Nothing is inserted between the two, so the new record begins
    // exactly where the stock text ends.
    server.setFixture(QStringLiteral("ListStateMachineLink"),
                      StandinServer::fixtureText("ListStateMachineLink") +
                          QStringList{"306", "3", "Link", "Cerrar cobro", "", kCollecting, kCollected,
                                      kCloseLink, "sin_accion", "False", "", "", "", "", "", "", "Cobro",
                                      "ALL", ""}
                              .join(QStringLiteral("!~]")));
    QString forms = StandinServer::fixtureText("ListForms");
    // The lazy match stops at the first closing form tag, so the forms after number 71 stay as
    // they are. The dot does not match a line break, so the form has to stand on one line in the
    // fixture.
    forms.replace(QRegularExpression(QStringLiteral("<form id=\"71\">.*?</form>")), kOrderForm);
    // replace() leaves the text unchanged when nothing matches; without this check the day would
    // run on with the stock form and fail much later.
    ASSERT_TRUE(forms.contains(kOrderForm));
    server.setFixture(QStringLiteral("ListForms"), forms);

    auto* prefs = runTask(DatabasePreferences::getInstance());
    ASSERT_TRUE(runTask(prefs->setString("environment", Environments::offline)));
    runTask(server.useForClient());
    FormEngine::connectHooks();
    ShowFormOpener::install();
    LookupScreens::install();
    CustomerDetail::registerOpener();

    // Sign in; the configuration screen downloads everything and the home screen follows.
    QStringList errors; // every error notice of the day
    MainWindow window;
    // Records the error texts for the checks below and still passes each notice on to the overlay,
    // so the window shows what it would show to a user.
    Notices::setSink([&errors](const Notice& n) {
        if (n.kind == NoticeKind::Error)
            errors << n.text;
        OverlayNotices::showGlobal(OverlayNotices::fromNotice(n));
    });
    QString failure;
    auto* home = signInToHome(window, QSize(480, 860), &failure);
    ASSERT_TRUE(home) << failure.toStdString();

    // Check-in: the default status of the day.
    ASSERT_TRUE(waitUntil([&] { return home->isMenuShown() && home->tile("In and Out") != nullptr; }, 30000));
    home->tile("In and Out")->tap();
    InOut* checkIn = waitForTop<InOut>(window);
    ASSERT_TRUE(checkIn) << (top(window) ? top(window)->metaObject()->className() : "no page") << " "
                         << window.messageBar()->currentText().toStdString();
    // The status field can be null until the page has loaded, so it is tested before anything is
    // read from it.
    ASSERT_TRUE(waitUntil([&] { return checkIn->statusField() && !checkIn->isLoading(); }));
    // An exact comparison: before the check-in the end of the day must not be offered.
    EXPECT_EQ(checkIn->statusField()->items, QStringList({"Inicio de jornada"}));
    runTask(checkIn->commentField()->setProperty("value", "Inicio en bodega"));
    ASSERT_NE(checkIn->uploadButton(), nullptr);
    checkIn->uploadButton()->click();
    // The same Home object has to come back on top, not just a page of that type.
    ASSERT_TRUE(waitUntil([&] { return top(window) == home; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return home->attendanceAvailable(); }, 30000)) << "the agenda stays locked";

    // The agenda of the day.
    ASSERT_TRUE(waitUntil([&] { return home->tile("Agenda") != nullptr; }));
    home->tile("Agenda")->tap();
    Agenda* agenda = waitForTop<Agenda>(window);
    ASSERT_TRUE(agenda);
    // Both conditions are needed: a page that has not begun to load is not busy either, and a
    // finished count alone would also hold during a later reload.
    ASSERT_TRUE(waitUntil([&] { return agenda->loadsFinished() >= 1 && !agenda->isBusy(); }, 30000));
    ASSERT_EQ(agenda->rowCount(), 2);
    // Each row's point of sale is read after the list shows ("Cargando..." meanwhile).
    EXPECT_TRUE(waitUntil([&] { return agenda->rowTexts(0).join(' ').contains("Cobro de cartera vencida"); }))
        << agenda->rowTexts(0).join(" | ").toStdString();

    // The visit's page, then its actions.
    QListView* list = agenda->listView();
    // visualRect() answers in viewport coordinates, so the click goes to the viewport and not to
    // the list itself.
    const QRect first = list->visualRect(list->model()->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
    CustomerDetail* visitPage = waitForTop<CustomerDetail>(window);
    ASSERT_TRUE(visitPage);
    ASSERT_TRUE(waitUntil([&] { return !visitPage->isLoading() && visitPage->stateRow(); }, 30000));
    // Shows that the click landed on the intended row and not on the 11:00 visit.
    EXPECT_EQ(visitPage->visitId(), 9001);
    ASSERT_TRUE(visitPage->stateRow()->isEnabled());
    visitPage->stateRow()->click();
    SearchActions* actions = waitForTop<SearchActions>(window);
    ASSERT_TRUE(actions);
    ASSERT_TRUE(waitUntil([&] { return actions->links() && !actions->isLoading(); }, 30000));
    ASSERT_NE(actions->actionRow("Tomar pedido de cobro"), nullptr);

    // The form action: the order form opens.
    actions->actionRow("Tomar pedido de cobro")->click();
    ShowForm* form = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Waiting for the type alone would not do: the controls are read right after this, so
            // the form must also have loaded and be showing its fields.
            form = qobject_cast<ShowForm*>(top(window));
            return form && form->hasLoaded() && form->showsFields();
        },
        30000));
    const QList<QWidget*> controls = form->fieldControls();
    // The table counts as one control, whatever its number of columns, hence four.
    ASSERT_EQ(controls.size(), 4);
    ASSERT_TRUE(editIn(controls[0]));
    ASSERT_TRUE(editIn(controls[1]));
    QTest::keyClicks(editIn(controls[0]), "Marta Ruiz");
    QTest::keyClicks(editIn(controls[1]), "24");
    auto* box = controls[2]->findChild<QCheckBox*>();
    ASSERT_TRUE(box);
    box->click();
    // Lets events still queued by the typing and the click be handled before the table is used.
    QApplication::processEvents();

    // One row of the table, in its row screen.
    auto* table = qobject_cast<TableWidget*>(controls[3]);
    ASSERT_TRUE(table);
    // click() does nothing on a disabled button, so clicking too early would be lost without an
    // error.
    ASSERT_TRUE(waitUntil(
        [&] { return table->rowEditorButton()->isVisible() && table->rowEditorButton()->isEnabled(); }));
    table->rowEditorButton()->click();
    ShowForm* row = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The row screen is a ShowForm too. Without the comparison with form, the poll would
            // accept the order form that is still on top.
            row = qobject_cast<ShowForm*>(top(window));
            return row && row != form && row->hasLoaded() && row->showsFields();
        },
        30000));
    // Rows are numbered from 1 here, so the first row of an empty table is "1".
    EXPECT_EQ(row->args().currentRow, "1");
    const QList<QWidget*> cells = row->fieldControls();
    ASSERT_EQ(cells.size(), 2);
    ASSERT_TRUE(editIn(cells[0]));
    ASSERT_TRUE(editIn(cells[1]));
    QTest::keyClicks(editIn(cells[0]), "Leche entera");
    QTest::keyClicks(editIn(cells[1]), "6");
    QApplication::processEvents();
    // Leaving the screen is all that is done to keep the row; its values are looked for in the
    // upload further down.
    runTask(window.pages()->maybePop());
    ASSERT_TRUE(waitUntil([&] { return top(window) == form; }));

    // Submit: the form goes up at once and its state change right after it, with nothing more
    // asked of the user.
    QTest::mouseClick(form->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return server.uploads("formInstanceV5").size() == 1; }, 60000))
        << "the filled form did not go up";
    // A much shorter limit than for the form: the state change must follow by itself, not at some
    // later synchronisation.
    ASSERT_TRUE(
        waitUntil([&] { return server.uploads("changeVisitStatusStateMachineV4").size() == 1; }, 5000))
        << "the form's state change stayed on the device: " << dayUploads(server).join(", ").toStdString();
    // Skips the check-in at index 0 and takes the two uploads after it.
    EXPECT_EQ(dayUploads(server).mid(1, 2),
              QStringList({"formInstanceV5", "changeVisitStatusStateMachineV4"}));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(" | ").toStdString();
    ASSERT_EQ(server.uploads("formInstanceV5").size(), 1);
    const QString filled = server.uploads("formInstanceV5").first();
    // A plain search in the upload's text, so the check does not depend on how the form is laid
    // out there. The last two values come from the table row.
    for (const char* value : {"Marta Ruiz", "24", "Leche entera", "6"})
        EXPECT_TRUE(filled.contains(QString::fromUtf8(value))) << value << "\n" << filled.toStdString();
    // The form action ends with its state change recorded (a self link: the visit stays open).
    ASSERT_TRUE(waitUntil(
        [&] { return top(window) == actions && !actions->isLoading() && !actions->isRunningAction(); },
        30000))
        << (top(window) ? top(window)->metaObject()->className() : "no page");
    // last() must not be called on an empty list, so this has to stop the test and not merely
    // report.
    ASSERT_FALSE(actions->shownMessages().isEmpty());
    EXPECT_EQ(actions->shownMessages().last(),
              "La acción \"Tomar pedido de cobro\" fue ejecutada satisfactoriamente.")
        << actions->shownMessages().join(" | ").toStdString();
    // The check-in went up first, then the filled form.
    EXPECT_EQ(dayUploads(server).mid(0, 2), QStringList({"AttendanceV2", "formInstanceV5"}));
    // Selects the attendance records on the server; the same object is used again after the
    // check-out.
    QJsonObject which;
    which.insert("entity", "AttendanceV2");
    const QJsonArray attendance =
        server.control("attendance/records", which).toObject().value("records").toArray();
    ASSERT_EQ(attendance.size(), 1);
    EXPECT_EQ(attendance[0].toObject().value("fields").toObject().value("attendanceStatusId").toString(),
              "1");
    EXPECT_EQ(attendance[0].toObject().value("fields").toObject().value("comment").toString(),
              "Inicio en bodega");

    // The second action closes the visit at its final node; both changes go up, in order.
    ASSERT_EQ(actions->visit()->nodeGUID.value_or(QString()), kCollecting);
    ASSERT_NE(actions->actionRow("Cerrar cobro"), nullptr);
    actions->actionRow("Cerrar cobro")->click();
    ASSERT_TRUE(
        waitUntil([&] { return actions->backToStartButton() != nullptr && !actions->isLoading(); }, 30000))
        << actions->shownMessages().join(" | ").toStdString();
    EXPECT_EQ(actions->visit()->nodeGUID.value_or(QString()), kCollected);
    EXPECT_EQ(actions->shownMessages().last(),
              "La acción \"Cerrar cobro\" fue ejecutada satisfactoriamente.");
    const QStringList changes = server.uploads("changeVisitStatusStateMachineV4");
    // Stops the test here, because both entries are indexed next: the form's link first, the
    // closing link second.
    ASSERT_EQ(changes.size(), 2) << dayUploads(server).join(", ").toStdString();
    EXPECT_TRUE(changes[0].contains(kOrderLink)) << changes[0].toStdString();
    EXPECT_TRUE(changes[1].contains(kCloseLink)) << changes[1].toStdString();

    // "Back to start" opens a fresh home screen with the agenda over it: the closed visit has left.
    actions->backToStartButton()->click();
    // The earlier pointer belongs to a page opened before the visit was closed. Clearing it makes
    // sure that only the new agenda, found by the poll, is read.
    agenda = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            agenda = qobject_cast<Agenda*>(top(window));
            return agenda && agenda->loadsFinished() >= 1 && !agenda->isBusy();
        },
        30000));
    ASSERT_EQ(agenda->rowCount(), 1) << agenda->rowTexts(0).join(" | ").toStdString() << " / "
                                     << agenda->rowTexts(agenda->rowCount() - 1).join(" | ").toStdString();
    EXPECT_TRUE(waitUntil([&] { return agenda->rowTexts(0).join(' ').contains("Visita de pedido"); }))
        << agenda->rowTexts(0).join(" | ").toStdString();
    runTask(window.pages()->maybePop());
    ASSERT_TRUE(waitUntil([&] { return top(window) && top(window)->objectName() == "home"; }));
    // The pointer from the sign-in is replaced as well, since the later wait for the return from
    // the check-out compares against this home screen.
    home = qobject_cast<Home*>(top(window));
    ASSERT_TRUE(home);
    ASSERT_TRUE(waitUntil([&] { return home->isMenuShown() && home->tile("In and Out") != nullptr; }, 30000));

    // Check-out: the end of the day is offered after the check-in.
    home->tile("In and Out")->tap();
    InOut* checkOut = waitForTop<InOut>(window);
    ASSERT_TRUE(checkOut);
    ASSERT_TRUE(waitUntil([&] { return checkOut->statusField() && !checkOut->isLoading(); }));
    // Asks only that the status is among those offered, unlike the exact list at the check-in.
    ASSERT_TRUE(checkOut->statusField()->items.contains("Fin de jornada"))
        << checkOut->statusField()->items.join(", ").toStdString();
    // The field takes the status id, not its text; the same "4" is expected in the server's second
    // record.
    runTask(checkOut->statusField()->setProperty("value", "4"));
    runTask(checkOut->commentField()->setProperty("value", "Fin en bodega"));
    checkOut->uploadButton()->click();
    ASSERT_TRUE(waitUntil([&] { return top(window) == home; }, 30000));
    // Waited for separately, because the home screen may be back before the upload has arrived.
    ASSERT_TRUE(waitUntil([&] { return server.uploads("AttendanceV2").size() == 2; }, 30000));

    // The server holds every upload of the day once, in the order the day made them.
    EXPECT_EQ(dayUploads(server),
              QStringList({"AttendanceV2", "formInstanceV5", "changeVisitStatusStateMachineV4",
                           "changeVisitStatusStateMachineV4", "AttendanceV2"}));
    const QJsonArray marks =
        server.control("attendance/records", which).toObject().value("records").toArray();
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(marks[1].toObject().value("fields").toObject().value("attendanceStatusId").toString(), "4");
    EXPECT_EQ(marks[1].toObject().value("fields").toObject().value("comment").toString(), "Fin en bodega");

    // Repeats the check made after the form was sent, now covering the closing of the visit and
    // the check-out too.
    EXPECT_TRUE(errors.isEmpty()) << errors.join(" | ").toStdString();

    // And the device holds nothing waiting to be sent.
    const PendingItems::Counts left = runTask(PendingItems::countByKind());
    EXPECT_EQ(left.total(), 0) << "attendance " << left.attendance << ", forms " << left.forms << ", changes "
                               << left.visitStatus << ", visits " << left.visits << ", places " << left.geo;
    // Reads the tables directly, so the result does not rest on the PendingItems counts alone.
    // visitChangeStatus is counted without a condition: any row left in it fails the test.
    auto* db = runTask(DatabaseHandler::database());
    for (const char* query :
         {"SELECT COUNT(*) FROM visitChangeStatus", "SELECT COUNT(*) FROM attendance WHERE pendingToSend = 1",
          "SELECT COUNT(*) FROM formInstances WHERE pendingToSend = 1",
          "SELECT COUNT(*) FROM visits WHERE pendingToSend = 1 OR isSending = 1"})
        EXPECT_EQ(db->query(QString::fromLatin1(query)).first().at(0).toLongLong(), 0) << query;
}
