/*
 * Checks what surrounds a field's input: whether content, an error or nothing shows, the colours
 * and caption, the formula panel, and how often a control redraws. Tests write the definition map
 * (properties) or the live map (calculatedProperties) and then build a control or send a notice,
 * the two moments at which direct writes are picked up. Notices sent inside a NoticeBatch are
 * gathered into one redraw; outside a batch the redraw happens at once. The formula panel follows
 * a flag per control type, which is looked at again on a rebuild.
 */
#include "control_fixture.h"

#include "controls/calculated_widget.h"
#include "controls/text_widget.h"
#include "forms/fields/pelmo_calculated_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/notice_batch.h"
#include "screens/shell/configuration_form.h"

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

using FieldFrame = ControlFixture;

TEST_F(FieldFrame, LoadingAndVisibilityDecideWhetherAnythingShows) {
    struct Case {
        const char* name;
        std::optional<QString> isLoading; // definition map
        std::optional<QString> visible;   // live map
        bool shown;
    };
    // An absent isLoading counts as still loading, so only "0" lets content show. Visibility works
    // the other way round: absent or empty shows the field, and 0, '0' or false hides it.
    const Case cases[] = {
        {"never initialised", std::nullopt, std::nullopt, false},
        {"loading", QString("1"), std::nullopt, false},
        {"loaded, visible absent", QString("0"), std::nullopt, true},
        {"visible 1", QString("0"), QString("1"), true},
        {"visible '1'", QString("0"), QString("'1'"), true},
        {"visible empty", QString("0"), QString(""), true},
        {"visible 0", QString("0"), QString("0"), false},
        {"visible '0'", QString("0"), QString("'0'"), false},
        {"visible false", QString("0"), QString("false"), false},
    };
    for (const auto& c : cases) {
        // The field is made without loading it, so isLoading is left to the case. Spaces in the
        // name become underscores to form the id: "visible 0" gives "visible_0".
        auto f = make<PelmoTextField>(QString::fromLatin1(c.name).replace(' ', '_'));
        if (c.isLoading)
            f->properties.set("isLoading", *c.isLoading);
        if (c.visible)
            f->calculatedProperties.set("visible", *c.visible);
        auto* w = show(new TextWidget(f));
        EXPECT_EQ(w->showsContent(), c.shown) << c.name;
        EXPECT_FALSE(w->showsErrorView()) << c.name;
    }
}

TEST_F(FieldFrame, ErrorViewShowsOnlyTheErrorAndNoInput) {
    auto f = loaded<PelmoTextField>("t", PropertyMap::of({{"errorMessage", "no such column: x"}}),
                                    {{"label", "Nombre"}, {"value", "abc"}});
    showFormulas();
    auto* w = show(new TextWidget(f));
    EXPECT_TRUE(w->showsErrorView());
    EXPECT_TRUE(w->findChildren<QLineEdit*>().isEmpty()); // no editor can be reached
    auto* error = w->findChild<QLabel*>("errorText");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), "no such column: x");
    EXPECT_EQ(error->palette().color(QPalette::WindowText), QColor(Qt::red));
    // The error view has a formula panel of its own, so the search starts from that view and not
    // from the whole control.
    auto* panel = w->findChild<QWidget*>("errorView")->findChild<FormulaPanel*>();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisibleTo(w));
    EXPECT_EQ(panel->text(), "ID: t");
    // A notice does not bring the input back: the choice is made when the control is made.
    f->properties.set("errorMessage", "");
    f->notifyListeners();
    EXPECT_TRUE(w->showsErrorView());
}

