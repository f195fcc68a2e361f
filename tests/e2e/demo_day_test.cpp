#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include "controls/dropdown_type_widgets.h"
#include "controls/table_widget.h"
#include "core/environments.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/form_engine.h"
#include "screens/agenda/action_list.h"
#include "screens/agenda/agenda.h"
#include "screens/agenda/customer_detail.h"
#include "screens/agenda/in_out.h"
#include "screens/forms/independent_forms.h"
#include "screens/forms/lookup_screens.h"
#include "screens/forms/search_catalogue.h"
#include "screens/forms/show_form.h"
#include "screens/forms/show_form_opener.h"
#include "screens/shell/configuration_form.h"
#include "screens/shell/home.h"
#include "screens/shell/login_page.h"
#include "screens/shell/pending_items.h"
#include "screens/shell/svg_menu_item.h"
#include "store/database_preferences.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "support/window_login.h"
#include "ui/main_window.h"
#include "ui/overlay_notices.h"
#include "ui/page_stack.h"

// The demo company's working day exactly as the stand-in serves it to `scripts/run`: no fixture is
// replaced, so what this test walks is what a new user meets.
namespace {
const QString kArrive = QStringLiteral("7d3e0002-0065-4a1b-9c2d-5e1a00000065");
const QString kTakeOrder = QStringLiteral("7d3e0002-0067-4a1b-9c2d-5e1a00000067");
const QString kCloseVisit = QStringLiteral("7d3e0002-006b-4a1b-9c2d-5e1a0000006b");

class DemoDay : public ::testing::Test {
protected:
    QWidget* top() const { return window.pages()->top(); }
    QString topName() const {
        return top() ? QString::fromLatin1(top()->metaObject()->className()) : "no page";
    }

    template <class T> T* waitForTop(int timeoutMs = 30000) {
        T* page = nullptr;
        waitUntil([&] { return (page = qobject_cast<T*>(top())) != nullptr; }, timeoutMs);
        return page;
    }

    // A form screen other than `other`, loaded and showing its fields.
    ShowForm* waitForForm(ShowForm* other = nullptr) {
        ShowForm* form = nullptr;
        waitUntil(
            [&] {
                form = qobject_cast<ShowForm*>(top());
                return form && form != other && form->hasLoaded() && form->showsFields();
            },
            30000);
        return form && form != other && form->hasLoaded() ? form : nullptr;
    }

    // The control of the form's field `id` (controls follow the fields of the model one to one).
    static QWidget* control(ShowForm* form, const QString& id) {
        const auto& fields = form->formModel()->fields;
        const QList<QWidget*> controls = form->fieldControls();
        for (int i = 0; i < fields.size() && i < controls.size(); ++i)
            if (fields[i]->realId == id)
                return controls[i];
        return nullptr;
    }
    static std::shared_ptr<BaseField> field(ShowForm* form, const QString& id) {
        for (const auto& f : form->formModel()->fields)
            if (f->realId == id)
                return f;
        return nullptr;
    }
    static QString live(ShowForm* form, const QString& id, const QString& key = QStringLiteral("value")) {
        auto f = field(form, id);
        return f ? f->calculatedProperties.value(key) : QString();
    }
    // Types into the control's line, or its text box for a multi-line field.
    static void type(QWidget* control, const QString& text) {
        QWidget* edit = control ? control->findChild<QLineEdit*>() : nullptr;
        if (!edit && control)
            edit = control->findChild<QPlainTextEdit*>();
        ASSERT_TRUE(edit);
        QTest::keyClicks(edit, text);
        QApplication::processEvents();
    }

    // With PELMO_DEMO_SHOTS set, the window as it stands goes to that directory under `name`.
    void shot(const char* name) {
        const QString dir = qEnvironmentVariable("PELMO_DEMO_SHOTS");
        if (dir.isEmpty())
            return;
        // Notices of earlier steps would cover the screen.
        if (auto* notices = OverlayNotices::instance())
            for (QWidget* n : notices->visibleNotices())
                n->hide();
        // So would the bottom message of an earlier step (the day's check-in is only seconds old).
        for (QWidget* bar : window.findChildren<QWidget*>(QStringLiteral("messageBar")))
            bar->hide();
        QTest::qWait(300); // let the last frame settle
        ASSERT_TRUE(window.grab().save(QDir(dir).filePath(QString::fromLatin1(name))));
    }

