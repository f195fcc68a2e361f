// The floating emergency button stands over the page at its default place; the page keeps room
// for it, so that scrolled to the end no control the seller may press lies under it.
#include "form_screen_fixture.h"

#include "controls/table_widget.h"
#include "support/standin_server.h"
#include "ui/emergency_button.h"
#include "ui/emergency_button_wrapper.h"

#include <QAbstractButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>

namespace {
// A form definition of the demo company, as the stand-in serves it.
QString demoForm(const QString& id) {
    const QRegularExpression form(QStringLiteral("<form id=\"%1\">.*?</form>").arg(id));
    return form.match(StandinServer::fixtureText(QStringLiteral("ListForms"))).captured(0);
}

// The buttons and inputs in the scroll area whose shown part lies under the emergency button.
QStringList controlsUnderTheButton(EmergencyButtonWrapper* wrapper, QScrollArea* scroll) {
    const QRect button = wrapper->button()->geometry();
    const QRect viewport(scroll->viewport()->mapTo(wrapper, QPoint()), scroll->viewport()->size());
    QStringList under;
    for (QWidget* w : scroll->widget()->findChildren<QWidget*>()) {
        if (!w->isVisible() || (!qobject_cast<QAbstractButton*>(w) && w->focusPolicy() == Qt::NoFocus))
            continue;
        const QRect shown = QRect(w->mapTo(wrapper, QPoint()), w->size()) & viewport;
        if (shown.intersects(button))
            under << QStringLiteral("%1 %2 at %3,%4")
                         .arg(QLatin1String(w->metaObject()->className()), w->objectName())
                         .arg(shown.x())
                         .arg(shown.y());
    }
    return under;
}

class EmergencyButtonRoom : public ShowFormFixture {
protected:
    void SetUp() override {
        User::showEmergencyButton = true;
        ShowFormFixture::SetUp();
    }
    void TearDown() override {
        ShowFormFixture::TearDown();
        User::showEmergencyButton = false;
    }

    // At each window size, scrolled to the end: the form's last control shows its buttons, and none
    // of the form's controls lies under the button.
    void expectLastControlReachable(ShowForm* screen) {
        auto* wrapper = screen->findChild<EmergencyButtonWrapper*>();
        auto* scroll = screen->findChild<QScrollArea*>(QStringLiteral("formScroll"));
        ASSERT_TRUE(wrapper && scroll);
        QWidget* last = screen->fieldControls().last();
        for (const QSize size : {QSize(1024, 720), QSize(800, 600)}) {
            SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
            window->resize(size);
            waitUntil([] { return false; }, 100); // the layout passes
            ASSERT_TRUE(wrapper->button()->isVisible());
            EXPECT_EQ(wrapper->button()->geometry().bottomRight(),
                      QPoint(wrapper->width() - 17, wrapper->height() - 17)); // its default place
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            QApplication::processEvents();
            // The last control is shown whole, buttons included.
            const QRect viewport(scroll->viewport()->mapTo(wrapper, QPoint()), scroll->viewport()->size());
            EXPECT_TRUE(viewport.contains(QRect(last->mapTo(wrapper, QPoint()), last->size())));
            EXPECT_FALSE(last->findChildren<QAbstractButton*>().isEmpty());
            const QStringList under = controlsUnderTheButton(wrapper, scroll);
            EXPECT_TRUE(under.isEmpty()) << under.join(QStringLiteral("; ")).toStdString();
        }
    }
};
} // namespace

TEST_F(EmergencyButtonRoom, TheSurveysLocationButtonIsReachable) {
    Form survey = form();
    survey.formXML = demoForm(QStringLiteral("70"));
    ASSERT_TRUE(survey.formXML.contains(QStringLiteral("Ubicación del punto")));
    ShowForm* screen = open(argsFor(survey, newInstance()));
    ASSERT_TRUE(screen);
    expectLastControlReachable(screen);
}

TEST_F(EmergencyButtonRoom, TheOrderFormsSignatureIsReachableWithTheGridOpen) {
    Form order = form();
    order.formXML = demoForm(QStringLiteral("71"));
    ASSERT_TRUE(order.formXML.contains(QStringLiteral("signatureField")));
    ShowForm* screen = open(argsFor(order, newInstance()));
    ASSERT_TRUE(screen);
    auto* table = screen->findChild<TableWidget*>();
    ASSERT_TRUE(table);
    table->toggleGrid();
    ASSERT_TRUE(waitUntil([&] { return table->grid() != nullptr; }));
    expectLastControlReachable(screen);
}
