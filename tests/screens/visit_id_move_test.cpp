// A visit made on the device, its action list, and the real form screen against the stand-in
// server: whatever the moment at which the visit reaches the server, the visit goes once, and its
// form and steps follow it under the server's id, in that order.
#include "screens/visit_screens_fixture.h"

#include "core/guarded.h"
#include "core/string_helper.h"
#include "forms/fields/pelmo_calendar_field.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/form_engine.h"
#include "net/webservice_helper.h"
#include "records/form.h"
#include "records/form_instance.h"
#include "records/point_of_sale.h"
#include "records/visit_change_status.h"
#include "screens/agenda/action_list.h"
#include "screens/agenda/add_individual_visit_activity.h"
#include "screens/agenda/add_visit_activity.h"
#include "screens/agenda/agenda.h"
#include "screens/agenda/agenda_messages.h"
#include "screens/forms/independent_forms.h"
#include "screens/forms/show_form.h"
#include "screens/forms/show_form_opener.h"
#include "screens/shell/pending_items_to_send.h"
#include "support/child_test.h"
#include "support/qstring_printer.h"
#include "sync/socket_communication.h"
#include "sync/sync_manager.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstring>

namespace {

const QString N0 = QStringLiteral("node-en-el-punto");
const QString N1 = QStringLiteral("node-pedido");
const QString N2 = QStringLiteral("node-final");
const QString addVisitOp = QStringLiteral("UploadEntityCompressed:addVisitV2");
const QString typed = QStringLiteral("Caja 12");
const QString refusal = QStringLiteral("Punto de venta inactivo");

// What the moments of a case are.
enum class Play {
    firstActionFormOpen,     // the visit goes while its first action's form is open
    laterActionFormOpen,     // a step was recorded offline; the periodic sync sends the visit
    formQueued,              // form submitted offline; the periodic sync sends the visit
    slowVisitAtStart,        // queued visit, form and steps; two triggers while addVisitV2 is slow
    beingFilledPageLeftOpen, // form left unsent, visit sent, reopened from the same page
    dayRefreshDuringTheForm, // a server visit the day list no longer has, its form open
    refusedVisit,            // the server keeps refusing the visit
    failedOnlineCreation,    // created online, refused there and then, program closed
};

struct Case {
    const char* name;
    Play play;
    // What the stand-in accepted, in order: "visita", "formulario <eventId> <typed or vacío>",
    // "paso <visitId> <linkGUID>".
    QStringList received;
    // What stays on the device afterwards.
    int formsLeft = 0;
    int stepsLeft = 0;
    // The pending screen's lines about visits that wait.
    QStringList waitingTexts;
};

// The case's name in test names and messages.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

QString waitingText() {
    return QStringLiteral("La visita \"Entrega\" del 05/13/2024 08:00 no fue aceptada por el servidor: ") +
           refusal + QStringLiteral(". Sus formularios y cambios de estado esperan en el dispositivo.");
}

const Case cases[] = {
    {"FirstActionFormOpenWhenTheVisitGoes",
     Play::firstActionFormOpen,
     {"visita", "formulario 9051 Caja 12", "paso 9051 L-direct"}},
    {"LaterActionFormOpenWhenThePeriodicSyncSendsTheVisit",
     Play::laterActionFormOpen,
     {"visita", "paso 9051 L-arrive", "formulario 9051 Caja 12", "paso 9051 L-order"}},
    {"FormQueuedOfflineGoesWithTheVisitInTheSameRun",
     Play::formQueued,
     {"visita", "formulario 9051 Caja 12", "paso 9051 L-direct"}},
    {"SlowVisitUploadAtStartTakesItsFormAndStepsAlong",
     Play::slowVisitAtStart,
     {"visita", "formulario 9051 Caja 12", "paso 9051 L-direct"}},
    {"FormBeingFilledReopenedFromThePageLeftOpen",
     Play::beingFilledPageLeftOpen,
     {"visita", "formulario 9051 Caja 12", "paso 9051 L-direct"}},
    {"DayRefreshDuringTheFormKeepsTheVisit",
     Play::dayRefreshDuringTheForm,
     {"formulario 7001 Caja 12", "paso 7001 L-direct"}},
    {"RefusedVisitKeepsItsWorkAndThePendingScreenSaysWhy", Play::refusedVisit, {}, 1, 1, {waitingText()}},
    {"FailedOnlineCreationIsSentWithItsWork",
     Play::failedOnlineCreation,
     {"visita", "formulario 9051 Caja 12", "paso 9051 L-direct"}},
};

} // namespace

// The store, the stand-in and the real screens of a visit's work.
class VisitWork : public VisitScreens {
protected:
    void SetUp() override {
        VisitScreens::SetUp();
        ensurePerson();
        ShowFormOpener::install(); // the real form screen
        FormEngine::connectHooks();
        addCategory(1, QStringLiteral("Entrega"));
        PointOfSale point;
        point._id = 1001;
        point.serverId = 1001;
        point.PointOfSalesCode = QStringLiteral("PV-1001");
        point.PointOfSalesName = QStringLiteral("Tienda La Esquina");
        db->insert("pointsOfSales", point.toMap());
        addNode(1, N0, QStringLiteral("En el punto"));
        addNode(1, N1, QStringLiteral("Pedido tomado"));
        addNode(1, N2, QStringLiteral("Finalizada"));
        addLink({.type = "StartLink", .name = "Llegar", .guid = "L-arrive", .nodeGUID = N0});
        addLink({.type = "StartLink",
                 .name = "Pedido directo",
                 .guid = "L-direct",
                 .nodeGUID = N1,
                 .actionType = "form"});
        addLink({.name = "Tomar pedido",
                 .guid = "L-order",
                 .nodeAGUID = N0,
                 .nodeBGUID = N1,
                 .actionType = "form"});
        addLink({.name = "Cerrar", .guid = "L-close", .nodeAGUID = N1, .nodeBGUID = N2});
        addOrderForm(60, 61, "L-direct");
        addOrderForm(70, 71, "L-order");
    }

    void addOrderForm(qint64 formId, qint64 linkId, const QString& actionGuid) {
        addActionForm(formId, 3, QStringLiteral("Pedido"), linkId, actionGuid);
        db->execute(
            "UPDATE forms SET formXML = ? WHERE serverId = ?",
            {QStringLiteral("<form><fields><field type=\"textField\" internalName=\"nota\"><id>nota</id>"
                            "<label>Nota</label></field></fields></form>"),
             formId});
    }

    // A visit made on the device without a connection, as the creation screen leaves it.
    void storeOfflineVisit(qint64 placeholder) {
        Visit v;
        v.localId = 2;
        v.serverId = placeholder;
        v.startScheduled = QStringLiteral("05/13/2024 08:00");
        v.endScheduled = QStringLiteral("05/13/2024 09:00");
        v.categoryId = 1;
        v.description = QStringLiteral("Entrega");
        v.posId = 1001;
        v.personId = 101;
        v.isSending = 0;
        v.pendingToSend = 1;
        v.ongoing = 0;
        v.version = 0;
        v.syncStatus = 0;
        v.createdOffline = 1;
        db->insert(QStringLiteral("visits"), v.toMap());
    }

    SearchActions* openList(qint64 localId = 2) {
        const auto visit = runTask(VisitDatabaseHandler().getByLocalId(localId));
        EXPECT_TRUE(visit.has_value());
        auto* page = new SearchActions(
            visit, []() -> QCoro::Task<> { co_return; }, [] {});
        pages()->open(page);
        EXPECT_TRUE(waitUntil([&] { return page->links() && !page->isLoading(); }, 30000));
        return page;
    }
    // Taps an action and, for a form action, waits for the form screen with its fields.
    void tap(SearchActions* page, const QString& name) {
        actionDone = false;
        QObject::disconnect(doneWatch);
        doneWatch = QObject::connect(page, &SearchActions::actionDone, [this] { actionDone = true; });
        QAbstractButton* row = page->actionRow(name);
        ASSERT_NE(row, nullptr) << name.toStdString();
        row->click();
    }
    // Screens that left are deleted later: the spin deletes them, so that what they held goes.
    static void deleteClosedScreens() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    void waitActionDone(SearchActions* page) {
        ASSERT_TRUE(waitUntil(
            [&] {
                deleteClosedScreens();
                return actionDone && !page->isLoading();
            },
            60000));
    }
    ShowForm* waitForm() {
        ShowForm* screen = nullptr;
        EXPECT_TRUE(waitUntil(
            [&] {
                screen = qobject_cast<ShowForm*>(pages()->top());
                return screen && screen->showsFields();
            },
            60000));
        return screen;
    }
    void type(ShowForm* screen) {
        auto* edit = screen->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->clear();
        QTest::keyClicks(edit, typed);
        QApplication::processEvents();
    }
    QString shownText(ShowForm* screen) {
        auto* edit = screen->findChild<QLineEdit*>();
        return edit ? edit->text() : QString();
    }
    // Sends the form and waits until the action that opened it has recorded its step.
    void submit(SearchActions* page, ShowForm* screen) {
        QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
        waitActionDone(page);
    }