    Home* backHome() {
        while (top() && top()->objectName() != "home" && window.pages()->canPop())
            runTask(window.pages()->maybePop());
        auto* home = qobject_cast<Home*>(top());
        if (home)
            waitUntil([&] { return home->isMenuShown() && home->tile("In and Out") != nullptr; }, 30000);
        return home;
    }

    LogCapture logs; // the downloads log whole answers
    StandinServer server;
    MainWindow window;
};
} // namespace

// Login with the README's demo account on a fresh device, the first download, check-in, the first
// visit of the agenda (arrive, take the order with a product picked in the lookup, close the visit),
// the independent survey, check-out. Every upload reaches the stand-in once, with nothing pressed
// to send it.
TEST_F(DemoDay, TheDemoCompanyRunsTheWholeWorkingDay) {
    auto* prefs = runTask(DatabasePreferences::getInstance());
    ASSERT_TRUE(runTask(prefs->setString("environment", Environments::offline)));
    runTask(server.useForClient());
    FormEngine::connectHooks();
    ShowFormOpener::install();
    LookupScreens::install();
    CustomerDetail::registerOpener();

    // Login; the configuration screen downloads everything by itself and closes.
    QString failure;
    ASSERT_TRUE(signInToHome(window, QSize(760, 1000), &failure)) << failure.toStdString();
    auto* home = backHome();
    ASSERT_TRUE(home);

    // Agenda and Forms stay locked until the check-in.
    EXPECT_FALSE(home->attendanceAvailable());
    home->tile("In and Out")->tap();
    InOut* checkIn = waitForTop<InOut>();
    ASSERT_TRUE(checkIn) << topName().toStdString();
    ASSERT_TRUE(waitUntil([&] { return checkIn->statusField() && !checkIn->isLoading(); }));
    EXPECT_EQ(checkIn->statusField()->items, QStringList({"Inicio de jornada"}));
    checkIn->uploadButton()->click();
    ASSERT_TRUE(waitUntil([&] { return top() == home && home->attendanceAvailable(); }, 30000))
        << "still locked";

    // The agenda of the day: the demo's seven visits, in time order.
    home->tile("Agenda")->tap();
    Agenda* agenda = waitForTop<Agenda>();
    ASSERT_TRUE(agenda);
    ASSERT_TRUE(waitUntil([&] { return agenda->loadsFinished() >= 1 && !agenda->isBusy(); }, 30000));
    ASSERT_EQ(agenda->rowCount(), 7);
    // Each row's point of sale is read after the list shows ("Cargando..." meanwhile).
    ASSERT_TRUE(waitUntil([&] { return agenda->rowTexts(0).join(' ').contains("Visita de pedido semanal"); }))
        << agenda->rowTexts(0).join(" | ").toStdString();
    shot("screenshot-demo-agenda.png");

    // The first visit, then its actions: arrive at the point of sale.
    QListView* list = agenda->listView();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(0, 0)).center());
    auto* visitPage = waitForTop<CustomerDetail>();
    ASSERT_TRUE(visitPage);
    ASSERT_TRUE(waitUntil([&] { return !visitPage->isLoading() && visitPage->stateRow(); }, 30000));
    visitPage->stateRow()->click();
    auto* actions = waitForTop<SearchActions>();
    ASSERT_TRUE(actions);
    ASSERT_TRUE(waitUntil(
        [&] { return actions->links() && !actions->isLoading() && actions->actionRow("Llegar al punto"); },
        30000));
    actions->actionRow("Llegar al punto")->click();
    ASSERT_TRUE(waitUntil(
        [&] {
            return !actions->isLoading() && !actions->isRunningAction() && actions->actionRow("Tomar pedido");
        },
        30000))
        << actions->shownMessages().join(" | ").toStdString();

    // "Tomar pedido" opens the order form.
    actions->actionRow("Tomar pedido")->click();
    ShowForm* order = waitForForm();
    ASSERT_TRUE(order) << topName().toStdString() << " "
                       << actions->shownMessages().join(" | ").toStdString();
    EXPECT_EQ(order->args().formLinkId, 905);
    ASSERT_TRUE(waitUntil([&] { return live(order, "cliente") == "TIENDA LA ESPERANZA"; }, 30000))
        << "the client's name is not filled in: " << live(order, "cliente").toStdString();

    // One row: the product picked in the lookup, its quantity; price and subtotal follow.
    auto* table = qobject_cast<TableWidget*>(control(order, "productos"));
    ASSERT_TRUE(table);
    ASSERT_TRUE(waitUntil(
        [&] { return table->rowEditorButton()->isVisible() && table->rowEditorButton()->isEnabled(); }));
    table->rowEditorButton()->click();
    ShowForm* row = waitForForm(order);
    ASSERT_TRUE(row);
    auto* product =
        control(row, "producto") ? control(row, "producto")->findChild<DropdownTypeWidget*>() : nullptr;
    ASSERT_TRUE(product);
    ASSERT_TRUE(product->findChild<QToolButton*>());
    product->findChild<QToolButton*>()->click();
    auto* lookup = waitForTop<SearchCatalogue>();
    ASSERT_TRUE(lookup) << topName().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !lookup->isBusyShown() && lookup->rowCount() > 100; }, 30000))
        << lookup->rowCount();
    QTest::keyClicks(lookup->searchBox(), "Kumis");
    ASSERT_TRUE(waitUntil([&] { return lookup->rowCount() > 1 && lookup->rowCount() < 100; }, 10000))
        << lookup->rowCount();
    ASSERT_TRUE(lookup->rowText(0).contains("P00003")) << lookup->rowText(0).toStdString();
    shot("screenshot-demo-product-lookup.png");
    runTask(lookup->tapRow(0));
    ASSERT_TRUE(waitUntil([&] { return top() == row; }, 10000)) << topName().toStdString();
    EXPECT_EQ(live(row, "producto", "productCode"), "P00003");
    type(control(row, "cantidad"), "6");
    ASSERT_TRUE(waitUntil([&] { return live(row, "subtotal") == "7203.0"; }, 10000))
        << "price " << live(row, "precio").toStdString() << ", subtotal "
        << live(row, "subtotal").toStdString();
    runTask(window.pages()->maybePop());
    ASSERT_TRUE(waitUntil([&] { return top() == order; }));

    // Back on the order: the group totals and the fields that read them.
    ASSERT_TRUE(
        waitUntil([&] { return live(order, "total") == "7203.0" && live(order, "unidades") == "6"; }, 10000))
        << "total " << live(order, "total").toStdString() << ", units "
        << live(order, "unidades").toStdString();
    EXPECT_EQ(live(order, "sinProductos", "validation"), "0");
    if (!qEnvironmentVariableIsEmpty("PELMO_DEMO_SHOTS")) {
        table->toggleGrid();
        waitUntil([&] { return table->grid() != nullptr; });
        shot("screenshot-demo-order-form.png");
    }

    // Sent: the filled order goes up, and so does its state change, with nothing pressed.
    QTest::mouseClick(order->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return server.uploads("formInstanceV5").size() == 1; }, 60000))
        << "the order did not go up";
    // The order may be shared: the question comes after the upload; no thanks.
    QMessageBox* share = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (share = order->findChild<QMessageBox*>("shareDialog")) != nullptr; }, 30000));
    share->findChild<QAbstractButton*>("dialogNo")->click();
    const QString filled = server.uploads("formInstanceV5").first();
    for (const char* value : {"P00003", "Kumis Andina 6 und", "7203", "TIENDA LA ESPERANZA"})
        EXPECT_TRUE(filled.contains(QString::fromUtf8(value))) << value << "\n" << filled.toStdString();
    ASSERT_TRUE(waitUntil(
        [&] { return top() == actions && !actions->isLoading() && !actions->isRunningAction(); }, 30000))
        << topName().toStdString();
    EXPECT_EQ(actions->visit()->nodeName.value_or(QString()), "Pedido tomado");
    ASSERT_TRUE(waitUntil(
        [&] {
            const QStringList changes = server.uploads("changeVisitStatusStateMachineV4");
            return changes.size() == 2 && changes[1].contains(kTakeOrder);
        },
        30000))
        << "the order's state change did not reach the server: "
        << server.uploads("changeVisitStatusStateMachineV4").join(" | ").toStdString();

    // Closing the visit leads to the final node: the visit leaves the agenda.
    ASSERT_TRUE(actions->actionRow("Cerrar visita"));
    actions->actionRow("Cerrar visita")->click();
    ASSERT_TRUE(
        waitUntil([&] { return actions->backToStartButton() != nullptr && !actions->isLoading(); }, 30000))
        << actions->shownMessages().join(" | ").toStdString();
    EXPECT_EQ(actions->shownMessages().last(),
              "La acción \"Cerrar visita\" fue ejecutada satisfactoriamente.");
    actions->backToStartButton()->click();
    ASSERT_TRUE(waitUntil(
        [&] {
            agenda = qobject_cast<Agenda*>(top());
            return agenda && agenda->loadsFinished() >= 1 && !agenda->isBusy();
        },
        30000));
    EXPECT_EQ(agenda->rowCount(), 6);
    home = backHome();
    ASSERT_TRUE(home);

    // The independent form: the survey, with its required rating.
    home->tile("Forms")->tap();
    auto* forms = waitForTop<IndependentForms>();
    ASSERT_TRUE(forms);
    ASSERT_TRUE(
        waitUntil([&] { return !forms->isLoading() && forms->row("Encuesta de satisfacción"); }, 30000));
    forms->row("Encuesta de satisfacción")->tap();
    ShowForm* survey = waitForForm();
    ASSERT_TRUE(survey);
    for (const QWidget* c : survey->fieldControls())
        EXPECT_FALSE(c->findChild<QWidget*>("unsupportedField")) << "a field type without its control";
    // The question is shown by the visibility rule: "" or 1, quoted or not, shows it.
    auto asked = [&] {
        return QStringList({"", "1", "'1'"}).contains(live(survey, "comentario", "visible"));
    };
    EXPECT_TRUE(waitUntil([&] { return !asked(); }, 10000)) << "shown before any rating";
    QTest::mouseClick(survey->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !survey->isSubmitting(); }, 30000));
    EXPECT_EQ(top(), survey) << "an empty survey was sent";
    EXPECT_EQ(server.uploads("formInstanceV5").size(), 1);
    type(control(survey, "calificacion"), "3");
    ASSERT_TRUE(waitUntil(asked, 10000)) << "no question after a low rating";
    type(control(survey, "comentario"), "Llegar antes de las 9");
    shot("screenshot-demo-survey.png");
    QTest::mouseClick(survey->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return server.uploads("formInstanceV5").size() == 2; }, 60000))
        << "the survey did not go up";
    const QString answers = server.uploads("formInstanceV5")[1];
    for (const char* value : {"Encuesta de satisfacción", "Llegar antes de las 9"})
        EXPECT_TRUE(answers.contains(QString::fromUtf8(value))) << value << "\n" << answers.toStdString();
    ASSERT_TRUE(waitUntil([&] { return top() != survey; }, 30000)) << topName().toStdString();
    home = backHome();
    ASSERT_TRUE(home);

    // Check-out.
    home->tile("In and Out")->tap();
    InOut* checkOut = waitForTop<InOut>();
    ASSERT_TRUE(checkOut);
    ASSERT_TRUE(waitUntil([&] { return checkOut->statusField() && !checkOut->isLoading(); }));
    ASSERT_TRUE(checkOut->statusField()->items.contains("Fin de jornada"))
        << checkOut->statusField()->items.join(", ").toStdString();
    runTask(checkOut->statusField()->setProperty("value", "4"));
    checkOut->uploadButton()->click();
    ASSERT_TRUE(waitUntil([&] { return top() == home; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return server.uploads("AttendanceV2").size() == 2; }, 30000));

    // The stand-in's record holds each upload once.
    const QJsonObject received = server.control("formInstances").toObject();
    ASSERT_EQ(received.value("instances").toArray().size(), 2);
    for (const auto& i : received.value("instances").toArray())
        EXPECT_EQ(i.toObject().value("receipts").toInt(), 1)
            << i.toObject().value("formName").toString().toStdString();
    const QJsonArray changes = server.control("visits").toObject().value("changes").toArray();
    QStringList links;
    QSet<QString> ids;
    for (const auto& c : changes) {
        links << c.toObject().value("linkGUID").toString();
        ids << c.toObject().value("uniqueID").toString();
    }
    EXPECT_EQ(links, QStringList({kArrive, kTakeOrder, kCloseVisit}));
    EXPECT_EQ(ids.size(), changes.size());
    EXPECT_EQ(server.uploads("AttendanceV2").size(), 2);
    const PendingItems::Counts left = runTask(PendingItems::countByKind());
    EXPECT_EQ(left.total(), 0) << "attendance " << left.attendance << ", forms " << left.forms << ", changes "
                               << left.visitStatus << ", visits " << left.visits;
}
