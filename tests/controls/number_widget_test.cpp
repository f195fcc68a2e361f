/*
 * Types or pastes text into the number box and compares three results: the text left in the box,
 * the canonical number stored in the field, and the error the box shows. Further tests cover
 * values changed from outside, the clear button, and the check for a required value. Each builds a
 * field first, then a widget on it, and lets pending work settle after input.
 */
#include "control_fixture.h"

#include "controls/number_widget.h"
#include "forms/fields/pelmo_number_field.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using NumberControl = ControlFixture;

TEST_F(NumberControl, WhatIsTypedStaysInTheBoxAndTheCanonicalNumberIsStored) {
    struct Case {
        const char* typed;
        const char* box;
        const char* stored;
        bool paste = false;
        bool invalid = false; // the box marks a text that is no number
    };
    // Box and store differ on purpose: "1." stays as typed but is stored as "1.0", "007" as "7",
    // and "-0" loses its sign. Very small and very large numbers are stored with an exponent, as
    // 1e-7 and 1e+21 show. Text with two separators is no number, so it is kept unchanged in both
    // places and marked.
    const Case cases[] = {
        {"1.5", "1.5", "1.5"}, // "1", ".", "5" key by key
        {"1.", "1.", "1.0"},
        {".5", ".5", "0.5"},
        {"-0", "-0", "0"},
        {"00", "00", "0"},
        {"007", "007", "7"},
        {"0.0", "0.0", "0.0"},
        {"0.001", "0.001", "0.001"},
        {"0.0000001", "0.0000001", "1e-7"},
        {"-", "-", "-", false, true},
        {"1-2", "1-2", "1-2", false, true},
        {"12a3", "123", "123"},       // typed: the letter never reaches the box
        {"12a3", "123", "123", true}, // pasted
        {"999999999999999999999", "999999999999999999999", "1e+21"},
        // The decimal comma of a Spanish keyboard is the decimal point, never dropped.
        {"1,5", "1,5", "1.5"},
        {"2,50", "2,50", "2.5"},
        {"1 2,5+", "12,5", "12.5", true},
        {"1,2,3", "1,2,3", "1,2,3", false, true},
        {"1.234,5", "1.234,5", "1.234,5", true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new id per case keeps a value stored by one case from being loaded by the next.
        auto f = loaded<PelmoNumberField>(QString("n%1").arg(n++));
        auto* w = show(new NumberWidget({}, f));
        // The box takes the focus before any input, as it would when a user clicks into it.
        w->lineEdit()->setFocus();
        if (c.paste) {
            QGuiApplication::clipboard()->setText(QString::fromLatin1(c.typed));
            w->lineEdit()->paste();
        } else {
            QTest::keyClicks(w->lineEdit(), QString::fromLatin1(c.typed));
        }
        settle(w);
        EXPECT_EQ(w->lineEdit()->text(), QString::fromLatin1(c.box)) << c.typed;
        EXPECT_EQ(f->calculatedProperties.value("value"), QString::fromLatin1(c.stored)) << c.typed;
        EXPECT_EQ(w->boxError(), c.invalid ? QString("El valor debe ser un número válido") : QString())
            << c.typed;
        // A text kept as typed is never taken for a number: the field refuses it on submission.
        EXPECT_EQ(runTask(f->validateField()).isValid, !c.invalid) << c.typed;
    }
}

TEST_F(NumberControl, AValueChangedElsewhereReplacesTheBoxAndClearEmptiesIt) {
    auto f = loaded<PelmoNumberField>("n", {}, {{"value", "4"}, {"readonly", "1"}});
    auto* w = show(new NumberWidget("key", f));
    EXPECT_EQ(w->lineEdit()->text(), "4");
    EXPECT_TRUE(w->lineEdit()->isReadOnly());
    EXPECT_FALSE(w->clearButton()->isVisibleTo(w)); // read-only: no clear button
    // The change comes through the field, not the keyboard, and must replace the text even though
    // the box is read-only.
    runTask(f->setProperty("value", "12.5"));
    EXPECT_EQ(w->lineEdit()->text(), "12.5");

    runTask(f->setProperty("readonly", "0"));
    // The button depends on two things: the field can be edited and it holds a value. After the
    // click the value is gone, so the button must go too.
    ASSERT_TRUE(w->clearButton()->isVisibleTo(w));
    w->clearButton()->click();
    settle(w);
    EXPECT_EQ(f->calculatedProperties.value("value"), "");
    EXPECT_EQ(w->lineEdit()->text(), "");
    EXPECT_FALSE(w->clearButton()->isVisibleTo(w));
}

TEST_F(NumberControl, TheBoxCheckMarksAnEmptyBoxOnlyWhenRequiredIsExactlyOne) {
    struct Case {
        const char* required;
        const char* value;
        bool passes;
    };
    // The flag is compared as plain text: '1' with its quotes is a different string from 1, so an
    // empty box passes there.
    const Case cases[] = {{"1", "", false}, {"'1'", "", true}, {"0", "", true}, {"1", "3", true}};
    int n = 0;
    for (const auto& c : cases) {
        auto f = loaded<PelmoNumberField>(QString("n%1").arg(n++), {},
                                          {{"required", c.required}, {"value", c.value}});
        auto* w = show(new NumberWidget({}, f));
        // checkBox() both answers whether the box passes and sets the error, so it has to run
        // before boxError() is read.
        EXPECT_EQ(w->checkBox(), c.passes) << c.required << c.value;
        EXPECT_EQ(w->boxError(), c.passes ? QString() : QString("Este campo es requerido")) << c.required;
    }
}
