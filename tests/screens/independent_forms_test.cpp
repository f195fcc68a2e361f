/*
 * Checks the list of forms that can be filled in outside a visit: which forms appear and in what
 * order, searching, the draft pill, opening and deleting. Tests store forms, links and instances
 * first, then open the screen through its route and act on its rows. A recording opener stands in
 * for the form screen and appends the arguments of each opening to a list, which the tests read.
 * Instances decide much of the behaviour: a negative visitId marks one made outside a visit, and
 * pendingToSend separates queued ones from drafts.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "core/text_clip.h"
#include "records/form.h"
#include "records/form_instance.h"
#include "records/form_link.h"
#include "screens/forms/independent_forms.h"
#include "screens/shell/shell_routes.h"
#include "store/database_handler.h"
#include "store/user.h"
#include "support/qstring_printer.h"
#include "support/recording_opener.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"
#include "ui/app_bar.h"
#include "ui/main_window.h"
#include "ui/page_stack.h"

namespace {
sql::Database* db() {
    return runTask(DatabaseHandler::database());
}

class IndependentFormsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Called for its effect alone: the store is opened before anything else in the fixture
        // needs it.
        db();
        // Links limited to a person are compared with this id, so personId 101 is visible and 999
        // is not.
        User::personId = 101;
        // The opener writes into the fixture's own list through this pointer, so it must not
        // outlive the fixture; TearDown removes it.
        FormScreenOpener::setInstance(std::make_unique<RecordingOpener>(&opened));
        home = new QWidget;
        window.pages()->open(home);
        window.show();
    }
    void TearDown() override { FormScreenOpener::setInstance(nullptr); }

    // A published form (originalFormId = id) with links: {serverId, whoCanSeeForm, howToShowForm, personId}.
    struct LinkSpec {
        qint64 serverId;
        // Who may see the form. In these tests 1 opens it to the user without further condition, 2
        // asks for membership of socialGroupId, 3 for a matching personId, and 0 does not make it
        // visible.
        qint64 who;
        // The default puts the form on this list; 3 keeps it for a visit's action.
        qint64 how = 1;
        qint64 personId = -1;
        qint64 socialGroupId = -1;
    };
    // Stores the form before its links, which refer to it through originalFormId. The returned
    // copy is the one built here and does not follow later changes in the store. Version 4 is what
    // the label "Encuesta (4)" shows later.
    static Form addForm(qint64 id, const QString& name, QList<LinkSpec> links, qint64 published = 1,
                        qint64 canOpenMultiple = 0, const QString& description = {}) {
        Form f;
        f.serverId = id;
        f.originalFormId = id;
        f.formVersion = 4;
        f.formName = name;
        f.formDescription = description;
        f.formXML = QStringLiteral("<form/>");
        f.published = published;
        f.active = 1;
        f.canOpenMultipleIndependentForms = canOpenMultiple;
        FormDatabaseHandler forms;
        runTask(forms.add(f));
        FormLinkDatabaseHandler linkHandler;
        for (const auto& want : links) {
            FormLink link;
            link.serverId = want.serverId;
            link.originalFormId = id;
            link.whoCanSeeForm = want.who;
            link.howToShowForm = want.how;
            link.personId = want.personId;
            link.socialGroupId = want.socialGroupId;
            link.active = 1;
            runTask(linkHandler.add(link));
        }
        return f;
    }
    // Creation takes neither the queue flag nor the XML, so both are set afterwards and written by
    // a second step. Pass a negative visitId for an independent instance and a visit's id, such as
    // 9051, for one filled in there.
    static FormInstance addInstance(qint64 formId, qint64 formLinkId, qint64 visitId, qint64 pendingToSend,
                                    const QString& xml = {}) {
        FormInstance f = runTask(FormInstance::createNewFormInstance(formId, formLinkId, visitId));
        f.pendingToSend = pendingToSend;
        f.formXML = xml;
        FormInstanceDatabaseHandler h;
        runTask(h.update(f));
        return f;
    }
    static QList<qint64> instanceIds(qint64 formId) {
        FormInstanceDatabaseHandler h;
        QList<qint64> ids;
        for (const auto& f : runTask(h.getAllByOriginalFormId(formId)))
            ids << f.localId;
        return ids;
    }

    // Returns once the list has loaded. The rows may still be counting their drafts, so tests that
    // look at pills wait for that separately.
    IndependentForms* openScreen() {
        // The home screen's "Forms" tile opens what this route makes.
        QWidget* page = ShellRoutes::independentForms();
        auto* screen = qobject_cast<IndependentForms*>(page);
        EXPECT_NE(screen, nullptr);
        window.pages()->open(page);
        EXPECT_TRUE(waitUntil([screen] { return !screen->isLoading(); }));
        return screen;
    }
    static QStringList names(const QList<Form>& forms) {
        QStringList out;
        for (const auto& f : forms)
            out << f.formName;
        return out;
    }
    // Reads the rows on display, which a search narrows, whereas allForms() keeps the whole loaded
    // list.
    static QStringList rowNames(IndependentForms* screen) {
        QStringList out;
        for (auto* r : screen->rows())
            out << r->form().formName;
        return out;
    }
    // Only a visible dialog counts, since a closed one may linger among the top-level widgets
    // until it is deleted.
    static QDialog* deleteDialog() {
        for (auto* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w);
                d && d->objectName() == "deleteFormDialog" && d->isVisible())
                return d;
        return nullptr;
    }
    // The question appears some time after the deletion is requested, so this waits for it before
    // pressing a button.
    static void answerDelete(bool confirm) {
        ASSERT_TRUE(waitUntil([] { return deleteDialog() != nullptr; }));
        QDialog* d = deleteDialog();
        d->findChild<QPushButton*>(confirm ? "deleteButton" : "cancelButton")->click();
    }

    MainWindow window;
    QWidget* home = nullptr;
    QList<ShowFormArgs> opened;
};
} // namespace

TEST_F(IndependentFormsTest, ListsPublishedFormsWithAVisibleIndependentLinkSortedCaseSensitively) {
    // The two groups differ in belongsToGroup: the user is in 12 but not in 13, which decides
    // links 62 and 51.
    db()->exec("INSERT INTO socialGroups (serverId, name, belongsToGroup, includeAllUsersFromCompany) VALUES "
               "(12, 'Norte', 1, 0), (13, 'Sur', 0, 0)");
    addForm(1, "agenda", {{11, 1}});
    addForm(2, "Zona", {{21, 1}});
    addForm(3, "Acción", {{31, 1, 3}});                 // shown only through a visit's action
    addForm(4, "Borrador", {{41, 1}}, /*published*/ 0); // not published
    addForm(5, "Oculto",
            {{51, 2, 1, -1, 13}, {52, 3, 1, 999}}); // a group and a person that are not the user's
    addForm(6, "Multi", {{61, 0}, {62, 2, 1, -1, 12}, {63, 1}}); // the first visible link counts
    addForm(7, "Persona", {{71, 3, 1, 101}});
    addForm(8, "Sin enlace", {});

    auto* screen = openScreen();
    // Capitals sort before small letters, as 'Z' is 90 and 'a' is 97, so "agenda" comes last.
    EXPECT_EQ(names(screen->allForms()), QStringList({"Multi", "Persona", "Zona", "agenda"}));
    EXPECT_EQ(rowNames(screen), QStringList({"Multi", "Persona", "Zona", "agenda"}));
    QList<qint64> links;
    for (const auto& f : screen->allForms())
        links << f.formLinkId;
    // Each form carries the link that admitted it. "Multi" gets 62: link 61 is not visible, and 63
    // comes after the first match.
    EXPECT_EQ(links, QList<qint64>({62, 71, 21, 11}));
    EXPECT_EQ(screen->appBar()->title(), "Formularios");
    EXPECT_EQ(screen->appBar()->height(), 50);
}