    void goOnline() { runTask(server->useForClient()); }

    // The program is closed and started again on the same store.
    void restart() {
        DatabaseHandler::closeForTesting();
        DatabasePreferences::resetForTesting();
        db = runTask(DatabaseHandler::database());
    }
    // The store as the previous version left it, opened by this one.
    // The store as the release before the creation marks left it.
    void upgradeFromThePreviousVersion() {
        db->exec("ALTER TABLE visits DROP COLUMN creationUnanswered");
        db->setUserVersion(7);
        restart();
    }

    // What the stand-in accepted, in order.
    QStringList received() const {
        QStringList out;
        for (const auto& value : server->requests()) {
            const QJsonObject r = value.toObject();
            if (!r.value("response").toObject().value("success").toBool())
                continue;
            const QString entity = r.value("entityName").toString();
            const QStringList f = r.value("decoded").toString().split(QStringLiteral("!~]"));
            if (entity == "addVisitV2") {
                out << QStringLiteral("visita");
            } else if (entity == "formInstanceV5") {
                const auto eventId = FormInstance::eventIdOf(f.value(10));
                out << QStringLiteral("formulario %1 %2")
                           .arg(eventId ? QString::number(*eventId) : QStringLiteral("sin-visita"),
                                f.value(10).contains(typed) ? typed : QStringLiteral("vacío"));
            } else if (entity == "changeVisitStatusStateMachineV4") {
                out << QStringLiteral("paso %1 %2").arg(f.value(0), f.value(5));
            }
        }
        return out;
    }

    bool actionDone = false;
    QMetaObject::Connection doneWatch;
};

class VisitIdMove : public VisitWork, public ::testing::WithParamInterface<Case> {};

