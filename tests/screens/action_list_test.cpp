#include "screens/visit_screens_fixture.h"

#include "controls/fake_pickers.h"
#include "ui/message_bar.h"

#include "records/form_instance.h"
#include "records/small_records.h"
#include "records/visit_change_status.h"
#include "screens/agenda/action_list.h"
#include "screens/agenda/visit_status_change.h"
#include "screens/shell/home.h"
#include "sync/socket_communication.h"

#include "core/signal_wait.h"
#include "core/text_clip.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

namespace {
const QString N1 = QStringLiteral("node-en-el-punto");
const QString N2 = QStringLiteral("node-pedido");
const QString N3 = QStringLiteral("node-final");
} // namespace

class ActionList : public VisitScreens {
protected:
    // The list of a visit's actions, pushed on the window's stack and loaded.
    SearchActions* open(const Visit& visit) {
        // The two callbacks take the place of the visit's detail page and of the agenda. They only
        // count their calls, so a test can tell that a reload was asked for without either page
        // being there.
        auto* page = new SearchActions(
            visit,
            [this]() -> QCoro::Task<> {
                ++detailReloads;
                co_return;
            },
            [this] { ++agendaRefreshes; });
        pages()->open(page);
        // Links that are set are not enough, since a reload may still be running. Without both
        // conditions a test could look for a row before it exists.
        EXPECT_TRUE(waitUntil([&] { return page->links() && !page->isLoading(); }));
        return page;
    }
    // Taps an action row and waits until its run has ended.
    void tap(SearchActions* page, const QString& name) {
        QAbstractButton* row = page->actionRow(name);
        ASSERT_NE(row, nullptr) << name.toStdString();
        // The signal is connected before the click, so that a run which ends within the click
        // itself is not missed.
        bool done = false;
        auto connection = QObject::connect(page, &SearchActions::actionDone, [&] { done = true; });
        row->click();
        ASSERT_TRUE(waitUntil([&] { return done; }, 20000)) << name.toStdString();
        QObject::disconnect(connection);
        // The end of the action may start a reload of the list. Waiting for it lets the next tap
        // look up rows of the new list instead of ones about to be replaced.
        ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    }
    // Reads the changes from the server's side, so a GUID in the list proves that the change
    // arrived, and a link run twice appears twice. An empty list means that nothing came in,
    // whatever the local tables say.
    QStringList uploadedChanges() {
        QStringList guids;
        for (const auto& c : server->control(QStringLiteral("visits")).toObject().value("changes").toArray())
            guids << c.toObject().value("linkGUID").toString();
        return guids;
    }
    // Category 1: N1 -(Avanzar)-> N2 -(Cerrar)-> N3 (final); a start link into N1 and a self link on N1.
    void storeMachine() {
        addNode(1, N1, QStringLiteral("En el punto"));
        addNode(1, N2, QStringLiteral("Pedido tomado"));
        addNode(1, N3, QStringLiteral("Finalizada"));
        // Start and self links name a single node in nodeGUID. The links below, which give no
        // type, name both ends, from nodeAGUID to nodeBGUID.
        addLink({.type = "StartLink", .name = "Llegar", .guid = "L-start", .nodeGUID = N1});
        addLink({.type = "SelfLink", .name = "Comentar", .guid = "L-self", .nodeGUID = N1});
        addLink({.name = "Avanzar", .guid = "L-advance", .nodeAGUID = N1, .nodeBGUID = N2});
        addLink({.name = "Cerrar", .guid = "L-close", .nodeAGUID = N2, .nodeBGUID = N3});
    }

    // Both counts run through the whole test, over all pages it opens. A test that acts several
    // times must note the value before the step it checks and compare with that.
    int detailReloads = 0;
    int agendaRefreshes = 0;
};

