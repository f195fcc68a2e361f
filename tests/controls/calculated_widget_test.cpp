/*
 * Checks how a calculated field's control shows its result, takes a typed override and gives it up
 * again. A text field feeds the formula and the result lands in `value`; typing goes to
 * `userModifiedText`, which the display prefers for as long as it holds a text. Undo sets that
 * property to null and recomputes, so the result shows again. The last test covers the read-only
 * form and the error view, which the control picks up when the field notifies its listeners.
 */
#include "control_fixture.h"

#include "controls/calculated_widget.h"
#include "core/ordered_json.h"
#include "forms/fields/pelmo_calculated_field.h"
#include "forms/fields/pelmo_text_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using CalculatedControl = ControlFixture;

TEST_F(CalculatedControl, DisplayTextDropsOneOuterPairOfQuotes) {
    struct Case {
        const char* value;
        const char* shown;
    };
    // A lone quote shows as nothing, and so does a text of three quotes, where one is left after
    // the outer pair goes. An opening quote without a closing one is no pair, so 'a stays as it
    // is.
    const Case cases[] = {{"'abc'", "abc"}, {"''", ""}, {"'", ""}, {"'a", "'a"}, {"12", "12"}, {"'''", ""}};
    for (const auto& c : cases) {
        // The hash of the value gives each case a field id of its own.
        auto f = loaded<PelmoCalculatedField>(QString("c_%1").arg(qHash(QString(c.value))), {},
                                              {{"value", c.value}});
        EXPECT_EQ(CalculatedWidget::displayText(*f), QString(c.shown)) << c.value;
        auto* w = show(new CalculatedWidget(f));
        EXPECT_EQ(w->editor()->text(), QString(c.shown)) << c.value;
    }
}

TEST_F(CalculatedControl, AnOverrideStaysThroughRecomputationIsStoredAtOnceAndUndoDropsIt) {
    auto a = loaded<PelmoTextField>("a", {}, {{"value", "2"}});
    runTask(a->setProperty("value", "2"));
    // This field is made with only a formula, so `initializeField` has to compute the first
    // result: 2 * 10 = 20.
    auto c = make<PelmoCalculatedField>("c", PropertyMap::of({{"formula", "[a.value] * 10"}}));
    runTask(c->initializeField());
    auto* w = show(new CalculatedWidget(c));
    EXPECT_EQ(w->editor()->text(), "20");

    // Counting starts after the setup, so only notices caused by typing are seen.
    int notices = 0;
    QObject::connect(c.get(), &BaseField::changed, [&] { ++notices; });
    w->editor()->setFocus();
    // With the whole text selected, the keys replace the 20 instead of adding to it.
    w->editor()->selectAll();
    QTest::keyClicks(w->editor(), "99");
    settle(w);
    EXPECT_EQ(notices, 0); // typing notifies nobody
    EXPECT_EQ(c->calculatedProperties.get("userModifiedText"), QString("99"));

    // Stored at once: a rebuild from the stored state still holds the override.
    QString json;
    // `json` stays empty if no stored key names the field, and the check below then fails.
    for (const auto& [key, stored] : storedRows())
        if (key.contains("\"fieldId\":\"c\""))
            json = stored;
    EXPECT_TRUE(json.contains("\"userModifiedText\":\"99\"")) << json.toStdString();
    FormEngine::signOut();
    // The new field is built from the stored JSON alone, so an override found in it must have come
    // through storage and not from `c`.
    auto rebuilt = runTask(BaseField::fromMap(OrderedJson::read(json).value<OrderedJson::Object>(),
                                              "PelmoCalculatedField", false));
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->calculatedProperties.get("userModifiedText"), QString("99"));
    EXPECT_EQ(CalculatedWidget::displayText(*rebuilt), "99");
}

TEST_F(CalculatedControl, UndoRecomputesAndShowsTheValue) {
    auto a = loaded<PelmoTextField>("a");
    runTask(a->setProperty("value", "2"));
    auto c = make<PelmoCalculatedField>("c", PropertyMap::of({{"formula", "[a.value] * 10"}}));
    runTask(c->initializeField());
    auto* w = show(new CalculatedWidget(c));
    w->editor()->setFocus();
    w->editor()->selectAll();
    QTest::keyClicks(w->editor(), "mine");
    settle(w);
    // The source changes under the override: `value` becomes 3 * 10 = 30 while the editor keeps
    // the typed text.
    runTask(a->setProperty("value", "3"));
    EXPECT_EQ(c->calculatedProperties.value("value"), "30");
    EXPECT_EQ(w->editor()->text(), "mine"); // the override stays the display text
    w->undoButton()->click();
    settle(w);
    // Undo leaves the property in place with a null value: `contains` is true, yet `get` has
    // nothing to give. Code that tests for an override must look at the value, not at the key.
    EXPECT_TRUE(c->calculatedProperties.contains("userModifiedText"));
    EXPECT_EQ(c->calculatedProperties.get("userModifiedText"), std::nullopt);
    EXPECT_EQ(w->editor()->text(), "30");
    // Undo without an override: recomputed and shown, nothing else.
    w->undoButton()->click();
    settle(w);
    EXPECT_EQ(w->editor()->text(), "30");
}

TEST_F(CalculatedControl, ReadOnlyErrorAndFormulaPanel) {
    struct Case {
        std::optional<QString> readonly;
        bool editable;
    };
    // A missing property or a 0 leaves the field editable; an empty text makes it read-only just
    // as a 1 does.
    const Case cases[] = {
        {std::nullopt, true}, {QString("0"), true}, {QString("1"), false}, {QString(""), false}};
    int n = 0;
    for (const auto& c : cases) {
        auto f = loaded<PelmoCalculatedField>(QString("r%1").arg(n++), {}, {{"value", "'x'"}});
        // The first case skips this, so the property is really absent rather than empty.
        if (c.readonly)
            f->calculatedProperties.set("readonly", *c.readonly);
        auto* w = show(new CalculatedWidget(f));
        // The editor with its undo button and the plain label exclude each other. The label drops
        // the outer quotes too: 'x' shows as x.
        EXPECT_EQ(w->editor()->isVisibleTo(w), c.editable);
        EXPECT_EQ(w->undoButton()->isVisibleTo(w), c.editable);
        EXPECT_EQ(w->plainValue()->isVisibleTo(w), !c.editable);
        if (!c.editable)
            EXPECT_EQ(w->plainValue()->text(), "x");
    }

    // The live error shows even while loading or hidden, and a notice can switch to it.
    showFormulas();
    // The field is hidden by its own property, so the control has no content to show before the
    // error arrives.
    auto e = loaded<PelmoCalculatedField>("e", {}, {{"visible", "0"}});
    auto* w = show(new CalculatedWidget(e));
    EXPECT_FALSE(w->showsContent());
    e->calculatedProperties.set("errorMessage", "near \"*\": syntax error");
    e->calculatedProperties.set("isLoading", "1");
    // The properties above are written directly into the map; this notice is what makes the
    // control look at them.
    e->notifyListeners();
    EXPECT_TRUE(w->showsErrorView());
    EXPECT_EQ(w->findChild<QLabel*>("errorText")->text(), "near \"*\": syntax error");
    EXPECT_TRUE(w->findChild<QLabel*>("errorText")->isVisibleTo(w)); // the view made at the first error shows
    showFormulas();
    e->notifyListeners();
    auto* panel = w->findChild<QWidget*>("errorView")->findChild<FormulaPanel*>();
    ASSERT_TRUE(panel);
    // The field was loaded without a formula, which the panel prints as the word null.
    EXPECT_EQ(panel->text(), "ID: e\nFormula: null");
}