TEST_P(VisitIdMove, TheVisitGoesOnceAndItsWorkFollowsUnderItsServerId) {
    const Case& c = GetParam();
    // A placeholder of its own per case: the program remembers the moves it has seen.
    const auto index = std::find_if(std::begin(cases), std::end(cases),
                                    [&](const Case& k) { return std::strcmp(k.name, c.name) == 0; }) -
                       std::begin(cases);
    const qint64 placeholder = -40 - qint64(index);
    SearchActions* page = nullptr;
    ShowForm* form = nullptr;

    switch (c.play) {
    case Play::firstActionFormOpen:
        goOffline();
        storeOfflineVisit(placeholder);
        page = openList();
        tap(page, "Pedido directo");
        form = waitForm();
        ASSERT_TRUE(form);
        type(form);
        goOnline();
        runTask(Visit::syncAllPendingVisits()); // as the push link does on connect
        EXPECT_EQ(page->visit()->serverId, 9051);
        submit(page, form);
        EXPECT_EQ(page->visit()->nodeName, "Pedido tomado");
        break;
    case Play::laterActionFormOpen:
        goOffline();
        storeOfflineVisit(placeholder);
        page = openList();
        tap(page, "Llegar");
        waitActionDone(page);
        tap(page, "Tomar pedido");
        form = waitForm();
        ASSERT_TRUE(form);
        type(form);
        goOnline();
        runTask(SyncManager::instance().syncIfPossible());
        submit(page, form);
        break;
    case Play::formQueued:
        goOffline();
        storeOfflineVisit(placeholder);
        page = openList();
        tap(page, "Pedido directo");
        form = waitForm();
        ASSERT_TRUE(form);
        type(form);
        submit(page, form);
        goOnline();
        runTask(SyncManager::instance().syncIfPossible());
        break;
    case Play::slowVisitAtStart: {
        goOffline();
        storeOfflineVisit(placeholder);
        page = openList();
        tap(page, "Pedido directo");
        form = waitForm();
        ASSERT_TRUE(form);
        type(form);
        submit(page, form);
        pages()->close(page);
        page = nullptr;
        goOnline();
        server->misbehave(addVisitOp, "slow", {{"delayMs", 1500}, {"times", 1}});
        // The periodic sync and the home screen's resend start together.
        Guarded::start(SyncManager::instance().syncIfPossible());
        Guarded::start(SocketCommunication::sendUnsentItemsToServer());
        EXPECT_TRUE(waitUntil([&] { return received().size() >= 3; }, 60000))
            << received().join(" | ").toStdString();
        break;
    }
    case Play::beingFilledPageLeftOpen:
        goOffline();
        storeOfflineVisit(placeholder);
        page = openList();
        tap(page, "Pedido directo");
        form = waitForm();
        ASSERT_TRUE(form);
        type(form);
        runTask(pages()->maybePop()); // left without sending
        waitActionDone(page);
        goOnline();
        runTask(Visit::syncAllPendingVisits());
        tap(page, "Pedido directo");
        form = waitForm();
        ASSERT_TRUE(form);
        EXPECT_EQ(shownText(form), typed);
        submit(page, form);
        break;
    case Play::dayRefreshDuringTheForm: {
        Visit v = addVisit(7001);
        db->execute("UPDATE visits SET localId = 2 WHERE serverId = 7001");
        page = openList();
        tap(page, "Pedido directo");
        form = waitForm();
        ASSERT_TRUE(form);
        type(form);
        // The server's day list no longer has the visit.
        server->misbehave("ListVisitsWithFillInfoV3", "reply",
                          {{"reply", QJsonObject{{"success", true}, {"details", ""}, {"objects", ""}}}});
        runTask(Visit::refresh(QDateTime(QDate(2024, 5, 13), QTime(8, 0))));
        EXPECT_TRUE(storedVisit(v.serverId.value()).has_value());
        submit(page, form);
        break;
    }
    case Play::refusedVisit:
        goOffline();
        storeOfflineVisit(placeholder);
        page = openList();
        tap(page, "Pedido directo");
        form = waitForm();
        ASSERT_TRUE(form);
        type(form);
        submit(page, form);
        goOnline();
        server->misbehave(
            addVisitOp, "reply",
            {{"reply", QJsonObject{{"success", false}, {"details", refusal}, {"objects", ""}}}});
        runTask(Visit::syncAllPendingVisits());
        runTask(FormInstance::sendPendingItemsToServer());
        runTask(VisitChangeStatus::sendPendingToServer());
        EXPECT_EQ(count("SELECT COUNT(*) FROM visits WHERE serverId = ? AND syncStatus = 0", {placeholder}),
                  1);
        break;
    case Play::failedOnlineCreation: {
        // As the creation screen of the previous version left it: the server refused the visit it
        // sent at once, and the row kept its localId as its id.
        storeOfflineVisit(2);
        db->execute("UPDATE visits SET syncStatus = 2, createdOffline = 0 WHERE localId = 2");
        upgradeFromThePreviousVersion();
        page = openList();
        tap(page, "Pedido directo");
        form = waitForm();
        ASSERT_TRUE(form);
        type(form);
        submit(page, form); // online: the form and its step wait for the visit
        EXPECT_TRUE(received().isEmpty()) << received().join(" | ").toStdString();
        runTask(SyncManager::instance().syncIfPossible());
        break;
    }
    }

    // Uploads started on the way (a form's status changes) may still be under way: the local copy
    // of a step goes once the server has answered.
    waitUntil(
        [&] {
            return received() == c.received &&
                   count("SELECT COUNT(*) FROM visitChangeStatus") == c.stepsLeft &&
                   count("SELECT COUNT(*) FROM formInstances") == c.formsLeft;
        },
        30000);
    EXPECT_EQ(received().join(" | ").toStdString(), c.received.join(" | ").toStdString());
    EXPECT_EQ(count("SELECT COUNT(*) FROM formInstances"), c.formsLeft);
    EXPECT_EQ(count("SELECT COUNT(*) FROM visitChangeStatus"), c.stepsLeft);
    if (c.received.contains("visita")) {
        // One row for the visit, under the server's id, while its page is open.
        EXPECT_EQ(count("SELECT COUNT(*) FROM visits WHERE serverId < 0 OR serverId = 2"), 0);
        if (page)
            EXPECT_EQ(count("SELECT COUNT(*) FROM visits WHERE serverId = 9051"), 1);
    }

    PendingItemsToSend pending;
    ASSERT_TRUE(waitUntil([&] {
        return pending.count("forms") == c.formsLeft && pending.count("visitStatus") == c.stepsLeft &&
               pending.waitingVisitTexts() == c.waitingTexts;
    })) << pending.waitingVisitTexts().join(" | ").toStdString();

    if (page) {
        // Once nothing refers to the uploaded visit, its row goes as the store's rules say.
        pages()->close(page);
        if (c.formsLeft == 0)
            EXPECT_TRUE(waitUntil([&] {
                deleteClosedScreens();
                return count("SELECT COUNT(*) FROM visits") == 0;
            }));
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, VisitIdMove, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Identities: a visit made on the device after another one went up, and an independent survey,
// each carry their own visit (or none) to the server.

namespace {

enum class Then {
    secondVisit, // a second visit made offline, its order taken and sent
    survey,      // an independent survey filled and sent
};

struct IdentityCase {
    const char* name;
    bool stepOnFirst;         // the first visit took a step offline, so its row stays after its upload
    bool restartBeforeUpload; // the program was closed with the first visit still waiting
    Then then;
    QStringList received;
    QList<qint64> visitsLeft; // server ids of the visit rows on the device afterwards
};

void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.name;
}

const IdentityCase identityCases[] = {
    {"SecondVisitAfterTheFirstWentUpWithNothing",
     false,
     false,
     Then::secondVisit,
     {"visita", "visita", "formulario 9052 Caja 12", "paso 9052 L-direct"},
     {9052}},
    {"SecondVisitAfterTheFirstWentUpWithAStep",
     true,
     false,
     Then::secondVisit,
     {"visita", "paso 9051 L-arrive", "visita", "formulario 9052 Caja 12", "paso 9052 L-direct"},
     {9051, 9052}},
    {"SurveyAfterAnOfflineVisitWentUp",
     true,
     false,
     Then::survey,
     {"visita", "paso 9051 L-arrive", "formulario sin-visita Caja 12"},
     {9051}},
    {"SecondVisitAfterARestart",
     true,
     true,
     Then::secondVisit,
     {"visita", "paso 9051 L-arrive", "visita", "formulario 9052 Caja 12", "paso 9052 L-direct"},
     {9051, 9052}},
    {"SurveyAfterARestart",
     true,
     true,
     Then::survey,
     {"visita", "paso 9051 L-arrive", "formulario sin-visita Caja 12"},
     {9051}},
};

} // namespace

class VisitIdentity : public VisitWork, public ::testing::WithParamInterface<IdentityCase> {
protected:
    // A visit made without a connection, as the agenda and the creation screen store it.
    qint64 createOfflineVisit() {
        goOffline();
        Visit v;
        v.startScheduled = QStringLiteral("05/13/2024 08:00");
        v.endScheduled = QStringLiteral("05/13/2024 09:00");
        v.personId = 101;
        v.version = 0;
        const qint64 localId = runTask(VisitDatabaseHandler().addWithOfflineSupport(v));
        EXPECT_GE(localId, 0);
        v.categoryId = 1;
        v.posId = 1001;
        v.description = QStringLiteral("Entrega");
        v.isSending = 0;
        v.ongoing = 0;
        EXPECT_TRUE(runTask(VisitDatabaseHandler::overwriteByLocalId(localId, v)));
        return localId;
    }
    void addSurvey() {
        addActionForm(80, 2, QStringLiteral("Encuesta"), 81, QString());
        db->execute(
            "UPDATE forms SET formXML = ? WHERE serverId = 80",
            {QStringLiteral("<form><fields><field type=\"textField\" internalName=\"nota\"><id>nota</id>"
                            "<label>Nota</label></field></fields></form>")});
    }
    QList<qint64> visitIds() {
        QList<qint64> ids;
        for (const auto& row : db->query("SELECT serverId FROM visits ORDER BY serverId"))
            ids << row.at(0).toLongLong();
        return ids;
    }
};

TEST_P(VisitIdentity, EachFormAndStepReachesTheServerWithItsOwnVisit) {
    const IdentityCase& c = GetParam();
    const qint64 first = createOfflineVisit();
    if (c.stepOnFirst) {
        SearchActions* page = openList(first);
        tap(page, "Llegar");
        waitActionDone(page);
        pages()->close(page);
        deleteClosedScreens();
    }
    if (c.restartBeforeUpload)
        restart();
    goOnline();
    runTask(SyncManager::instance().syncIfPossible());
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM visitChangeStatus") == 0; }));

    SearchActions* page = nullptr;
    if (c.then == Then::secondVisit) {
        const qint64 second = createOfflineVisit();
        EXPECT_NE(second, first);
        page = openList(second);
        EXPECT_LT(page->visit()->serverId.value_or(0), 0) << "the new visit has no server id yet";
        tap(page, "Pedido directo");
        ShowForm* form = waitForm();
        ASSERT_TRUE(form);
        type(form);
        submit(page, form);
        goOnline();
        runTask(SyncManager::instance().syncIfPossible());
    } else {
        addSurvey();
        FormDatabaseHandler forms;
        std::optional<Form> survey = runTask(forms.getByOriginalFormId(80));
        ASSERT_TRUE(survey);
        survey->formLinkId = 81;
        auto* list = new IndependentForms;
        pages()->open(list);
        Guarded::start(list->showForm(*survey));
        ShowForm* form = waitForm();
        ASSERT_TRUE(form);
        type(form);
        QTest::mouseClick(form->sendButton(), Qt::LeftButton);
    }

    waitUntil(
        [&] {
            return received() == c.received && count("SELECT COUNT(*) FROM formInstances") == 0 &&
                   count("SELECT COUNT(*) FROM visitChangeStatus") == 0;
        },
        30000);
    EXPECT_EQ(received().join(" | ").toStdString(), c.received.join(" | ").toStdString());
    EXPECT_EQ(count("SELECT COUNT(*) FROM formInstances"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM visitChangeStatus"), 0);
    EXPECT_EQ(visitIds(), c.visitsLeft);
    if (page) {
        EXPECT_EQ(page->visit()->serverId, 9052);
        EXPECT_EQ(page->visit()->nodeName, "Pedido tomado");
    }
}

INSTANTIATE_TEST_SUITE_P(AfterAVisitWentUp, VisitIdentity, ::testing::ValuesIn(identityCases),
                         [](const ::testing::TestParamInfo<IdentityCase>& info) {
                             return std::string(info.param.name);
                         });

// A visit the server refused is named on the pending screen, and counted, with nothing waiting on it.
TEST_F(VisitWork, PendingScreenNamesARefusedVisitWithNothingOnIt) {
    goOffline();
    storeOfflineVisit(-2);
    goOnline();
    server->misbehave(addVisitOp, "reply",
                      {{"reply", QJsonObject{{"success", false}, {"details", refusal}, {"objects", ""}}}});
    runTask(Visit::syncAllPendingVisits());

    PendingItemsToSend pending;
    const QStringList expected{QStringLiteral("La visita \"Entrega\" del 05/13/2024 08:00 no fue aceptada "
                                              "por el servidor: ") +
                               refusal + QLatin1Char('.')};
    EXPECT_TRUE(waitUntil([&] {
        return pending.count("visits") == 1 && pending.waitingVisitTexts() == expected;
    })) << pending.count("visits")
        << " " << pending.waitingVisitTexts().join(" | ").toStdString();
}

// While the upload of a visit waits for its answer, the server already lists it: a day refresh
// then never leaves the day with two copies of it.
TEST_F(VisitWork, DayRefreshDuringTheUploadShowsTheVisitOnce) {
    goOffline();
    storeOfflineVisit(-2);
    goOnline();
    server->misbehave(addVisitOp, "slow", {{"delayMs", 1500}, {"times", 1}});
    server->misbehave(
        "ListVisitsWithFillInfoV3", "reply",
        {{"reply",
          QJsonObject{{"success", true},
                      {"details", ""},
                      {"objects", "9051!~]05/13/2024 08:00!~]05/13/2024 09:00!~]1!~]Entrega!~]1001!~]!~]!~]"
                                  "!~]!~]!~]0!~]!~]1!~]"}}}});
    bool uploaded = false;
    Guarded::start([](bool* done) -> QCoro::Task<> {
        co_await Visit::syncAllPendingVisits();
        *done = true;
    }(&uploaded));
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM visits WHERE syncStatus = 1") == 1; }));

    // What the agenda's day list holds, looked at all along.
    qint64 mostShown = 0;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        mostShown = std::max(mostShown, count("SELECT COUNT(*) FROM visits WHERE startScheduled LIKE "
                                              "'05/13/2024%' AND IFNULL(isSending, 0) = 0"));
    });
    look.start(1);
    runTask(Visit::refresh(QDateTime(QDate(2024, 5, 13), QTime(8, 0))));
    ASSERT_TRUE(waitUntil([&] { return uploaded; }, 30000));
    runTask(Visit::refresh(QDateTime(QDate(2024, 5, 13), QTime(8, 0))));
    look.stop();
    EXPECT_EQ(mostShown, 1);
}

// ---------------------------------------------------------------------------------------------
// Visits created online through the new-activity screen: whatever numbers the device and the
// server have given before, the visit's form and step go under the id the server answered for it,
// and the device keeps no row under a number the server did not give.

namespace {

struct OnlineCase {
    const char* name;
    qint64 anchorLocalId;       // a stored visit of another day holds this localId (0: none)
    qint64 standinNextId;       // the stand-in's next visit id (0: its own, 9051)
    QList<qint64> listedBefore; // the day list's visits, stored before the screen opens
    qint64 expectedLocalId;     // the screen's row (0: whatever the store gives)
    bool refusedFirst;          // the server refuses the first save; the day list then names a
                                // server visit with the row's localId as its number
    qint64 answered;            // the id the server gives the visit
    QList<qint64> left;         // the visit ids on the device at the end (-1: the row's localId)
};

void PrintTo(const OnlineCase& c, std::ostream* os) {
    *os << c.name;
}

const OnlineCase onlineCases[] = {
    // The day's server visits go up to 510803, and one of them has the number the screen's row
    // takes as its localId.
    {"LargeServerIdsAndALocalIdThatIsAServerVisitsId",
     99999,
     0,
     {100002, 510803},
     100002,
     false,
     9051,
     {7001, 9051, 100002, 510803}},
    // A device that has given 1500 local ids in its life.
    {"LocalIdsPastAThousand", 1500, 0, {}, 1501, false, 9051, {7001, 9051}},
    // The server's next id is the device's next localId: the same number, still the server's.
    {"ServerNextIdEqualsTheNextLocalId", 1500, 1501, {}, 1501, false, 1501, {1501, 7001}},
    // A refused visit, then a day list naming a server visit of the row's number.
    {"RefusedThenADayListNamesAServerVisitOfTheSameNumber", 0, 0, {}, 0, true, 9051, {-1, 9051}},
};

QStringList dayRecord(qint64 id, const QString& description,
                      const QString& start = QStringLiteral("05/13/2024 10:00 AM"),
                      const QString& end = QStringLiteral("05/13/2024 10:30 AM")) {
    return {QString::number(id),
            start,
            end,
            QStringLiteral("1"),
            description,
            QStringLiteral("1001"),
            QString(),
            QString(),
            QString(),
            QString(),
            QString(),
            QStringLiteral("1"),
            QString(),
            QStringLiteral("1")};
}

} // namespace

// The new-activity screen on the agenda's day, and what the stand-in made of its uploads.
class CreationScreens : public VisitWork {
protected:
    void SetUp() override {
        VisitWork::SetUp();
        User::canAddPastExtraroute = 1;
        AgendaMessages::observer = [this](const QString& t) { messages << t; };
    }
    void TearDown() override {
        AgendaMessages::observer = {};
        User::canAddPastExtraroute.reset();
        VisitWork::TearDown();
    }
    static QDateTime day() { return QDateTime(QDate(2024, 5, 13), QTime(8, 0)); }
    void refreshDay() { runTask(Visit::refresh(day())); }

    // The agenda's add button: the placeholder row, then the screen on it with its fields filled.
    AddVisitActivity* openCreation() {
        const qint64 localId = runTask(AddVisitActivity::storePlaceholder(day()));
        EXPECT_GE(localId, 0);
        auto* screen = new AddVisitActivity(localId, [] {});
        pages()->open(screen);
        auto* tab = qobject_cast<AddIndividualVisitActivity*>(screen->currentTabWidget());
        EXPECT_NE(tab, nullptr);
        EXPECT_TRUE(waitUntil([&] { return tab && tab->setupsFinished() >= 1; }));
        if (!tab)
            return screen;
        const auto set = [](const std::shared_ptr<BaseField>& field, const QString& value) {
            runTask(field->setProperty(QStringLiteral("value"), value));
        };
        set(tab->categoryField, QStringLiteral("1"));
        set(tab->personField, QStringLiteral("101"));
        set(tab->pointOfSaleField, QStringLiteral("1001"));
        set(tab->startField, QStringLiteral("13/05/2024 08:00"));
        set(tab->endField, QStringLiteral("13/05/2024 09:00"));
        set(tab->descriptionField, QStringLiteral("Entrega"));
        return screen;
    }
    QList<qint64> visitIds() {
        QList<qint64> ids;
        for (const auto& row : db->query("SELECT serverId FROM visits ORDER BY serverId"))
            ids << row.at(0).toLongLong();
        return ids;
    }
    // What the stand-in made from the uploads: each visit's id and description.
    QStringList made() const {
        QStringList out;
        for (const auto& v : server->control(QStringLiteral("visits")).toObject().value("created").toArray())
            out << v.toObject().value("serverId").toString() + QLatin1Char(' ') +
                       v.toObject().value("description").toString();
        return out;
    }
    QStringList messages;
};

class OnlineCreatedVisit : public CreationScreens, public ::testing::WithParamInterface<OnlineCase> {};

TEST_P(OnlineCreatedVisit, ItsFormAndStepGoUnderTheIdTheServerAnswered) {
    const OnlineCase& c = GetParam();
    if (c.anchorLocalId) {
        addVisit(7001, {}, {}, 1001, QStringLiteral("05/12/2024 08:00"));
        db->execute("UPDATE visits SET localId = ? WHERE serverId = 7001", {c.anchorLocalId});
    }
    if (c.standinNextId)
        server->control(QStringLiteral("visits/nextId"), QJsonObject{{"nextId", c.standinNextId}});
    QList<QStringList> records;
    for (qint64 id : c.listedBefore)
        records << dayRecord(id, QStringLiteral("Visita de pedido"));
    server->setFixtureRecords(QStringLiteral("visits-05-13-2024"), records);
    refreshDay(); // the agenda's day, as the seller sees it before adding the visit

    QPointer<AddVisitActivity> screen = openCreation();
    ASSERT_TRUE(screen);
    const qint64 localId = screen->localId();
    if (c.expectedLocalId)
        ASSERT_EQ(localId, c.expectedLocalId);

    if (c.refusedFirst) {
        server->misbehave(addVisitOp, "reply",
                          {{"reply", QJsonObject{{"success", false}, {"details", refusal}, {"objects", ""}}},
                           {"times", 1}});
        EXPECT_FALSE(runTask(screen->addVisit()));
        EXPECT_TRUE(
            messages.contains(QStringLiteral("Ocurrió un error al crear la extraruta. \n") + refusal));
        // The next day list names a server visit whose number is the row's localId.
        records << dayRecord(localId, QStringLiteral("Visita del servidor"));
        server->setFixtureRecords(QStringLiteral("visits-05-13-2024"), records);
        refreshDay();
        const auto mine = runTask(VisitDatabaseHandler().getByLocalId(localId));
        ASSERT_TRUE(mine.has_value()) << "the seller's visit is gone";
        EXPECT_EQ(mine->description.value_or(QString()), "Entrega");
        EXPECT_EQ(mine->pendingToSend.value_or(0), 1);
        EXPECT_LT(mine->serverId.value_or(0), 0) << "a refused visit has no server id";
        EXPECT_TRUE(storedVisit(localId).has_value()) << "the server's visit is stored beside it";
    }
    EXPECT_TRUE(runTask(screen->addVisit()));
    EXPECT_TRUE(messages.contains(QStringLiteral("La actividad fue creada.")));
    EXPECT_TRUE(waitUntil([&] {
        deleteClosedScreens();
        return !screen;
    }));
    EXPECT_EQ(made(), QStringList{QString::number(c.answered) + QStringLiteral(" Entrega")});

    // The agenda's refresh after the save; then the seller works on the visit.
    refreshDay();
    const auto rows =
        db->query("SELECT localId FROM visits WHERE serverId = ? AND description = 'Entrega'", {c.answered});
    ASSERT_EQ(rows.size(), 1) << visitIds().size();
    SearchActions* page = openList(rows.first().at(0).toLongLong());
    tap(page, "Pedido directo");
    ShowForm* form = waitForm();
    ASSERT_TRUE(form);
    type(form);
    submit(page, form);
    runTask(SyncManager::instance().syncIfPossible()); // the next periodic sync

    const QString id = QString::number(c.answered);
    const QStringList expected{QStringLiteral("visita"),
                               QStringLiteral("formulario ") + id + QStringLiteral(" Caja 12"),
                               QStringLiteral("paso ") + id + QStringLiteral(" L-direct")};
    waitUntil([&] { return received() == expected && count("SELECT COUNT(*) FROM visitChangeStatus") == 0; });
    EXPECT_EQ(received().join(" | ").toStdString(), expected.join(" | ").toStdString());
    EXPECT_EQ(made().size(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM formInstances"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM visitChangeStatus"), 0);
    QList<qint64> left;
    for (qint64 v : c.left)
        left << (v == -1 ? localId : v);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(visitIds(), left);
    EXPECT_EQ(count("SELECT COUNT(*) FROM visits WHERE pendingToSend = 1"), 0);
    pages()->close(page);
    deleteClosedScreens();
}

INSTANTIATE_TEST_SUITE_P(Numbers, OnlineCreatedVisit, ::testing::ValuesIn(onlineCases),
                         [](const ::testing::TestParamInfo<OnlineCase>& info) {
                             return std::string(info.param.name);
                         });

// A connect whose visit upload gets no answer within the client's limit: no other path of that
// run sends the visit again, so the server, which answers late, makes it once.
TEST_F(VisitWork, AVisitUploadAnsweredAfterTheTimeLimitIsNotSentAgainInTheSameRun) {
    goOffline();
    storeOfflineVisit(VisitDatabaseHandler::placeholderOf(2));
    goOnline();
    struct Limits {
        ~Limits() { WebServiceHelper::timeLimits() = {}; }
    } restore;
    WebServiceHelper::timeLimits().operationMs = 300;
    server->misbehave(addVisitOp, "slow", {{"delayMs", 1500}, {"times", 1}});
    runTask(SocketCommunication::sendUnsentItemsToServer()); // as the push link does on connect
    // The stand-in answers the first upload after its delay: by then a second one would be in.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonArray uploads = server->requests(addVisitOp);
            return !uploads.isEmpty() && uploads.first().toObject().contains("response");
        },
        30000));
    EXPECT_EQ(server->requests(addVisitOp).size(), 1);
    EXPECT_EQ(server->control(QStringLiteral("visits")).toObject().value("created").toArray().size(), 1);
    // The visit stays due for the next connect or resend.
    EXPECT_EQ(count("SELECT COUNT(*) FROM visits WHERE localId = 2 AND syncStatus = 0 AND pendingToSend = 1"),
              1);
}