// A self link has no target node, so the visit stays on N1, yet the run counts as work: ongoing
// becomes 1 and the change is uploaded like that of a real move.
TEST_F(ActionList, SelfLinkStaysOnItsNodeAndRecordsTheChangeAndTheExecutedAction) {
    storeMachine();
    SearchActions* page = open(addVisit(7001, N1, QStringLiteral("En el punto")));
    EXPECT_EQ(page->title(), "En el punto");
    tap(page, "Comentar");

    EXPECT_EQ(storedVisit(7001)->nodeGUID, N1);
    EXPECT_EQ(storedVisit(7001)->ongoing, 1);
    EXPECT_EQ(uploadedChanges(), QStringList({"L-self"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM visitChangeStatus"), 0); // sent and gone
    // Unlike the queue row, which goes once the server has the change, this row stays as the
    // record that the link was run for this visit.
    EXPECT_EQ(count("SELECT COUNT(*) FROM executedActions WHERE linkGuid = 'L-self' AND visitId = 7001"), 1);
    EXPECT_EQ(page->shownMessages().last(), "La acción \"Comentar\" fue ejecutada satisfactoriamente.");
    // The same actions are offered again, and both pages were reloaded.
    EXPECT_NE(page->actionRow("Comentar"), nullptr);
    EXPECT_NE(page->actionRow("Avanzar"), nullptr);
    EXPECT_EQ(detailReloads, 1);
}

// The visit is stored without a node, so the page offers the start link under a general title.
// Running it puts the visit on N1, and the title then becomes that node's name, all without a
// connection.
TEST_F(ActionList, StartLinkOfflineQueuesTheFirstChangeWithLocalIdZero) {
    storeMachine();
    goOffline();
    SearchActions* page = open(addVisit(7002));
    EXPECT_EQ(page->title(), "Selecciona una opción");
    tap(page, "Llegar");

    const auto visit = storedVisit(7002);
    EXPECT_EQ(visit->nodeGUID, N1);
    EXPECT_EQ(visit->nodeName, "En el punto");
    const auto rows =
        db->query("SELECT localId, visitId, personId, changeDate, pendingToSend, linkGUID, linkName, "
                  "uniqueID, timeMillis, latitude FROM visitChangeStatus");
    ASSERT_EQ(rows.size(), 1);
    // Zero is a real id here, given to the first queued change. Code that takes a localId of 0 to
    // mean "not stored" would lose this row.
    EXPECT_EQ(rows[0].at(0).toLongLong(), 0);
    EXPECT_EQ(rows[0].at(1).toLongLong(), 7002);
    EXPECT_EQ(rows[0].at(2).toLongLong(), 101);
    // Only the shape is checked, as in "05/13/2024 08:00", because the value depends on the clock.
    EXPECT_TRUE(QRegularExpression("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d$")
                    .match(rows[0].at(3).toString())
                    .hasMatch());
    EXPECT_EQ(rows[0].at(4).toLongLong(), 1);
    EXPECT_EQ(rows[0].at(5).toString(), "L-start");
    EXPECT_EQ(rows[0].at(6).toString(), "Llegar");
    // A GUID written with its four hyphens and no braces has 32 + 4 = 36 characters.
    EXPECT_EQ(rows[0].at(7).toString().size(), 36);
    EXPECT_GT(rows[0].at(8).toLongLong(), 0);
    // With no position known the column stays NULL. A 0 would be a real latitude, on the equator.
    EXPECT_TRUE(rows[0].at(9).isNull());
    EXPECT_EQ(page->shownMessages().last(),
              "La acción \"Llegar\" fue guardada y se enviará cuando haya conexión.");
    EXPECT_EQ(page->title(), "En el punto");
}

// The target node has to be found before anything is written. The visit, the queue, the executed
// actions and the server are each checked, since a change left in just one of them would put them
// out of step.
TEST_F(ActionList, LinkToAMissingNodeChangesNothingAndSaysSo) {
    storeMachine();
    addLink({.name = "Perdido", .guid = "L-lost", .nodeAGUID = N1, .nodeBGUID = "no-such-node"});
    SearchActions* page = open(addVisit(7003, N1, QStringLiteral("En el punto")));
    tap(page, "Perdido");

    EXPECT_EQ(storedVisit(7003)->nodeGUID, N1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM visitChangeStatus"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM executedActions"), 0);
    EXPECT_TRUE(uploadedChanges().isEmpty());
    ASSERT_FALSE(page->shownMessages().isEmpty());
    EXPECT_TRUE(page->shownMessages().last().contains("\"Perdido\" no se pudo registrar"));
    EXPECT_NE(page->actionRow("Perdido"), nullptr); // the list stays
}

// Reaching the final node and removing the visit are separate steps. Offline, the visit moves to
// N3 at once and the page shows its closing state, but the row has to stay until the queued change
// has been uploaded.
TEST_F(ActionList, FinalNodeRemovesTheVisitOnlyAfterItsLastChangeHasGone) {
    storeMachine();
    goOffline();
    SearchActions* page = open(addVisit(7004, N2, QStringLiteral("Pedido tomado")));
    tap(page, "Cerrar");

    // Still queued: the visit stays in the store, the list is finished.
    EXPECT_TRUE(storedVisit(7004).has_value());
    EXPECT_EQ(storedVisit(7004)->nodeGUID, N3);
    EXPECT_EQ(page->title(), "Vuelve atras para continuar");
    EXPECT_NE(page->backToStartButton(), nullptr);
    EXPECT_GE(agendaRefreshes, 1);

    // Back online: the next upload sends the change, then drops the visit.
    runTask(server->useForClient());
    // The callback reports a visit that is finished and done with. It is called once here even
    // though the row itself stays for as long as the page shows the visit.
    int deleted = 0;
    runTask(VisitChangeStatus::sendPendingToServer([&] { ++deleted; }));
    EXPECT_EQ(uploadedChanges(), QStringList({"L-close"}));
    EXPECT_EQ(deleted, 1);
    // The open page still shows the visit: its row goes when the page closes.
    EXPECT_TRUE(storedVisit(7004).has_value());
    pages()->close(page);
    EXPECT_TRUE(waitUntil([&] {
        // Qt holds deferred deletes back until control returns to a suitable event loop level,
        // which a wait inside a test may not do. Delivering them in the condition lets the closed
        // page be destroyed, and the visit's row goes after that.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed page goes
        return !storedVisit(7004).has_value();
    }));
    // The executed actions of the visit go with it, so no rows are left that point to a visit no
    // longer stored.
    EXPECT_EQ(count("SELECT COUNT(*) FROM executedActions WHERE visitId = 7004"), 0);
}

TEST_F(ActionList, StatusChangeWaitsForTheVisitsQueuedForms) {
    storeMachine();
    // A form of visit 7005 that is still waiting: pendingToSend is 1, while isSending and
    // hasBeenSend are 0. The visitId ties it to the status change made below.
    db->insert("formInstances", {{"originalFormId", 70},
                                 {"formLinkId", 902},
                                 {"subFormFieldId", ""},
                                 {"row", 0},
                                 {"formXML", "<form/>"},
                                 {"pendingToSend", 1},
                                 {"latitude", 0.0},
                                 {"longitude", 0.0},
                                 {"filledDate", "05/13/2024 10:00"},
                                 {"isSending", 0},
                                 {"uniqueId", "fi-1"},
                                 {"visitId", 7005},
                                 {"customerPOSId", 0},
                                 {"hasBeenSend", 0},
                                 {"isEditedForm", 0},
                                 {"editedFormInstanceId", 0},
                                 {"fromMockProvider", "false"},
                                 {"providerLoc", " "},
                                 {"formLinkIdUsedToOpenTheForm", 902}});
    // Set before the tap, because the tap itself starts the upload of the form and then of the
    // change.
    server->misbehave("UploadEntityCompressed:formInstanceV5", "status");
    SearchActions* page = open(addVisit(7005, N1, QStringLiteral("En el punto")));
    tap(page, "Avanzar");

    // Connected, but the visit's form went first and failed: the change waits and says so.
    EXPECT_TRUE(uploadedChanges().isEmpty());
    // The change is kept in the queue and not dropped, so a later upload can send it once the form
    // has gone. The user sees the same message as when offline.
    EXPECT_EQ(count("SELECT COUNT(*) FROM visitChangeStatus WHERE visitId = 7005"), 1);
    EXPECT_EQ(page->shownMessages().last(),
              "La acción \"Avanzar\" fue guardada y se enviará cuando haya conexión.");
}

TEST_F(ActionList, PrerequisitesAgainstTheServersExecutedActions) {
    addNode(1, N1, QStringLiteral("En el punto"));
    // Both links sit on a node other than N1. They give the messages their names, "Paso uno" and
    // "Paso dos", without appearing as rows in the list under test.
    addLink({.type = "SelfLink", .name = "Paso uno", .guid = "P-1", .nodeGUID = "elsewhere"});
    addLink({.type = "SelfLink", .name = "Paso dos", .guid = "P-2", .nodeGUID = "elsewhere"});
    struct Case {
        const char* restriction; // nullptr: absent
        QStringList prerequisites;
        QStringList executedOnServer;
        QString message; // empty: the action runs
    };
    // Without a restriction every prerequisite is needed. In the first case the server reports
    // "p-1", which meets P-1 because case is ignored, so the message names only "Paso dos". With
    // "any", in either case of letters, one match is enough: P-2 alone lets the action run. An
    // empty list of prerequisites blocks nothing, neither under "ALL" nor under "any".
    const QList<Case> cases{
        {nullptr,
         {"P-1", "P-2"},
         {"p-1"},
         "No es posible ejecutar la accion \"Meta\" sin haber ejecutado antes \"Paso dos\""},
        {nullptr, {"P-1", "P-2"}, {"P-1", "P-2"}, {}},
        {"ALL", {}, {}, {}},
        {"any",
         {"P-1", "P-2"},
         {},
         "Para ejecutar \"Meta\", al menos uno de los siguientes prerequisitos debe cumplirse: Paso uno, "
         "Paso dos"},
        {"ANY", {"P-1", "P-2"}, {"P-2"}, {}},
        {"any", {}, {}, {}},
        // Links the store lacks still count as missing; they are named by their GUIDs.
        {"any",
         {"X-1", "X-2"},
         {},
         "Para ejecutar \"Meta\", al menos uno de los siguientes prerequisitos debe cumplirse: X-1, X-2"},
        {nullptr, {"X-1"}, {}, "No es posible ejecutar la accion \"Meta\" sin haber ejecutado antes \"X-1\""},
    };
    qint64 visitId = 7100;
    for (const auto& c : cases) {
        // The number is raised first, so the first case uses 7101. The same number serves as visit
        // id, as category and as part of the link's GUID, which keeps the rows of one case out of
        // the counts of the others.
        ++visitId;
        const QString guid = QStringLiteral("META-%1").arg(visitId);
        // A category per case, so that each list offers one "Meta".
        addLink({.type = "SelfLink",
                 .name = "Meta",
                 .guid = guid,
                 .nodeGUID = N1,
                 .restrictionType = c.restriction ? QVariant(QString::fromLatin1(c.restriction)) : QVariant(),
                 .category = visitId});
        for (const auto& p : c.prerequisites)
            addPrerequisite(guid, p);
        QJsonObject executed;
        executed.insert(QString::number(visitId), QJsonArray::fromStringList(c.executedOnServer));
        // The server's answer is keyed by visit id and has to be in place before the page opens
        // and the action is tapped.
        server->setFixtureJson("executedActions", executed);
        SearchActions* page = open(addVisit(visitId, N1, QStringLiteral("En el punto"), 1001,
                                            QStringLiteral("05/13/2024 08:00"), visitId));
        const QString label =
            QStringLiteral("%1 %2").arg(c.restriction ? c.restriction : "absent", c.prerequisites.join(','));
        // Three taps: a refused action records nothing however often it is tapped.
        for (int i = 0; i < (c.message.isEmpty() ? 1 : 3); ++i)
            tap(page, "Meta");
        // The server's executed actions are stored locally as well, so they are part of this
        // count. In the second case P-1 and P-2 from the server plus the action just run make 3;
        // in the first, refused case only the server's single row is there.
        const qint64 executedRows =
            count("SELECT COUNT(*) FROM executedActions WHERE visitId = ?", {visitId});
        if (c.message.isEmpty()) {
            EXPECT_EQ(storedVisit(visitId)->ongoing, 1) << label.toStdString();
            EXPECT_EQ(executedRows, c.executedOnServer.size() + 1) << label.toStdString();
            EXPECT_EQ(count("SELECT COUNT(*) FROM executedActions WHERE visitId = ? AND linkGuid = ?",
                            {visitId, guid}),
                      1);
        } else {
            // Comparing the whole list shows that each of the three taps gave the message once and
            // that nothing else was said. The page is new for each case, so its messages start
            // empty.
            EXPECT_EQ(page->shownMessages(), QStringList({c.message, c.message, c.message}))
                << label.toStdString();
            EXPECT_EQ(storedVisit(visitId)->ongoing, 0) << label.toStdString();
            EXPECT_EQ(executedRows, c.executedOnServer.size()) << label.toStdString();
            EXPECT_EQ(count("SELECT COUNT(*) FROM visitChangeStatus WHERE visitId = ?", {visitId}), 0);
        }
        pages()->close(page);
    }
}

TEST_F(ActionList, RefusedAndUnknownTypesShowTheirMessageAndLeaveTheVisitAsItWas) {
    addNode(1, N1, QStringLiteral("En el punto"));
    // The name of each row comes from its position, "Accion 1" to "Accion 9", so two loops over
    // this list meet the same rows. The last type is unknown to the page, and its empty text means
    // that no message is expected.
    const QList<std::pair<QString, QString>> types{
        {"order", "Las acciones que abren pedidos no estan habilitadas"},
        {"Comment", "Las acciones que registran comentarios no estan habilitadas"},
        {"change actor", "Las acciones que cambien quien las ejecuta no estan habilitadas"},
        {"web service", "Las acciones que abren servicios web no estan habilitadas"},
        {"waze", "Las acciones que abren aplicaciones de navegacion no estan habilitadas"},
        {"prices", "Las acciones que muestran precios del cliente no estan habilitadas"},
        {"recaudo", "Las acciones que realizan recaudo no estan habilitadas"},
        {"apk", "Las acciones que abren otras aplicaciones no estan habilitadas"},
        {"teleport", ""},
    };
    int n = 0;
    for (const auto& [type, message] : types)
        addLink({.type = "SelfLink",
                 .name = QStringLiteral("Accion %1").arg(++n),
                 .guid = "T-" + type,
                 .nodeGUID = N1,
                 .actionType = type});
    SearchActions* page = open(addVisit(7200, N1, QStringLiteral("En el punto")));
    // Counting starts again so that the taps follow the order in which the links were added.
    n = 0;
    QStringList expected;
    for (const auto& [type, message] : types) {
        tap(page, QStringLiteral("Accion %1").arg(++n));
        if (!message.isEmpty())
            expected << message;
    }
    // The lists are compared whole and in order, so a message for the unknown type, or a second
    // one for any other, would fail here.
    EXPECT_EQ(page->shownMessages(), expected);
    EXPECT_EQ(storedVisit(7200)->ongoing, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM visitChangeStatus"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM executedActions"), 0);
}

TEST_F(ActionList, SinAccionUploadsTheStatusChangeOnce) {
    storeMachine();
    SearchActions* page = open(addVisit(7201, N1, QStringLiteral("En el punto")));
    tap(page, "Avanzar");
    // Counts the requests themselves and not the stored changes, so a change sent twice would show
    // even if the server kept only one.
    const auto uploads = server->requests("UploadEntityCompressed:changeVisitStatusStateMachineV4");
    ASSERT_EQ(uploads.size(), 1);
    const QString record = uploads[0].toObject().value("decoded").toString();
    // The fields of the uploaded record are joined by "!~]". It begins with the visit id and the
    // person id, and the link's GUID is followed directly by its name.
    EXPECT_TRUE(record.startsWith("7201!~]101!~]")) << record.toStdString();
    EXPECT_TRUE(record.contains("!~]L-advance!~]Avanzar!~]")) << record.toStdString();
    EXPECT_EQ(storedVisit(7201)->nodeName, "Pedido tomado");
    // The page follows the visit to N2 without being opened again: its title is the new node's
    // name, and it offers "Cerrar", the link that leaves N2.
    EXPECT_EQ(page->title(), "Pedido tomado");
    EXPECT_NE(page->actionRow("Cerrar"), nullptr);
}

TEST_F(ActionList, WebPagesOpenOnlyHttpAddressesAfterTheStateChange) {
    addNode(1, N1, QStringLiteral("En el punto"));
    // One https address, one link with no address at all, and three addresses with other schemes.
    // All five links have the same action type, so only the address decides what happens.
    const QList<std::pair<QString, QVariant>> pages_{
        {"Web", "https://catalogo.pelmo.co/"}, {"Vacia", QVariant()},
        {"Archivo", "file:///etc/passwd"},     {"Script", "javascript:alert(1)"},
        {"Correo", "mailto:ventas@pelmo.co"},
    };
    for (const auto& [name, url] : pages_)
        addLink({.type = "SelfLink",
                 .name = name,
                 .guid = "W-" + name,
                 .nodeGUID = N1,
                 .actionType = "webpage",
                 .webpage = url});
    SearchActions* page = open(addVisit(7300, N1, QStringLiteral("En el punto")));
    for (const auto& [name, url] : pages_)
        tap(page, name);

    EXPECT_EQ(openedUrls, QStringList({"https://catalogo.pelmo.co/"}));
    EXPECT_EQ(askedUrls,
              QStringList({"https://catalogo.pelmo.co/"})); // refused links never reach the platform
    // A refused address also stops the state change. Only the link whose page was opened reaches
    // the server, and only it is counted as executed below.
    EXPECT_EQ(uploadedChanges(), QStringList({"W-Web"}));
    const QStringList messages = page->shownMessages();
    // One message for each tap. Checking the size first also keeps the indexes below within the
    // list.
    ASSERT_EQ(messages.size(), 5);
    EXPECT_EQ(messages[0], "La acción \"Web\" fue ejecutada satisfactoriamente.");
    EXPECT_EQ(messages[1],
              "Esta accion abre una pagina web pero la pagina web esta vacio. Por favor revise la "
              "configuracion del proceso.");
    EXPECT_EQ(messages[2], "No se pudo abrir la pagina web: \"file:///etc/passwd\". \nVerifica la URL.");
    EXPECT_EQ(messages[3], "No se pudo abrir la pagina web: \"javascript:alert(1)\". \nVerifica la URL.");
    EXPECT_EQ(messages[4], "No se pudo abrir la pagina web: \"mailto:ventas@pelmo.co\". \nVerifica la URL.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM executedActions WHERE visitId = 7300"), 1);
}