TEST_F(IndependentFormsTest, SearchIgnoresCaseAndAPushShowsTheWholeListAgain) {
    for (auto [id, name] :
         {std::pair{1, "Ventas"}, {2, "Eventos"}, {3, "VENTA"}, {4, "Inventario"}, {5, "Agenda"}})
        addForm(id, name, {{id * 10, 1}});

    auto* screen = openScreen();
    screen->toggleSearch();
    EXPECT_TRUE(screen->isSearching());
    EXPECT_TRUE(screen->searchBox()->isVisible());
    EXPECT_EQ(screen->searchBox()->placeholderText(), "Buscar formularios...");
    screen->setSearchText("ven");
    // The text may stand anywhere in the name, as in "Inventario", so only "Agenda" drops out.
    // Matching ignores case but sorting does not: "VENTA" precedes "Ventas" because 'E' is 69 and
    // 'e' is 101.
    EXPECT_EQ(rowNames(screen), QStringList({"Eventos", "Inventario", "VENTA", "Ventas"}));
    screen->setSearchText("zz");
    EXPECT_TRUE(screen->rows().isEmpty());
    EXPECT_EQ(screen->emptyText(), "No se encontraron formularios que coincidan con \"zz\"");

    // A form push reads the list again and shows all of it, whatever the box holds.
    const int loads = screen->loadsApplied();
    // The counter is compared with its value from before the push, so the wait ends only when a
    // new load has been applied.
    SocketCommunication::refreshForms("push-1");
    ASSERT_TRUE(waitUntil([&] { return screen->loadsApplied() == loads + 1; }));
    EXPECT_EQ(screen->searchText(), "zz");
    EXPECT_EQ(rowNames(screen).size(), 5);
    // The same item again, or a null one, reads nothing.
    SocketCommunication::refreshForms("push-1");
    SocketCommunication::refreshForms(QString());
    // There is no event to wait for when nothing should happen, so a short pause gives an unwanted
    // load time to show itself.
    QTest::qWait(50);
    EXPECT_EQ(screen->loadsApplied(), loads + 1);

    // Closing the search empties it.
    screen->toggleSearch();
    EXPECT_FALSE(screen->isSearching());
    EXPECT_EQ(screen->searchText(), "");
    EXPECT_EQ(rowNames(screen).size(), 5);
}