// The server's refusal is kept with the visit: a program started again on the same store names it.
TEST_F(VisitWork, ARefusedVisitWithNoWorkIsListedOnThePendingScreenAfterARestart) {
    const QStringList expected{QStringLiteral("La visita \"Entrega\" del 05/13/2024 08:00 no fue aceptada "
                                              "por el servidor: ") +
                               refusal + QLatin1Char('.')};
    if (qEnvironmentVariableIsSet("PELMO_REFUSAL_RESTART_CHILD")) {
        // The program started again: the store of the run that was refused.
        DatabaseHandler::closeForTesting();
        DatabasePreferences::resetForTesting();
        qputenv("XDG_DATA_HOME", qgetenv("PELMO_REFUSAL_RESTART_DATA"));
        db = runTask(DatabaseHandler::database());
        goOffline();
        PendingItemsToSend pending;
        EXPECT_TRUE(waitUntil([&] {
            return pending.count("visits") == 1 && pending.waitingVisitTexts() == expected;
        })) << pending.count("visits")
            << " " << pending.waitingVisitTexts().join(" | ").toStdString();
        return;
    }
    goOffline();
    storeOfflineVisit(VisitDatabaseHandler::placeholderOf(2));
    goOnline();
    server->misbehave(addVisitOp, "reply",
                      {{"reply", QJsonObject{{"success", false}, {"details", refusal}, {"objects", ""}}}});
    runTask(Visit::syncAllPendingVisits());
    ASSERT_EQ(count("SELECT COUNT(*) FROM visits WHERE localId = 2 AND pendingToSend = 1"), 1);
    goOffline(); // the next program finds no server
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    DatabaseHandler::closeForTesting();
    DatabasePreferences::resetForTesting();
    qputenv("PELMO_REFUSAL_RESTART_DATA", data);
    const ChildRun run = runChildTest(
        "PELMO_REFUSAL_RESTART_CHILD",
        QStringLiteral("VisitWork.ARefusedVisitWithNoWorkIsListedOnThePendingScreenAfterARestart"));
    qunsetenv("PELMO_REFUSAL_RESTART_DATA");
    db = runTask(DatabaseHandler::database());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.code, 0) << run.errors.toStdString();
}