TEST_F(ActionList, FormActionOpensTheFormScreenAndResumesItsUnsentCopy) {
    storeMachine();
    addActionForm(70, 3, "Encuesta", 902, "l-form"); // the link's GUID in another case
    addLink(
        {.type = "SelfLink", .name = "Encuestar", .guid = "L-FORM", .nodeGUID = N1, .actionType = "Form"});
    // This link has the form type but no form is attached to it. The link above spells the type
    // "Form" and this one "form", and both must be understood.
    addLink({.type = "SelfLink",
             .name = "Sin formulario",
             .guid = "L-NOFORM",
             .nodeGUID = N1,
             .actionType = "form"});
    SearchActions* page = open(addVisit(7400, N1, QStringLiteral("En el punto")));

    // Left without submitting: nothing is recorded.
    tap(page, "Encuestar");
    ASSERT_EQ(openedForms.size(), 1);
    // Kept as a copy, because the second opening adds to openedForms and a reference to its first
    // element might not survive that. The localId is compared later.
    const ShowFormArgs first = openedForms[0];
    // The label joins the form's name and the 3 handed to addActionForm.
    EXPECT_EQ(first.label, "Encuesta (3)");
    EXPECT_EQ(first.actionGuid, "L-FORM");
    EXPECT_EQ(first.formLinkId, 902);
    EXPECT_EQ(first.originalFormId, 70);
    EXPECT_EQ(first.visitId, 7400);
    EXPECT_EQ(first.currentRow, "-1");
    EXPECT_TRUE(first.parentFieldId.isEmpty());
    EXPECT_FALSE(first.tableField);
    EXPECT_TRUE(first.isNew);
    EXPECT_EQ(count("SELECT COUNT(*) FROM visitChangeStatus"), 0);
    // Opening the form is enough to mark the visit as ongoing, even though no change has been
    // queued.
    EXPECT_EQ(storedVisit(7400)->ongoing, 1);

    // Opened again: the unsent copy; this time it is submitted and the change is recorded.
    onFormOpen = [](ShowFormArgs args) -> QCoro::Task<> {
        // Plays a form screen on which the user submits. It finds the link by the GUID it was
        // opened with and hands it to the callback in its arguments, which records the change. The
        // arguments are taken by value so that they live on while the coroutine is suspended.
        auto link = co_await StateMachineLinkDatabaseHandler::getByGUID(args.actionGuid);
        co_await args.sendVisitStatusChange(*link);
    };
    tap(page, "Encuestar");
    ASSERT_EQ(openedForms.size(), 2);
    EXPECT_FALSE(openedForms[1].isNew);
    // The same localId proves that the second opening went back to the stored copy and did not
    // create another form.
    EXPECT_EQ(openedForms[1].localId, first.localId);
    EXPECT_EQ(uploadedChanges(), QStringList({"L-FORM"}));

    // No form linked: the state changes at once.
    tap(page, "Sin formulario");
    EXPECT_EQ(openedForms.size(), 2);
    EXPECT_EQ(uploadedChanges(), QStringList({"L-FORM", "L-NOFORM"}));
}