TEST_F(IndependentFormsTest, EmptyListSaysSo) {
    auto* screen = openScreen();
    // This text differs from the one for a search without matches, which quotes the search.
    EXPECT_EQ(screen->emptyText(), "No hay formularios disponibles");
}

TEST_F(IndependentFormsTest, PillShowsTheCountOrAnHourglass) {
    addForm(1, "Contar", {{10, 1}}, 1, /*canOpenMultiple*/ 1, "Varias a la vez");
    addForm(2, "Esperar", {{20, 1}});
    addForm(3, "Nada", {{30, 1}});
    // Form 1 has three independent instances, but the third is queued, so its pill reads 2. Form 2
    // does not allow several at once and shows the hourglass in place of a number.
    addInstance(1, 10, -2, 0);
    addInstance(1, 10, -3, 0);
    addInstance(1, 10, -4, 1); // queued: not a draft
    addInstance(2, 20, -5, 0);

    auto* screen = openScreen();
    // The counts arrive after the list does; before that, a missing pill would not mean that there
    // are no drafts.
    for (auto* r : screen->rows())
        ASSERT_TRUE(waitUntil([r] { return !r->isCounting(); }));
    ASSERT_NE(screen->row("Contar")->pill(), nullptr);
    EXPECT_EQ(screen->row("Contar")->pillText(), "2");
    ASSERT_NE(screen->row("Esperar")->pill(), nullptr);
    EXPECT_EQ(screen->row("Esperar")->pillText(), ""); // the hourglass
    EXPECT_EQ(screen->row("Nada")->pill(), nullptr);
}