// ---------------------------------------------------------------------------------------------
// A creation that got no reply: the server may have made the visit. No path of the run sends it
// again; a day list or a push that names the visit the server made gives the device's visit its
// id; only a visit the server never named goes again, at the next connect.

namespace {

enum class Sent {
    bySaving,         // saved on the new-activity screen
    atConnectOffline, // made offline, sent by the push link's connect
};
enum class Outcome {
    madeAnsweredLate, // the server made the visit and answered after the client's limit
    lostOnTheWay,     // the connection broke before the server: nothing was made
};
enum class Named {
    byDayList,
    byPush,
};

struct UnansweredCase {
    const char* name;
    Sent sent;
    Outcome outcome;
    Named named;
    int addVisitRequests; // "addVisitV2" requests the stand-in received in all
};

void PrintTo(const UnansweredCase& c, std::ostream* os) {
    *os << c.name;
}

const UnansweredCase unansweredCases[] = {
    {"TimedOutSaveThenASecondTapThenADayList", Sent::bySaving, Outcome::madeAnsweredLate, Named::byDayList,
     1},
    {"TimedOutSaveThenAPush", Sent::bySaving, Outcome::madeAnsweredLate, Named::byPush, 1},
    {"OfflineVisitWhoseUploadHungAtAConnect", Sent::atConnectOffline, Outcome::madeAnsweredLate,
     Named::byDayList, 1},
    {"SaveLostOnTheWayGoesAgainAtTheNextConnect", Sent::bySaving, Outcome::lostOnTheWay, Named::byDayList, 2},
};

const QString keptText =
    QStringLiteral("La actividad fue creada sin conexión. Se sincronizará cuando haya conexión.");

// A visit of the day as the push link carries it.
QString pushedVisit(qint64 id, const QString& start, const QString& end, const QString& description,
                    int version) {
    return QStringList{QStringLiteral("CREATE_OR_UPDATE_ACTIVITY_EXTENDED_V3"),
                       QString::number(id),
                       start,
                       end,
                       QStringLiteral("1"),
                       description,
                       QStringLiteral("1001"),
                       QString(),
                       QString(),
                       QString(),
                       QString(),
                       QString(),
                       QString::number(version),
                       QStringLiteral("101")}
               .join(QStringLiteral("!~]")) +
           QStringLiteral("!~]");
}

} // namespace

class UnansweredCreation : public CreationScreens, public ::testing::WithParamInterface<UnansweredCase> {
protected:
    void TearDown() override {
        WebServiceHelper::timeLimits() = {};
        CreationScreens::TearDown();
    }
    qint64 localIdOf(qint64 serverId) {
        const auto rows = db->query("SELECT localId FROM visits WHERE serverId = ?", {serverId});
        return rows.isEmpty() ? -1 : rows.first().at(0).toLongLong();
    }
};