TEST_F(FieldFrame, ColoursCaptionAndGridCell) {
    struct Case {
        std::optional<QString> background, text;
        QColor expectedBackground, expectedText;
    };
    // The eight-digit form has no # and puts alpha first: "80112233" is alpha 0x80 with 0x11,
    // 0x22, 0x33 as red, green and blue, whereas QColor takes alpha last.
    const Case cases[] = {
        {std::nullopt, std::nullopt, Qt::white, Qt::black},
        {QString("#ff0000"), QString("#00ff00"), QColor(255, 0, 0), QColor(0, 255, 0)},
        {QString("80112233"), QString("#0000ff"), QColor(0x11, 0x22, 0x33, 0x80), QColor(0, 0, 255)},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto f = loaded<PelmoTextField>(QString("t%1").arg(n++), {}, {{"label", "Nombre"}});
        if (c.background)
            f->calculatedProperties.set("backgroundColor", *c.background);
        if (c.text)
            f->calculatedProperties.set("textColor", *c.text);
        auto* w = show(new TextWidget(f));
        auto* body = w->findChild<QWidget*>("normalView");
        EXPECT_EQ(body->palette().color(QPalette::Window), c.expectedBackground);
        auto* caption = w->findChild<QLabel*>("caption");
        EXPECT_EQ(caption->text(), "Nombre");
        EXPECT_TRUE(caption->font().bold() && caption->font().italic());
        EXPECT_EQ(caption->palette().color(QPalette::WindowText), c.expectedText);
    }
    // With a label and a value present, the missing caption and clear button come from the grid
    // cell and not from empty content.
    auto cell = loaded<PelmoTextField>("cell", {}, {{"label", "Nombre"}, {"value", "x"}});
    auto* w = show(new TextWidget(cell, true));
    EXPECT_FALSE(w->findChild<QLabel*>("caption")->isVisibleTo(w));
    EXPECT_FALSE(w->clearButton()->isVisibleTo(w));
}

TEST_F(FieldFrame, FormulaPanelFollowsTheConfigurationSwitchAtTheNextRebuild) {
    auto f = loaded<PelmoTextField>("t", {}, {{"label", "Nombre"}});
    auto* w = show(new TextWidget(f));
    auto* panel = w->findChild<QWidget*>("normalView")->findChild<FormulaPanel*>();
    EXPECT_FALSE(panel->isVisibleTo(w));

    // A static hook, replaced by one that completes at once; being static it outlives the test, so
    // it is set back to null at the end.
    ConfigurationForm::refreshOwnerPreferences = []() -> QCoro::Task<> { co_return; };
    ConfigurationForm screen(nullptr, false);
    runTask(screen.toggleShowFormulas());
    EXPECT_TRUE(FormulaFlags::get(FormulaFlags::text));
    EXPECT_TRUE(FormulaFlags::get(FormulaFlags::dropdown));
    EXPECT_FALSE(panel->isVisibleTo(w)); // not before the next rebuild
    f->notifyListeners();
    EXPECT_TRUE(panel->isVisibleTo(w));
    EXPECT_EQ(panel->text(), "ID: t");

    // A control that starts reads the stored preference into its type's flag.
    FormulaFlags::setAll(false);
    // The switch above left the stored preference on, while setAll(false) cleared the flags in
    // memory, so the flag can only come back by being read from storage.
    auto g = loaded<PelmoTextField>("u");
    auto* second = show(new TextWidget(g));
    ASSERT_TRUE(waitUntil([] { return FormulaFlags::get(FormulaFlags::text); }));
    g->notifyListeners();
    EXPECT_TRUE(second->findChild<QWidget*>("normalView")->findChild<FormulaPanel*>()->isVisibleTo(second));
    ConfigurationForm::refreshOwnerPreferences = nullptr;
}

TEST_F(FieldFrame, APanelShowsTheLinesItWasGivenWhileHidden) {
    // The panel's rows are built when it is first shown: they must be the latest lines.
    const auto rows = [](FormulaPanel& panel) {
        // Collects the panel's label texts in child order and leaves out any that hold just
        // U+0192, which is not among the lines passed in.
        QStringList out;
        for (auto* label : panel.findChildren<QLabel*>())
            if (label->text() != QStringLiteral("\u0192"))
                out << label->text();
        return out;
    };
    FormulaPanel panel;
    EXPECT_TRUE(panel.isHidden());
    panel.setLines({{"ID:", "a"}});
    panel.setLines({{"ID:", "b"}, {"value:", "7"}});
    panel.show();
    EXPECT_EQ(rows(panel), (QStringList{"ID:", "b", "value:", "7"}));
    panel.setLines({{"ID:", "c"}});
    // No event loop turn runs between setLines and this check, so old rows still waiting in
    // deleteLater as children of the panel would be counted here.
    EXPECT_EQ(rows(panel), (QStringList{"ID:", "c"}));
    panel.hide();
    panel.setLines({{"ID:", "d"}});
    panel.show();
    EXPECT_EQ(rows(panel), (QStringList{"ID:", "d"}));
}