TEST_F(ActionList, ASecondTapWhileAnActionStartsDoesNothing) {
    storeMachine();
    addActionForm(70, 1, "Encuesta", 902, "L-FORM");
    addLink(
        {.type = "SelfLink", .name = "Encuestar", .guid = "L-FORM", .nodeGUID = N1, .actionType = "form"});
    SearchActions* page = open(addVisit(7401, N1, QStringLiteral("En el punto")));
    QTimer release;
    // Keeps the form open for 50 ms, so that the first action is still running for a while after
    // both clicks.
    onFormOpen = [&release](ShowFormArgs) -> QCoro::Task<> {
        release.start(50);
        co_await nextSignal(&release, &QTimer::timeout);
    };
    QAbstractButton* row = page->actionRow("Encuestar");
    // No events are handled between the two clicks, so the second one comes before the first run
    // can finish. The page must therefore already count as busy when the first click returns.
    row->click();
    row->click();
    ASSERT_TRUE(waitUntil([&] { return !openedForms.isEmpty() && !page->isRunningAction(); }));
    // One more round of events gives a wrongly accepted second run the chance to show up in the
    // counts.
    QApplication::processEvents();
    EXPECT_EQ(openedForms.size(), 1);
    // A second run could also have left an extra stored form without opening it, so the table is
    // checked as well.
    EXPECT_EQ(count("SELECT COUNT(*) FROM formInstances WHERE visitId = 7401"), 1);
}