TEST_P(UnansweredCreation, TheServerMakesTheVisitOnceAndItsWorkGoesUnderIt) {
    const UnansweredCase& c = GetParam();
    // The day holds a server visit like the seller's in all but its description: never taken.
    server->setFixtureRecords(QStringLiteral("visits-05-13-2024"),
                              {{"7001", "05/13/2024 08:00 AM", "05/13/2024 09:00 AM", "1", "Entrega urgente",
                                "1001", "", "", "", "", "", "1", "", "1"}});
    WebServiceHelper::timeLimits().operationMs = 400;
    const auto sendFails = [&] {
        if (c.outcome == Outcome::madeAnsweredLate)
            server->control(QStringLiteral("visits/answerLate"), QJsonObject{{"delayMs", 2500}});
        else
            server->misbehave(addVisitOp, "close", {{"times", 1}});
    };

    qint64 localId = 2;
    if (c.sent == Sent::bySaving) {
        QPointer<AddVisitActivity> screen = openCreation();
        ASSERT_TRUE(screen);
        localId = screen->localId();
        sendFails();
        QTest::mouseClick(screen->findChild<QToolButton*>(QStringLiteral("newActivityUpload")),
                          Qt::LeftButton);
        // The visit is kept as one saved offline is, and the screen closes.
        EXPECT_TRUE(waitUntil([&] {
            deleteClosedScreens();
            return !screen;
        }));
        EXPECT_TRUE(messages.contains(keptText)) << messages.join(" | ").toStdString();
        // A second tap (the screen's own save) sends nothing while the creation is unanswered.
        const auto row = runTask(VisitDatabaseHandler().getByLocalId(localId));
        ASSERT_TRUE(row);
        const auto again = runTask(Visit::uploadNewVisit(*row));
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->success || again->replied);
    } else {
        goOffline();
        storeOfflineVisit(VisitDatabaseHandler::placeholderOf(localId));
        goOnline();
        sendFails();
        runTask(SocketCommunication::sendUnsentItemsToServer()); // as the push link does on connect
    }
    WebServiceHelper::timeLimits() = {};
    // Every other path of the same run leaves it alone.
    runTask(Visit::syncAllPendingVisits());
    runTask(Visit::sendPendingAddVisitsToServer());
    EXPECT_EQ(server->requests(addVisitOp).size(), 1);

    if (c.named == Named::byDayList) {
        refreshDay();
    } else {
        runTask(SocketCommunication::processMsg(pushedVisit(9051, QStringLiteral("05/13/2024 08:00 AM"),
                                                            QStringLiteral("05/13/2024 09:00 AM"),
                                                            QStringLiteral("Entrega"), 1),
                                                31));
    }
    if (c.outcome == Outcome::madeAnsweredLate) {
        // The seller's row holds the server's visit: one row, under its id.
        EXPECT_TRUE(waitUntil([&] { return localIdOf(9051) == localId; })) << visitIds().size();
        EXPECT_EQ(count("SELECT COUNT(*) FROM visits WHERE description = 'Entrega'"), 1);
    } else {
        EXPECT_LT(runTask(VisitDatabaseHandler().getByLocalId(localId))->serverId.value_or(0), 0);
    }
    if (c.named == Named::byDayList) {
        EXPECT_TRUE(storedVisit(7001).has_value()) << "the look-alike is a visit of its own";
        EXPECT_NE(localIdOf(7001), localId);
    }

    // The seller works on the visit, then the next connect.
    SearchActions* page = openList(localId);
    tap(page, "Pedido directo");
    ShowForm* form = waitForm();
    ASSERT_TRUE(form);
    type(form);
    submit(page, form);
    runTask(SocketCommunication::sendUnsentItemsToServer());

    const QStringList expected{QStringLiteral("visita"), QStringLiteral("formulario 9051 Caja 12"),
                               QStringLiteral("paso 9051 L-direct")};
    waitUntil(
        [&] {
            return received() == expected && count("SELECT COUNT(*) FROM visitChangeStatus") == 0 &&
                   count("SELECT COUNT(*) FROM formInstances") == 0;
        },
        30000);
    EXPECT_EQ(received().join(" | ").toStdString(), expected.join(" | ").toStdString());
    EXPECT_EQ(made(), QStringList{QStringLiteral("9051 Entrega")});
    EXPECT_EQ(server->requests(addVisitOp).size(), c.addVisitRequests);
    EXPECT_EQ(page->visit()->serverId, 9051);
    EXPECT_EQ(count("SELECT COUNT(*) FROM visits WHERE serverId < 0 OR pendingToSend = 1"), 0);
    pages()->close(page);
    deleteClosedScreens();
}