TEST_F(IndependentFormsTest, TheListHoldsNamesCutAndATapOpensTheWholeForm) {
    // Names alike in every character the list reads sort as the store gives them; the form
    // screen gets the whole name and definition.
    const QString head = QStringLiteral("Encuesta ").repeated(TextClip::rowHead / 9 + 1);
    // "Encuesta " has 9 characters, so repeating it limit / 9 + 1 times always exceeds the limit:
    // 100 would give 12 repeats, or 108 characters. The final "B" and "A" thus fall beyond the
    // cut, and both names look the same to the list.
    Form whole = addForm(1, head + "B", {{10, 1}});
    addForm(2, head + "A", {{20, 1}});
    addForm(3, "Auditoria", {{30, 1}});
    whole.formXML = QStringLiteral("<form>") + QStringLiteral("<x/>").repeated(100'000) + "</form>";
    // addForm() stores a tiny definition, so the large one of 400,013 characters is written
    // straight to the row. The copy in `whole` serves for comparison after the tap.
    db()->execute("UPDATE forms SET formXML = ? WHERE serverId = 1", {whole.formXML});
    auto* screen = openScreen();
    ASSERT_EQ(screen->rows().size(), 3);
    for (const Form& f : screen->allForms()) {
        EXPECT_LE(f.formName.size(), TextClip::rowHead);
        EXPECT_LE(f.formXML.size(), TextClip::rowHead);
    }
    EXPECT_EQ(screen->rows().first()->form().formName, "Auditoria");
    screen->setSearchText("ENCUESTA");
    EXPECT_EQ(screen->rows().size(), 2);
    // The first match is form 1, although its full name ends in "B". Sorting by whole names would
    // have put form 2, with link 20, here.
    screen->rows().first()->tap();
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    // Comparing inside EXPECT_TRUE keeps a failure from printing hundreds of thousands of
    // characters.
    EXPECT_TRUE(opened.first().form.formName == whole.formName);
    EXPECT_TRUE(opened.first().form.formXML == whole.formXML);
    EXPECT_EQ(opened.first().formLinkId, 10);
}

TEST_F(IndependentFormsTest, FirstTapCreatesAnInstanceBelowTheLowestVisitIdAndSecondResumesIt) {
    addForm(1, "Encuesta", {{10, 1}});
    {
        auto* screen = openScreen();
        // The tap removes the screen from the stack and may delete it, so only the guard is used
        // afterwards.
        QPointer<IndependentForms> guard(screen);
        screen->row("Encuesta")->tap();
        ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
        // The form screen takes this screen's place.
        EXPECT_FALSE(window.pages()->contains(guard));
        EXPECT_EQ(window.pages()->top(), home);
    }
    // Copied by value, because the second opening appends to the list and may move its elements.
    const ShowFormArgs first = opened.first();
    FormInstanceDatabaseHandler h;
    const auto created = runTask(h.getById(first.localId));
    ASSERT_TRUE(created);
    // With no instances stored, numbering starts at -2. The value -1 is what the form screen
    // receives as its visitId below, meaning no visit.
    EXPECT_EQ(created->visitId, -2);
    EXPECT_EQ(created->formLinkId, 10);
    EXPECT_TRUE(first.isNew);
    EXPECT_EQ(first.label, "Encuesta (4)");
    EXPECT_EQ(first.formLinkId, 10);
    EXPECT_EQ(first.originalFormId, 1);
    EXPECT_EQ(first.visitId, -1);
    EXPECT_EQ(first.currentRow, "-1");
    EXPECT_EQ(first.actionGuid, "");
    EXPECT_EQ(first.parentFieldId, "");
    EXPECT_FALSE(first.tableField);
    EXPECT_EQ(first.form.formLinkId, 10);

    auto* again = openScreen();
    again->row("Encuesta")->tap();
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }));
    // The draft left by the first tap is found and reopened, so the local id repeats and no second
    // instance is stored.
    EXPECT_EQ(opened.last().localId, first.localId);
    EXPECT_FALSE(opened.last().isNew);
    EXPECT_EQ(instanceIds(1).size(), 1);
}

TEST_F(IndependentFormsTest, NewInstanceGoesBelowTheLowestStoredVisitIdAndASecondTapDoesNothing) {
    addForm(1, "Encuesta", {{10, 1}});
    addForm(2, "Otra", {{20, 1}});
    // This instance belongs to another form and is queued, yet its visitId still counts: the
    // lowest stored is -5, so the new one gets -6.
    addInstance(2, 20, -5, 1);
    auto* screen = openScreen();
    auto first = screen->showForm(screen->allForms().first());
    // Requested before the first call has been waited for, like a double tap. It must neither open
    // a second screen nor store a second instance.
    auto second = screen->showForm(screen->allForms().first());
    runTask(std::move(first));
    runTask(std::move(second));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(instanceIds(1).size(), 1);
    FormInstanceDatabaseHandler h;
    EXPECT_EQ(runTask(h.getById(opened.first().localId))->visitId, -6);
}