TEST_F(ActionList, LocateActionFollowsTheOwnersPermissionAndTheDesktopsLackOfALocation) {
    storeMachine();
    addLink({.type = "SelfLink", .name = "Ubicar", .guid = "L-LOC", .nodeGUID = N1, .actionType = "locate"});
    SearchActions* page = open(addVisit(7500, N1, QStringLiteral("En el punto")));

    // Not allowed: the message, then the change all the same.
    User::allowPOSGeoReference = 0;
    // Without the permission the location step is left out and no dialog needs an answer, so the
    // ordinary tap can wait for the end of the run.
    tap(page, "Ubicar");
    EXPECT_EQ(page->shownMessages().first(),
              "No tienes permiso para actualizar la localización. Esta acción será ignorada.");
    EXPECT_EQ(uploadedChanges(), QStringList({"L-LOC"}));

    // Allowed, "No": the change without an update.
    User::allowPOSGeoReference = 1;
    // Clicked directly and not through tap, which would wait for the end of the action while the
    // action waits for an answer in the dialog.
    page->actionRow("Ubicar")->click();
    clickDialogButton("locationDialog", "no");
    // The number of uploads is part of the condition, since the run may not yet have begun or its
    // change may not yet have arrived when the dialog closes.
    ASSERT_TRUE(waitUntil([&] { return uploadedChanges().size() == 2 && !page->isRunningAction(); }));

    // Allowed, "Si, actualizar": this desktop cannot locate, so nothing is recorded.
    const int reloads = detailReloads;
    page->actionRow("Ubicar")->click();
    clickDialogButton("locationDialog", "yes");
    ASSERT_TRUE(waitUntil([&] { return !page->isRunningAction(); }));
    EXPECT_TRUE(notices.contains("Geolocalizacion no soportada en Windows."));
    // The detail page is asked to reload once even though the location failed and no change was
    // sent. The count is taken relative to the value before the click, because the earlier actions
    // may have raised it.
    EXPECT_EQ(detailReloads, reloads + 1);
    EXPECT_EQ(uploadedChanges().size(), 2);
}