INSTANTIATE_TEST_SUITE_P(NoReply, UnansweredCreation, ::testing::ValuesIn(unansweredCases),
                         [](const ::testing::TestParamInfo<UnansweredCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// A save that got no reply, then whatever sends the visit again: the server's day is read first,
// and the visit goes again only when no visit there is its own. A visit of the server's that the
// device knew before, or one of two that could both be it, or one at another second or half of the
// day, is never taken for it.

namespace {

enum class Resend {
    agendaSync,       // the agenda's "Sincronizar"
    pushConnect,      // the push link's next connect
    pendingScreen,    // the pending screen's entry for visits
    killedAndStarted, // the program killed and started again, then its periodic sync
    refused,          // the resend is refused, then the agenda's sync
    answered500,      // the resend is answered 500, then the agenda's sync
};

enum class ServerDay {
    sellersOnly,         // the day holds the visit the server made of the save
    likeItKnownBefore,   // and one like it that the agenda showed before the save
    likeItUnknown,       // and one like it that the device never saw
    lookAlikeAtSeconds,  // nothing was made of the save; one like it at 08:00:30
    lookAlikeInTheNight, // nothing was made of the save; one like it at 08:00 PM
};

struct ResendCase {
    const char* name;
    Resend resend;
    ServerDay day;
    QStringList made; // the visits the stand-in made, "<id> <description>"
    int requests;     // "addVisitV2" requests the stand-in received
    qint64 workUnder; // the id every step and form went under
    bool told;        // the seller heard that the visit went again as its own
};

void PrintTo(const ResendCase& c, std::ostream* os) {
    *os << c.name;
}

const ResendCase resendCases[] = {
    {"ThenTheAgendasSync", Resend::agendaSync, ServerDay::sellersOnly, {"9051 Entrega"}, 1, 9051, false},
    {"ThenTheNextPushConnect", Resend::pushConnect, ServerDay::sellersOnly, {"9051 Entrega"}, 1, 9051, false},
    {"ThenThePendingScreen", Resend::pendingScreen, ServerDay::sellersOnly, {"9051 Entrega"}, 1, 9051, false},
    {"ThenKilledAndStartedAgain",
     Resend::killedAndStarted,
     ServerDay::sellersOnly,
     {"9051 Entrega"},
     1,
     9051,
     false},
    // The server makes the first one late: the resend goes, and its refusal or error says nothing of it.
    {"ThenAResendRefused", Resend::refused, ServerDay::sellersOnly, {"9051 Entrega"}, 2, 9051, false},
    {"ThenAResendAnswered500", Resend::answered500, ServerDay::sellersOnly, {"9051 Entrega"}, 2, 9051, false},
    {"AVisitLikeItKnownBeforeIsNotTaken",
     Resend::agendaSync,
     ServerDay::likeItKnownBefore,
     {"9051 Entrega"},
     1,
     9051,
     false},
    {"TwoUnknownLikeItNeitherIsTaken",
     Resend::agendaSync,
     ServerDay::likeItUnknown,
     {"9051 Entrega", "9052 Entrega"},
     2,
     9052,
     true},
    {"ALookAlikeAtOtherSecondsIsNotTaken",
     Resend::agendaSync,
     ServerDay::lookAlikeAtSeconds,
     {"9051 Entrega"},
     2,
     9051,
     false},
    {"ALookAlikeInThePMIsNotTaken",
     Resend::agendaSync,
     ServerDay::lookAlikeInTheNight,
     {"9051 Entrega"},
     2,
     9051,
     false},
};

QStringList serverVisitLike(qint64 id, const QString& start, const QString& end) {
    return dayRecord(id, QStringLiteral("Entrega"), start, end);
}

} // namespace

class ResendAfterNoReply : public CreationScreens, public ::testing::WithParamInterface<ResendCase> {
protected:
    void TearDown() override {
        WebServiceHelper::timeLimits() = {};
        CreationScreens::TearDown();
    }
    // The agenda on the visit's day, and its "Sincronizar"; then how many visits like the seller's
    // it lists.
    int syncFromTheAgenda() {
        QPointer<Agenda> agenda = new Agenda;
        pages()->open(agenda);
        agenda->pickDay(day().date());
        EXPECT_TRUE(waitUntil([&] { return agenda && agenda->loadsFinished() >= 1; }));
        messages.clear();
        const int loaded = agenda->loadsFinished();
        runTask(agenda->onMenu(QStringLiteral("sync")));
        EXPECT_TRUE(messages.contains(QStringLiteral("Sincronización completada")))
            << messages.join(" | ").toStdString();
        const auto shown = [&] {
            int n = 0;
            for (const Visit& v : agenda->visitList().value_or(QList<Visit>{}))
                n += v.description == QStringLiteral("Entrega") && v.posId == 1001 ? 1 : 0;
            return n;
        };
        // The day as the agenda lists it again after the sync, then "Actualizar": a visit sent with
        // nothing on it left the device, and comes back with the server's list of its day.
        EXPECT_TRUE(waitUntil([&] { return agenda && agenda->loadsFinished() > loaded; }, 30000));
        const int synced = agenda ? agenda->loadsFinished() : 0;
        if (agenda)
            runTask(agenda->onMenu(QStringLiteral("refresh")));
        EXPECT_TRUE(waitUntil([&] { return agenda && agenda->loadsFinished() > synced; }, 30000));
        const int rows = agenda ? shown() : -1;
        pages()->close(agenda);
        deleteClosedScreens();
        return rows;
    }
};

TEST_P(ResendAfterNoReply, TheVisitIsMadeOnceAndAllItsWorkGoesUnderIt) {
    const ResendCase& c = GetParam();
    const QString am8 = QStringLiteral("05/13/2024 08:00 AM");
    const QString am9 = QStringLiteral("05/13/2024 09:00 AM");
    QList<QStringList> day;
    if (c.day == ServerDay::likeItKnownBefore || c.day == ServerDay::likeItUnknown)
        day << serverVisitLike(700001, am8, am9);
    if (c.day == ServerDay::lookAlikeAtSeconds)
        day << serverVisitLike(700001, QStringLiteral("05/13/2024 08:00:30 AM"), am9);
    if (c.day == ServerDay::lookAlikeInTheNight)
        day << serverVisitLike(700001, QStringLiteral("05/13/2024 08:00 PM"),
                               QStringLiteral("05/13/2024 09:00 PM"));
    server->setFixtureRecords(QStringLiteral("visits-05-13-2024"), day);
    if (c.day == ServerDay::likeItKnownBefore)
        refreshDay(); // the agenda showed it before the save

    // The save: the server makes the visit and answers after the client's limit, or never gets it.
    WebServiceHelper::timeLimits().operationMs = 400;
    const bool nothingMade =
        c.day == ServerDay::lookAlikeAtSeconds || c.day == ServerDay::lookAlikeInTheNight;
    const bool madeLate = c.resend == Resend::refused || c.resend == Resend::answered500;
    if (nothingMade)
        server->misbehave(addVisitOp, "close", {{"times", 1}});
    else
        server->control(QStringLiteral("visits/answerLate"),
                        QJsonObject{{"delayMs", madeLate ? 4000 : 2500}, {"makeLate", madeLate}});
    QPointer<AddVisitActivity> screen = openCreation();
    ASSERT_TRUE(screen);
    const qint64 localId = screen->localId();
    QTest::mouseClick(screen->findChild<QToolButton*>(QStringLiteral("newActivityUpload")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        deleteClosedScreens();
        return !screen;
    }));
    EXPECT_TRUE(messages.contains(keptText)) << messages.join(" | ").toStdString();
    WebServiceHelper::timeLimits() = {};

    // What sends it again.
    switch (c.resend) {
    case Resend::agendaSync: {
        // The seller's visit once, beside the server's visit like it.
        const int expected = int(c.made.size()) + (day.isEmpty() ? 0 : 1);
        EXPECT_EQ(syncFromTheAgenda(), expected);
        break;
    }
    case Resend::pushConnect:
        runTask(SocketCommunication::sendUnsentItemsToServer());
        break;
    case Resend::pendingScreen: {
        PendingItemsToSend pending;
        runTask(pending.syncSpecificType(QStringLiteral("visits")));
        break;
    }
    case Resend::killedAndStarted:
        // Nothing was under way: the program's memory of the save goes with it, its store stays.
        restart();
        Visit::beginUploadRound();
        runTask(SyncManager::instance().syncIfPossible());
        break;
    case Resend::refused:
    case Resend::answered500:
        if (c.resend == Resend::refused)
            server->misbehave(
                addVisitOp, "reply",
                {{"reply", QJsonObject{{"success", false}, {"details", refusal}, {"objects", ""}}},
                 {"times", 1}});
        else
            server->misbehave(addVisitOp, "status", {{"status", 500}, {"times", 1}});
        runTask(SocketCommunication::sendUnsentItemsToServer()); // the connect sends it once
        EXPECT_EQ(server->requests(addVisitOp).size(), 2);
        ASSERT_TRUE(waitUntil([&] { return made().size() == 1; }, 30000)) << "the server makes it late";
        EXPECT_EQ(syncFromTheAgenda(), 1);
        break;
    }
    // The seller's row holds the visit (a visit sent again with nothing on it comes back with the
    // day list, as every uploaded visit does).
    qint64 rowId = -1;
    EXPECT_TRUE(waitUntil([&] {
        const auto rows = db->query(
            "SELECT localId FROM visits WHERE serverId = ? AND description = 'Entrega'", {c.workUnder});
        rowId = rows.size() == 1 ? rows.first().at(0).toLongLong() : -1;
        return rowId >= 0;
    })) << "the seller's visit is not under "
        << c.workUnder << "; the device holds " <<
        [&] {
            QStringList held;
            for (const auto& r : db->query("SELECT serverId, localId, description, syncStatus FROM visits"))
                held << r.at(0).toString() + "/" + r.at(1).toString() + "/" + r.at(2).toString() + "/" +
                            r.at(3).toString();
            return held.join(" ").toStdString();
        }()
        << "; the stand-in made " << made().join(", ").toStdString();
    if (c.requests == 1)
        EXPECT_EQ(rowId, localId) << "the seller's own row took the server's visit";

    // The seller works on the visit, then the next connect.
    SearchActions* page = openList(rowId);
    tap(page, "Pedido directo");
    ShowForm* form = waitForm();
    ASSERT_TRUE(form);
    type(form);
    submit(page, form);
    runTask(SocketCommunication::sendUnsentItemsToServer());

    const QString id = QString::number(c.workUnder);
    const QStringList work{QStringLiteral("formulario ") + id + QStringLiteral(" Caja 12"),
                           QStringLiteral("paso ") + id + QStringLiteral(" L-direct")};
    const auto workSent = [&] {
        QStringList out = received();
        out.removeAll(QStringLiteral("visita"));
        return out;
    };
    waitUntil([&] { return workSent() == work && count("SELECT COUNT(*) FROM visitChangeStatus") == 0; },
              30000);
    EXPECT_EQ(workSent().join(" | ").toStdString(), work.join(" | ").toStdString());
    EXPECT_EQ(made(), c.made);
    EXPECT_EQ(server->requests(addVisitOp).size(), c.requests);
    EXPECT_EQ(count("SELECT COUNT(*) FROM visits WHERE serverId < 0 OR pendingToSend = 1"), 0);
    if (!day.isEmpty()) {
        const auto likeIt = storedVisit(700001);
        EXPECT_TRUE(likeIt.has_value()) << "the visit like it is one of its own";
        if (likeIt)
            EXPECT_NE(likeIt->localId, rowId);
    }
    const bool heard = std::any_of(notices.cbegin(), notices.cend(), [](const QString& t) {
        return t.startsWith("La visita \"Entrega\" del 05/13/2024 08:00 no recibió respuesta");
    });
    EXPECT_EQ(heard, c.told) << notices.join(" | ").toStdString();
    pages()->close(page);
    deleteClosedScreens();
}

INSTANTIATE_TEST_SUITE_P(SaveTimedOut, ResendAfterNoReply, ::testing::ValuesIn(resendCases),
                         [](const ::testing::TestParamInfo<ResendCase>& info) {
                             return std::string(info.param.name);
                         });

// A server visit of a number the device's own visits of an earlier store held.
class PreviousStore : public CreationScreens {
protected:
    // A day list, then a push with a newer version, name the server's visit `id` (someone else's).
    void nameServerVisit(qint64 id, qint64 messageId) {
        server->setFixtureRecords(QStringLiteral("visits-05-13-2024"),
                                  {dayRecord(id, QStringLiteral("Visita del servidor"))});
        refreshDay();
        runTask(SocketCommunication::processMsg(pushedVisit(id, QStringLiteral("05/13/2024 10:00 AM"),
                                                            QStringLiteral("05/13/2024 10:30 AM"),
                                                            QStringLiteral("Visita del servidor"), 2),
                                                messageId));
        EXPECT_TRUE(waitUntil([&] {
            return count("SELECT COUNT(*) FROM visits WHERE serverId = ? AND version = 2", {id}) == 1;
        }));
    }
};

// A visit the previous version created online and never got a server id for kept its localId as
// its id. Upgraded, it waits as an offline visit does: a day list and a push naming a server
// visit of that number store that visit beside it, and the seller's visit and its step reach the
// server under the id the server answers.
TEST_F(PreviousStore, AVisitOfThePreviousStoreKeepsItsIdentity) {
    goOffline();
    storeOfflineVisit(7);
    db->execute(
        "UPDATE visits SET localId = 7, description = 'Road legacy', syncStatus = 2, createdOffline = 0 "
        "WHERE serverId = 7");
    SearchActions* page = openList(7);
    tap(page, "Llegar"); // recorded under 7, as that version did
    waitActionDone(page);
    pages()->close(page);
    deleteClosedScreens();
    ASSERT_EQ(count("SELECT COUNT(*) FROM visitChangeStatus WHERE visitId = 7"), 1);
    upgradeFromThePreviousVersion();
    goOnline();

    nameServerVisit(7, 32);
    const auto mine = runTask(VisitDatabaseHandler().getByLocalId(7));
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->description.value_or(QString()), "Road legacy");
    EXPECT_EQ(mine->serverId, VisitDatabaseHandler::placeholderOf(7));

    runTask(SocketCommunication::sendUnsentItemsToServer()); // the next connect
    const QStringList expected{QStringLiteral("visita"), QStringLiteral("paso 9051 L-arrive")};
    waitUntil([&] { return received() == expected && count("SELECT COUNT(*) FROM visitChangeStatus") == 0; },
              30000);
    EXPECT_EQ(received().join(" | ").toStdString(), expected.join(" | ").toStdString());
    EXPECT_EQ(made(), QStringList{QStringLiteral("9051 Road legacy")});
    const auto server7 = storedVisit(7);
    ASSERT_TRUE(server7) << "the server's visit 7 is stored beside the seller's";
    EXPECT_EQ(server7->description.value_or(QString()), "Visita del servidor");
    EXPECT_EQ(server7->pendingToSend.value_or(0), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM visits WHERE serverId < 0 OR pendingToSend = 1"), 0);
}

// A store of the previous version holds a finished visit the device made with its steps still
// queued (it kept its localId as its number, as that version did) and one whose upload was under
// way when that program stopped (the server made it). Upgraded, each reaches the server once and
// each step goes under the id its visit answers to; the server's visit of the finished one's number
// is stored beside it and never uploaded.
TEST_F(PreviousStore, VisitsOfThePreviousStoreLeftFinishedOrMidUploadReachTheServerOnce) {
    goOffline();
    const auto deviceVisit = [&](qint64 localId, qint64 serverId, const QString& description,
                                 const QString& hour) {
        Visit v;
        v.localId = localId;
        v.serverId = serverId;
        v.startScheduled = QStringLiteral("05/13/2024 ") + hour;
        v.endScheduled = QStringLiteral("05/13/2024 ") + hour.left(3) + QStringLiteral("30");
        v.categoryId = 1;
        v.description = description;
        v.posId = 1001;
        v.personId = 101;
        v.pendingToSend = 1;
        v.ongoing = 0;
        v.version = 0;
        return v;
    };
    // Finished with three steps queued: isSending 1, its localId as its number.
    Visit finished = deviceVisit(9, 9, QStringLiteral("Road legacy final"), QStringLiteral("10:00"));
    finished.nodeGUID = N2;
    finished.nodeName = QStringLiteral("Finalizada");
    finished.isSending = 1;
    finished.syncStatus = 2;
    finished.createdOffline = 0;
    db->insert(QStringLiteral("visits"), finished.toMap());
    // Under its placeholder, its upload under way.
    Visit hung = deviceVisit(3, VisitDatabaseHandler::placeholderOf(3), QStringLiteral("Road v7 hung"),
                             QStringLiteral("11:00"));
    hung.nodeGUID = N0;
    hung.nodeName = QStringLiteral("En el punto");
    hung.isSending = 0;
    hung.syncStatus = 1;
    hung.createdOffline = 1;
    db->insert(QStringLiteral("visits"), hung.toMap());
    const auto step = [&](qint64 visitId, const QString& link, qint64 n) {
        VisitChangeStatus c;
        c.visitId = visitId;
        c.personId = 101;
        c.changeDate = QStringLiteral("05/13/2024 10:1") + QString::number(n);
        c.linkGUID = link;
        c.linkName = link;
        c.uniqueID = QStringLiteral("u-%1-%2").arg(visitId).arg(n);
        c.timeMillis = 1715595000000 + n;
        c.isSending = 0;
        c.pendingToSend = 1;
        db->insert(QStringLiteral("visitChangeStatus"), c.toMap());
    };
    step(9, QStringLiteral("L-arrive"), 1);
    step(9, QStringLiteral("L-order"), 2);
    step(9, QStringLiteral("L-close"), 3);
    step(hung.serverId.value(), QStringLiteral("L-arrive"), 4);
    // What the stopped program had sent of the second: the server made it.
    goOnline();
    const QString record = runTask(StringHelper::compressAndBase64Encode(Visit::sqlToCSV(hung)));
    ASSERT_TRUE(runTask(WebServiceHelper::uploadEntityCompressed(WebServiceHelper::deviceId(),
                                                                 QStringLiteral("addVisitV2"), record))
                    .success);
    ASSERT_EQ(made(), QStringList{QStringLiteral("9051 Road v7 hung")});

    upgradeFromThePreviousVersion();
    goOnline();
    // A day list and a push name the server's visit 9, someone else's.
    nameServerVisit(9, 33);
    const auto mine = runTask(VisitDatabaseHandler().getByLocalId(9));
    ASSERT_TRUE(mine) << "the finished visit is kept";
    EXPECT_EQ(mine->description.value_or(QString()), "Road legacy final");
    EXPECT_LT(mine->serverId.value_or(0), 0);
    EXPECT_EQ(runTask(VisitDatabaseHandler().getByLocalId(3))->serverId, 9051) << "the server made it: taken";

    runTask(SocketCommunication::sendUnsentItemsToServer()); // the next connect
    // Each visit's steps in the order they were taken, under the id it answers to.
    const QStringList expected{QStringLiteral("paso 9051 L-arrive"), QStringLiteral("paso 9052 L-arrive"),
                               QStringLiteral("paso 9052 L-order"), QStringLiteral("paso 9052 L-close")};
    const auto steps = [&] {
        QStringList out = received();
        out.removeAll(QStringLiteral("visita"));
        std::stable_sort(out.begin(), out.end(),
                         [](const QString& a, const QString& b) { return a.left(9) < b.left(9); });
        return out;
    };
    waitUntil([&] { return steps() == expected && count("SELECT COUNT(*) FROM visitChangeStatus") == 0; },
              30000);
    EXPECT_EQ(steps().join(" | ").toStdString(), expected.join(" | ").toStdString());
    EXPECT_EQ(made(),
              (QStringList{QStringLiteral("9051 Road v7 hung"), QStringLiteral("9052 Road legacy final")}));
    EXPECT_EQ(server->requests(addVisitOp).size(), 2);
    const auto server9 = storedVisit(9);
    ASSERT_TRUE(server9) << "the server's visit 9 is stored beside the seller's";
    EXPECT_EQ(server9->description.value_or(QString()), "Visita del servidor");
    EXPECT_NE(server9->pendingToSend.value_or(0), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM visits WHERE serverId < 0 OR pendingToSend = 1"), 0);
}

// A visit made on the device that has no server id yet: no request names the number it holds,
// and the actions executed in it are asked for once it has the server's id.
TEST_F(VisitWork, NoRequestNamesAPlaceholder) {
    const qint64 placeholder = VisitDatabaseHandler::placeholderOf(2);
    addPrerequisite(QStringLiteral("L-arrive"), QStringLiteral("L-close"));
    goOffline();
    storeOfflineVisit(placeholder);
    goOnline(); // the visit's upload waits for the next connect
    SearchActions* page = openList();
    tap(page, "Llegar"); // its prerequisite is looked up among the visit's executed actions
    waitActionDone(page);
    runTask(SocketCommunication::sendUnsentItemsToServer());
    ASSERT_TRUE(waitUntil([&] { return page->visit()->serverId == 9051; }));
    tap(page, "Llegar");
    waitActionDone(page);

    QStringList named;
    for (const auto& value : server->requests()) {
        const QJsonObject r = value.toObject();
        const QString seen = r.value("body").toString() + r.value("decoded").toString();
        if (seen.contains(QString::number(-placeholder)))
            named << r.value("operation").toString() + QLatin1Char(' ') + r.value("entityName").toString();
    }
    EXPECT_TRUE(named.isEmpty()) << named.join(" | ").toStdString();
    QStringList asked;
    for (const auto& value : server->requests(QStringLiteral("ListExecutedActionsForVisit")))
        asked << value.toObject().value("params").toObject().value("visitId").toString();
    EXPECT_EQ(asked.join(" "), "9051");
    pages()->close(page);
    deleteClosedScreens();
}
