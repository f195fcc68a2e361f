/*
 * Clicks a checkbox control with the mouse and checks the field behind it as well as the pixels on
 * screen. Each test presets a field's live values, puts a control for it into the fixture's window
 * and acts on it by a click or a property write. Because the control queues its writes, the tests
 * call settle() after clicking and before reading the field. The drawing is checked by grabbing
 * the widget and sampling single points.
 */
#include "control_fixture.h"

#include "controls/checkbox_widget.h"
#include "forms/fields/pelmo_checkbox_field.h"

#include <QCheckBox>
#include <QLabel>
#include <QTest>

using CheckboxControl = ControlFixture;

// Only "1" shows as ticked. A missing value, "0" and even "true" show as unticked, so a tap on any
// of those three moves the field to "1", "Si", "Verdadero".
TEST_F(CheckboxControl, ATapWritesTheThreeValuesInOrder) {
    struct Case {
        std::optional<QString> value;
        bool shownTicked;
        QStringList written; // value, textValue, booleanValue after the tap
    };
    const Case cases[] = {
        {std::nullopt, false, {"1", "Si", "Verdadero"}},
        {QString("0"), false, {"1", "Si", "Verdadero"}},
        {QString("true"), false, {"1", "Si", "Verdadero"}},
        {QString("1"), true, {"0", "No", "Falso"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto f = loaded<PelmoCheckboxField>(QString("c%1").arg(n++), {}, {{"label", "Acepta"}});
        // A null optional leaves "value" unset, which tests a field that has had no value yet
        // apart from one holding "0".
        if (c.value)
            f->calculatedProperties.set("value", *c.value);
        auto* w = show(new CheckboxWidget(f));
        EXPECT_EQ(w->box()->isChecked(), c.shownTicked);
        // What each notice saw: the writes come one at a time, value first.
        QList<QStringList> seen;
        // Connected after the control is shown, so notices raised while it is being built are not
        // counted among the three.
        QObject::connect(f.get(), &BaseField::changed, [&] {
            seen << QStringList{f->calculatedProperties.value("value"),
                                f->calculatedProperties.value("textValue"),
                                f->calculatedProperties.value("booleanValue")};
        });
        QTest::mouseClick(w->box(), Qt::LeftButton);
        settle(w);
        ASSERT_EQ(seen.size(), 3);
        EXPECT_EQ(seen.at(0).at(0), c.written.at(0));
        // At the first notice "value" is new but "textValue" must still be old. Writing all three
        // before notifying would fail here.
        EXPECT_NE(seen.at(0).at(1), c.written.at(1));
        EXPECT_EQ(seen.at(1).at(1), c.written.at(1));
        EXPECT_NE(seen.at(1).at(2), c.written.at(2));
        EXPECT_EQ(seen.at(2), c.written);
        EXPECT_EQ(w->box()->isChecked(), c.written.at(0) == "1");
    }
}

TEST_F(CheckboxControl, ReadOnlyIgnoresTapsAndTheRowAlsoToggles) {
    auto ro = loaded<PelmoCheckboxField>("ro", {}, {{"readonly", "1"}, {"value", "0"}});
    auto* r = show(new CheckboxWidget(ro));
    QTest::mouseClick(r->box(), Qt::LeftButton);
    QTest::mouseClick(r->caption(), Qt::LeftButton);
    settle(r);
    // Neither tap may change the value: the box and the caption both obey "readonly".
    EXPECT_EQ(ro->calculatedProperties.value("value"), "0");

    auto f = loaded<PelmoCheckboxField>("c", {}, {{"readonly", "0"}, {"label", "Acepta"}});
    auto* w = show(new CheckboxWidget(f, false));
    QTest::mouseClick(w->caption(), Qt::LeftButton);
    settle(w);
    EXPECT_EQ(f->calculatedProperties.value("booleanValue"), "Verdadero");

    auto cell = loaded<PelmoCheckboxField>("cell", {}, {{"label", "Acepta"}});
    auto* inCell = show(new CheckboxWidget(cell, true));
    EXPECT_FALSE(inCell->caption()->isVisibleTo(inCell));
    EXPECT_TRUE(inCell->box()->isVisibleTo(inCell));
}

TEST_F(CheckboxControl, ATickedBoxShowsTheTickInTheBackgroundColourOnATextColourFill) {
    const QColor text("#1565C0");
    const QColor background("#FFF59D");
    for (const bool inTable : {false, true}) {
        auto f = loaded<PelmoCheckboxField>(
            QString("t%1").arg(int(inTable)), {},
            {{"value", "1"}, {"textColor", text.name()}, {"backgroundColor", background.name()}});
        auto* w = show(new CheckboxWidget(f, inTable));
        // Where the box is drawn: an 18-pixel square 2 pixels in from the box's left, centred.
        const QRect square(w->box()->mapTo(w, QPoint(2, (w->box()->height() - 18) / 2)), QSize(18, 18));
        // Takes fractions of the 18-pixel square: (0.42, 0.7) becomes int(7.56) = 7 across and
        // int(12.6) = 12 down. Each call grabs the widget again, so a colour read after a write
        // shows the new state.
        auto pixel = [&](double fx, double fy) {
            return QColor(
                       w->grab().toImage().pixel(square.left() + int(fx * 18), square.top() + int(fy * 18)))
                .name();
        };
        EXPECT_EQ(pixel(0.2, 0.2), text.name()) << inTable;        // the fill
        EXPECT_EQ(pixel(0.42, 0.7), background.name()) << inTable; // on the tick
        runTask(f->setProperty("value", "0"));
        EXPECT_EQ(pixel(0.2, 0.2), background.name()) << inTable; // empty
        // int(0.03 * 18) is 0, so this samples the top row of the square, on its edge.
        EXPECT_EQ(pixel(0.5, 0.03), text.name()) << inTable;      // the outline
    }
}