TEST_F(ActionList, GroupsGetHeadingsOnlyWhenSomeLinkHasAGroupName) {
    // Three links for the grouping alone, without a page. The first never sets a group name and
    // the third sets a null string; both must land in the group with the empty name.
    StateMachineLink a, b, c;
    a.name = "A";
    b.name = "B";
    b.groupName = "Ventas";
    c.name = "C";
    c.groupName = QString();
    const auto groups = SearchActions::groupActionsByGroupName({a, b, c});
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].first, "");
    EXPECT_EQ(groups[0].second.size(), 2); // A and C, in list order
    EXPECT_EQ(groups[0].second[1].name, "C");
    EXPECT_EQ(groups[1].first, "Ventas");

    addNode(1, N1, QStringLiteral("En el punto"));
    addLink({.type = "SelfLink", .name = "Uno", .guid = "G1", .nodeGUID = N1});
    addLink({.type = "SelfLink", .name = "Dos", .guid = "G2", .nodeGUID = N1});
    SearchActions* flat = open(addVisit(7600, N1, QStringLiteral("En el punto")));
    // When no link has a group name there is no heading at all, not one empty heading above the
    // rows.
    EXPECT_TRUE(flat->groupHeadings().isEmpty());
    EXPECT_EQ(flat->actionRows().size(), 2);
    pages()->close(flat);

    addLink({.type = "SelfLink", .name = "Tres", .guid = "G3", .nodeGUID = N1, .groupName = "Cobro"});
    // The visit is already stored, so the page is opened from its row; adding it again would store
    // it twice. A new page is opened because the link "Tres" was added after the first one had
    // loaded its list.
    SearchActions* grouped = open(*storedVisit(7600));
    // By name: "Dos" (no group), "Tres" (Cobro), "Uno" (no group).
    EXPECT_EQ(grouped->groupHeadings(), QStringList({"", "Cobro"}));
}