TEST_F(IndependentFormsTest, DeletingRemovesOnlyTheDraftsAndTheQueuedFormStillReachesTheServer) {
    StandinServer server;
    runTask(server.useForClient());
    User::deviceId = QStringLiteral("device-9");
    addForm(1, "Pedido", {{10, 1}, {15, 1, 3}});
    const FormInstance draft = addInstance(1, 10, -2, 0);
    // Three instances of one form cover the cases: an independent draft, a queued one, and an
    // unsent one from a visit. Only the first may be deleted.
    const FormInstance queued = addInstance(1, 10, -3, 1, "<form><v>1</v></form>");
    const FormInstance inVisit = addInstance(1, 15, 9051, 0); // filled in a visit
    addForm(2, "Vacio", {{20, 1}});
    addInstance(2, 25, 9051, 0); // only a visit's instance: nothing to delete here

    auto* screen = openScreen();
    // Nothing to delete: no question.
    runTask(screen->deleteForm(screen->allForms().last()));
    EXPECT_EQ(deleteDialog(), nullptr);

    // Cancel keeps everything.
    auto cancelled = screen->deleteForm(screen->allForms().first());
    // The answer must come before the task is waited for, or that wait would depend on a dialog
    // that nobody closes.
    answerDelete(false);
    runTask(std::move(cancelled));
    EXPECT_EQ(instanceIds(1), QList<qint64>({draft.localId, queued.localId, inVisit.localId}));

    auto confirmed = screen->deleteForm(screen->allForms().first());
    answerDelete(true);
    runTask(std::move(confirmed));
    // Having pendingToSend 0 is not enough to be deleted: the visit's instance has it too and
    // stays.
    EXPECT_EQ(instanceIds(1), QList<qint64>({queued.localId, inVisit.localId}));

    runTask(FormInstance::sendPendingItemsToServer());
    const QJsonArray receipts = server.control("formInstances").toObject().value("receipts").toArray();
    ASSERT_EQ(receipts.size(), 1);
    // The queued form arrives under its own uniqueId, which shows that the deletion left it fit to
    // send.
    EXPECT_EQ(receipts.first().toObject().value("uniqueId").toString(), queued.uniqueId);
}

TEST_F(IndependentFormsTest, PressAndHoldOrTheRightClickMenuAskToDelete) {
    addForm(1, "Pedido", {{10, 1}});
    addInstance(1, 10, -2, 0);
    auto* screen = openScreen();
    auto* row = screen->rows().first();
    ASSERT_TRUE(waitUntil([row] { return !row->isCounting(); }));

    // Held: the question comes and the release opens nothing.
    QTest::mousePress(row->nameArea(), Qt::LeftButton, {}, QPoint(5, 5));
    // The button is still down here, so the question has to come from the holding itself and not
    // from the release.
    ASSERT_TRUE(waitUntil([] { return deleteDialog() != nullptr; }, 30000));
    QTest::mouseRelease(row->nameArea(), Qt::LeftButton, {}, QPoint(5, 5));
    // Leaves time for a mistaken opening to be recorded before the list is checked.
    QTest::qWait(20);
    EXPECT_TRUE(opened.isEmpty());
    answerDelete(false);
    // The dialog must be gone before the next question, because answerDelete() would take a
    // leftover one for the new one.
    ASSERT_TRUE(waitUntil([] { return deleteDialog() == nullptr; }));

    // The row's menu.
    emit row->customContextMenuRequested(QPoint(5, 5));
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = row->findChild<QMenu*>("formRowMenu")) != nullptr; }));
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), "Borrar formulario");
    menu->actions().first()->trigger();
    // Triggering an action from code does not close its menu, so that is done by hand.
    menu->close();
    answerDelete(false);
    ASSERT_TRUE(waitUntil([] { return deleteDialog() == nullptr; }));

    // A short click on the name opens the form.
    QTest::mouseClick(row->nameArea(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    // Finding an existing instance also confirms that both cancelled questions left the draft in
    // place.
    EXPECT_FALSE(opened.first().isNew);
}