namespace {
// A calculated field's control that counts its redraws.
class CountingCalculatedWidget : public CalculatedWidget {
public:
    using CalculatedWidget::CalculatedWidget;
    // Building and showing a control can redraw it too, so tests set this to zero before the step
    // they measure.
    int redraws = 0;

protected:
    void refreshInput() override {
        ++redraws;
        CalculatedWidget::refreshInput();
    }
};
} // namespace

TEST_F(FieldFrame, AKeystrokeRedrawsEachControlOfAChainOnceWithItsLastValue) {
    // c1 reads a, each next one the one before: each is notified several times in the cascade.
    auto a = loaded<PelmoTextField>("a", {}, {{"value", "1"}});
    QList<std::shared_ptr<PelmoCalculatedField>> chain;
    for (int k = 1; k <= 3; ++k) {
        const QString reads = k == 1 ? QStringLiteral("a") : QStringLiteral("c%1").arg(k - 1);
        chain << make<PelmoCalculatedField>(
            QStringLiteral("c%1").arg(k),
            PropertyMap::of({{"formula", QStringLiteral("[%1.value] + 1").arg(reads)}}));
        // Fields are initialised in chain order, so each formula finds its source already
        // computed: with a at 1 they give 2, 3 and 4.
        runTask(chain.last()->initializeField());
    }
    auto* input = show(new TextWidget(a));
    QList<CountingCalculatedWidget*> controls;
    for (const auto& c : chain)
        controls << show(new CountingCalculatedWidget(c));
    EXPECT_EQ(controls.last()->editor()->text(), "4");

    for (auto* c : controls)
        c->redraws = 0;
    input->lineEdit()->setFocus();
    // The key is added to the text already there, turning "1" into "15", so the chain must end at
    // 16, 17 and 18.
    QTest::keyClick(input->lineEdit(), Qt::Key_5);
    settle(input);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(controls[k]->redraws, 1) << "c" << k + 1;
        EXPECT_EQ(controls[k]->editor()->text(), QString::number(15 + k + 1)) << "c" << k + 1;
    }

    // A change made in code shows as soon as it returns, without a turn of the event loop.
    runTask(a->setProperty("value", "20"));
    EXPECT_EQ(controls.last()->editor()->text(), "23");
}

TEST_F(FieldFrame, ARedrawAskedDuringACascadeThatWaitsRunsAtTheNextTurnOfTheEventLoop) {
    auto f = loaded<PelmoCalculatedField>("t", {}, {{"value", "a"}});
    auto* w = show(new CountingCalculatedWidget(f));
    // The second control is there to be deleted while its redraw is pending; a queued redraw that
    // still pointed at it would touch freed memory.
    auto g = loaded<PelmoCalculatedField>("u", {}, {{"value", "a"}});
    auto* gone = show(new CountingCalculatedWidget(g));
    w->redraws = 0;
    {
        NoticeBatch cascade; // still open while the loop turns, as a cascade waiting for a reply
        f->calculatedProperties.set("value", "b");
        f->notifyListeners();
        g->notifyListeners();
        delete gone; // its redraw never runs
        // Both changes come before the loop turns, so the single redraw that follows shows c and
        // the intermediate b never appears.
        f->calculatedProperties.set("value", "c");
        f->notifyListeners();
        EXPECT_EQ(w->editor()->text(), "a");
        QApplication::processEvents();
        EXPECT_EQ(w->editor()->text(), "c");
        EXPECT_EQ(w->redraws, 1);
    }
    EXPECT_EQ(w->redraws, 1); // nothing left for the end of the cascade
    // Outside a cascade a notice redraws at once.
    f->calculatedProperties.set("value", "d");
    f->notifyListeners();
    EXPECT_EQ(w->editor()->text(), "d");
    EXPECT_EQ(w->redraws, 2);
}