TEST_F(ActionList, AgendaEventsReloadOnlyThisVisitAndCloseOnCatalogueChanges) {
    storeMachine();
    const Visit visit = addVisit(7700, N1, QStringLiteral("En el punto"));
    // Pushed by hand and not through open, because the test needs the result that the page gives
    // when it closes. The callbacks are left empty, as no action is run here.
    auto* page = new SearchActions(visit, {}, {});
    auto result = pages()->push(page);
    ASSERT_TRUE(waitUntil([&] { return page->links() && !page->isLoading(); }));

    // An empty report and another visit's update change nothing.
    Visit other = visit;
    other.serverId = 7701;
    other.nodeGUID = N2;
    SocketCommunication::refreshAgenda(VisitNotification(nullptr, QString()));
    SocketCommunication::refreshAgenda(VisitNotification(std::make_shared<Visit>(other), "update"));
    // Nothing is supposed to happen, so there is no condition to wait for. Two rounds of events
    // give an unwanted reload the time to start and show itself.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(page->visit()->serverId, 7700);
    EXPECT_NE(page->actionRow("Avanzar"), nullptr);

    // This visit's update: the list follows its new node.
    Visit moved = visit;
    moved.nodeGUID = N2;
    moved.nodeName = "Pedido tomado";
    SocketCommunication::refreshAgenda(VisitNotification(std::make_shared<Visit>(moved), "update"));
    ASSERT_TRUE(waitUntil([&] { return page->actionRow("Cerrar") != nullptr; }));

    // The page may be destroyed while it is being closed. The guarded pointer then turns null, so
    // the check below does not work with an address that is no longer valid.
    QPointer<SearchActions> guard(page);
    // Like the first event this one carries no visit, but here the text is "delete" and not empty,
    // and that closes the page.
    SocketCommunication::refreshAgenda(VisitNotification(nullptr, "delete"));
    ASSERT_TRUE(waitUntil([&] { return !pages()->contains(guard); }));
    // Closing the page completes the push, and false is what its opener receives. The task is
    // moved because it can be awaited by one owner only.
    EXPECT_EQ(runTask(std::move(result)), QVariant(false));
}

TEST_F(ActionList, BackToStartShowsTheHomeScreenThatOpensTheAgenda) {
    // Only the node is stored, with no link leading out of it. That is enough for the page to
    // treat the visit as finished and to offer the button back to the start.
    addNode(1, N3, QStringLiteral("Finalizada"));
    auto* prefs = runTask(DatabasePreferences::getInstance());
    runTask(prefs->setString("pushUrl", "http://127.0.0.1:9/"));
    ensurePerson();
    pages()->open(new QWidget); // a screen below, which the return clears away
    SearchActions* page = open(addVisit(7800, N3, QStringLiteral("Finalizada")));
    EXPECT_EQ(page->title(), "Vuelve atras para continuar");
    ASSERT_NE(page->backToStartButton(), nullptr);
    page->backToStartButton()->click();
    // While the stack is being rebuilt it may be empty for a moment. value(0) then gives a null
    // pointer and the cast leaves it null, so the wait simply goes on.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<Home*>(pages()->pages().value(0)) != nullptr; }));
    EXPECT_TRUE(qobject_cast<Home*>(pages()->pages().value(0))->openAgenda());
    // The lowest page is now the home screen, so the plain widget pushed first and the action list
    // are gone. At most the agenda lies on top of it.
    EXPECT_LE(pages()->depth(), 2); // the home screen, and the agenda it opens
}

// A visit made on the device and uploaded while its action list was open: the action lands on the
// row that now carries the server's id and goes up under it. A visit made on the device that is no
// longer stored records nothing and says so.
TEST_F(ActionList, AVisitMadeOnTheDeviceAndUploadedMeanwhileTakesTheChangeUnderItsServerId) {
    storeMachine();
    SearchActions* page = open(addVisit(-3, N1, QStringLiteral("En el punto")));
    // Does what an upload running behind the open page would do: the row gets the server's id and
    // keeps its localId of -3. The page still holds the old id, so it has to find the row by its
    // localId.
    db->execute("UPDATE visits SET serverId = 7301 WHERE localId = -3");
    tap(page, "Avanzar");
    EXPECT_EQ(storedVisit(7301)->nodeGUID, N2);
    EXPECT_EQ(uploadedChanges(), QStringList({"L-advance"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM visitChangeStatus"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM executedActions WHERE visitId = 7301"), 1);
    // The page's own copy of the visit takes over the new id too, so that further actions on the
    // same page use 7301.
    EXPECT_EQ(page->visit()->serverId, 7301);
    EXPECT_EQ(page->shownMessages().last(), "La acción \"Avanzar\" fue ejecutada satisfactoriamente.");
    pages()->close(page);

    SearchActions* gone = open(addVisit(-4, N1, QStringLiteral("En el punto")));
    // Here the row disappears while the page is open. The action must notice this before it
    // writes, or it would leave a change and an executed action for a visit that does not exist.
    db->execute("DELETE FROM visits WHERE localId = -4");
    tap(gone, "Avanzar");
    EXPECT_EQ(count("SELECT COUNT(*) FROM visitChangeStatus"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM executedActions WHERE visitId = -4"), 0);
    EXPECT_TRUE(gone->shownMessages().last().startsWith(
        "La acción \"Avanzar\" no se pudo registrar: la visita ya no"))
        << gone->shownMessages().last().toStdString();
    // The page stays on its old node, since the move was never made.
    EXPECT_EQ(gone->title(), "En el punto");
}

// A refused location permission is said, with the way to the settings, and the action goes on.
TEST_F(ActionList, ARefusedLocationPermissionIsSaidAndTheActionGoesOn) {
    storeMachine();
    // The replacement is shared by the whole program. It is put in place before the page is opened
    // and taken out again before the checks, so a failed check cannot leave it behind for later
    // tests.
    DevicePermissions::setInstance(std::make_unique<FakePermissions>());
    SearchActions* page = open(addVisit(7401, N1, QStringLiteral("En el punto")));
    QStringList labels;
    // The label is noted each time a message appears, because the message about the finished
    // action replaces the earlier one and its "SETTINGS" label before tap returns.
    auto watch = QObject::connect(window->messageBar(), &MessageBar::messageShown,
                                  [&] { labels << window->messageBar()->currentActionLabel(); });
    tap(page, "Comentar");
    QObject::disconnect(watch);
    DevicePermissions::setInstance(nullptr);
    // At least the permission message and the result of the action. The change is still uploaded,
    // so the refusal costs only the position.
    ASSERT_GE(page->shownMessages().size(), 2);
    EXPECT_EQ(page->shownMessages().first(), "Por favor aprueba el permiso de localizacion.");
    EXPECT_TRUE(labels.contains("SETTINGS")) << labels.join(",").toStdString();
    EXPECT_EQ(uploadedChanges(), QStringList({"L-self"}));
}

// Actions whose names run to megabytes are listed by their heads, in SQLite's order of the names
// (code points, not UTF-16 units), and the action tapped records its name whole.
TEST_F(ActionList, ActionsAreListedByTheirHeadsInTheOrderOfTheirNamesAndRecordedWhole) {
    addNode(1, N1, QStringLiteral("En el punto"));
    // 2 << 20 is 2,097,152 letters, far more than a row can show.
    const QString longName = QStringLiteral("Zeta ") + QString(2 << 20, QLatin1Char('z'));
    // The emoji is U+1F600, which UTF-16 stores with a first unit of D83D. Compared by units it
    // would come before U+FF01; by code points, as SQLite compares UTF-8 bytes, it comes after.
    // The literal with the two accented letters is split in two because the "a" after \x91 would
    // otherwise be read as one more hex digit.
    const QStringList names{longName,
                            QString::fromUtf8("\xF0\x9F\x98\x80 Feliz"), // above U+FFFF: after U+FF01
                            QString::fromUtf8("\xEF\xBC\x81Urgente"),
                            QString::fromUtf8("\xC3\x91"
                                              "and\xC3\xBA"),
                            QStringLiteral("avanzar"),
                            QStringLiteral("Avanzar")};
    int n = 0;
    for (const QString& name : names)
        addLink({.type = "SelfLink", .name = name, .guid = QStringLiteral("G%1").arg(++n), .nodeGUID = N1});
    // Without a connection the change stays in the queue, where its name can be read back at full
    // length.
    goOffline();
    SearchActions* page = open(addVisit(7700, N1, QStringLiteral("En el punto")));

    QStringList expected;
    // The expected order comes from the database itself, since sorting in Qt would compare UTF-16
    // units. The names are cut only after sorting, so the order is that of the whole names.
    for (const auto& row : db->query("SELECT name FROM stateMachineLinks ORDER BY name"))
        expected << TextClip::displayCut(row.at(0).toString());
    QStringList shown;
    for (QAbstractButton* row : page->actionRows())
        shown << row->text();
    EXPECT_EQ(shown, expected);

    // Rows are found by the text they show, so the long action is tapped by its shortened name. It
    // was added first, hence the GUID "G1" below.
    tap(page, TextClip::displayCut(longName));
    const auto changes = db->query("SELECT linkGUID, linkName FROM visitChangeStatus");
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].at(0).toString(), "G1");
    EXPECT_TRUE(changes[0].at(1).toString() == longName); // whole (not printed when it differs)
}
