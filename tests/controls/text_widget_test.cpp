/*
 * Drives the one-line and multi-line text controls, and for long pastes the number and calculated
 * ones, against loaded fields. Keys, clicks and pastes go into the real box; after settle the
 * tests read the field's live properties, the stored rows and the control's look. In the other
 * direction a property is written or listeners are notified, and the box must follow without being
 * replaced or disturbing the typist. The last tests hold the controls to the longest value
 * allowed, on both sides of the limit.
 */
#include "control_fixture.h"

#include "controls/calculated_widget.h"
#include "controls/number_widget.h"
#include "controls/text_widget.h"
#include "forms/fields/pelmo_calculated_field.h"
#include "forms/fields/pelmo_number_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/formula_engine.h"

#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

using TextControl = ControlFixture;

// Each key starts a write of its own. The listener notes the field's value and the dependent value
// at every change, so a lost, merged or reordered write shows up in the lists.
TEST_F(TextControl, TypingWritesEveryKeystrokeInOrderAndRecomputesDependants) {
    auto a = loaded<PelmoTextField>("a", {}, {{"label", "Nombre"}});
    // The formula joins the value and a "!", so typing "ab" must give "ab!". It is initialized
    // before any key is typed, so the first keystroke is already recomputed.
    auto c = make<PelmoCalculatedField>("c", PropertyMap::of({{"formula", "[a.value] || '!'"}}));
    runTask(c->initializeField());
    QStringList written;
    QStringList recomputed;
    QObject::connect(a.get(), &BaseField::changed, [&] {
        written << a->calculatedProperties.value("value");
        recomputed << c->calculatedProperties.value("value");
    });
    auto* w = show(new TextWidget(a));
    w->lineEdit()->setFocus();
    QTest::keyClicks(w->lineEdit(), "abc");
    settle(w);
    EXPECT_EQ(written, (QStringList{"a", "ab", "abc"}));
    // Each write's recomputation saw its own keystroke: no write overtook another.
    EXPECT_EQ(recomputed, (QStringList{"a!", "ab!", "abc!"}));
    EXPECT_EQ(a->calculatedProperties.value("value"), "abc");
    EXPECT_EQ(w->boxText(), "abc");
    bool stored = false;
    for (const auto& [key, json] : storedRows())
        stored = stored || (key.contains("\"fieldId\":\"a\"") && json.contains("\"value\":\"abc\""));
    EXPECT_TRUE(stored);
}

// While the box has focus its text belongs to the user, and writes from elsewhere change only the
// field. Without focus the box shows the field's value again.
TEST_F(TextControl, CursorAndFocusSurviveARefreshAndTheBoxFollowsOtherWritesOnlyWithoutFocus) {
    auto a = loaded<PelmoTextField>("a", {}, {{"label", "Nombre"}});
    auto* w = show(new TextWidget(a));
    // A widget has keyboard focus only in an active window, and activation may take some time,
    // hence the wait below.
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    w->lineEdit()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return w->lineEdit()->hasFocus(); }));
    QTest::keyClicks(w->lineEdit(), "hello");
    settle(w);
    w->lineEdit()->setCursorPosition(2);
    QLineEdit* box = w->lineEdit();
    // Forces a refresh with no change of value. Filling the box again at this point would move the
    // cursor from 2 to the end.
    a->notifyListeners();
    EXPECT_EQ(w->lineEdit(), box); // the same box, not a new one
    EXPECT_TRUE(box->hasFocus());
    EXPECT_EQ(box->cursorPosition(), 2);
    EXPECT_EQ(box->text(), "hello");

    // A formula writes while the user types: the box stays theirs.
    runTask(a->setProperty("value", "from formula"));
    // The field now holds "from formula" while the box still shows "hello"; the two may differ for
    // as long as the focus stays.
    EXPECT_EQ(box->text(), "hello");
    // Without focus the box follows the value.
    box->clearFocus();
    runTask(a->setProperty("value", "restored"));
    EXPECT_EQ(box->text(), "restored");
}

TEST_F(TextControl, ClearButtonHintMultilineAndReadOnly) {
    auto a = loaded<PelmoTextField>("a", {}, {{"hint", "Escriba"}});
    auto* w = show(new TextWidget(a));
    EXPECT_EQ(w->lineEdit()->placeholderText(), "Escriba");
    EXPECT_FALSE(w->clearButton()->isVisibleTo(w)); // no value, no button
    runTask(a->setProperty("value", "abc"));
    ASSERT_TRUE(w->clearButton()->isVisibleTo(w));
    w->clearButton()->click();
    settle(w);
    EXPECT_EQ(a->calculatedProperties.value("value"), "");
    EXPECT_EQ(w->boxText(), "");

    auto ro = loaded<PelmoTextField>("ro", {}, {{"value", "fixed"}, {"readonly", "1"}});
    auto* r = show(new TextWidget(ro));
    EXPECT_TRUE(r->lineEdit()->isReadOnly());
    EXPECT_FALSE(r->clearButton()->isVisibleTo(r)); // a read-only value cannot be erased

    auto multi = loaded<PelmoTextField>("m", {}, {{"multiline", "1"}, {"value", "one"}});
    auto* m = show(new TextWidget(multi));
    ASSERT_TRUE(m->textEdit());
    // The height with one line of text, kept to show that the box grows when Return adds a second.
    const int oneLine = m->textEdit()->height();
    m->textEdit()->setFocus();
    // The cursor of a new text box stands at the start, so without this the typed text would go in
    // front of "one".
    m->textEdit()->moveCursor(QTextCursor::End);
    QTest::keyClick(m->textEdit(), Qt::Key_Return);
    QTest::keyClicks(m->textEdit(), "two");
    settle(m);
    EXPECT_EQ(multi->calculatedProperties.value("value"), "one\ntwo");
    EXPECT_GT(m->textEdit()->height(), oneLine);
}

TEST_F(TextControl, OneRowLayoutAndTheFixedFormsBuilder) {
    auto a = loaded<PelmoTextField>("a", {}, {{"label", "Nombre"}, {"oneRow", "1"}});
    auto* w = show(new TextWidget(a));
    EXPECT_FALSE(w->findChild<QLabel*>("caption")->isVisibleTo(w));
    EXPECT_TRUE(w->findChild<QLabel*>("sideCaption")->isVisibleTo(w));
    EXPECT_EQ(w->findChild<QLabel*>("sideCaption")->text(), "Nombre");

    // The group-visit description box never shows the panel.
    FormulaFlags::setAll(true);
    auto d = loaded<PelmoTextField>("d");
    QWidget* built = TextWidget::buildWidget(window.get(), d, "descriptionKey", false, false);
    show(built);
    // A refresh could bring the panel back, so its visibility is checked after one.
    d->notifyListeners();
    EXPECT_TRUE(built->findChild<QWidget*>("descriptionKey"));
    EXPECT_FALSE(built->findChild<QWidget*>("normalView")->findChild<FormulaPanel*>()->isVisibleTo(built));
}

TEST_F(TextControl, TheBoxTextUnderlineAndClearIconFollowTheTextColourOverTheFieldBackground) {
    // Draws the whole control and reads one pixel, given in the box's coordinates. What is behind
    // a see-through box is therefore in the picture. Widget coordinates serve as image pixels,
    // which fits a device pixel ratio of 1.
    const auto at = [](QWidget* control, QWidget* box, QPoint p) {
        return control->grab().toImage().pixelColor(box->mapTo(control, p));
    };
    // Every opaque pixel of the icon is in the colour, and there is one.
    const auto iconIn = [](const QIcon& icon, const QColor& colour) {
        const QImage img = icon.pixmap(24, 24).toImage();
        int opaque = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                // Pixels at the smoothed edges are partly transparent and may be rounded to a
                // slightly different colour, so only fully opaque ones are compared.
                if (c.alpha() != 255)
                    continue;
                if (c.rgb() != colour.rgb())
                    return false;
                ++opaque;
            }
        }
        // An empty icon has no opaque pixel and must not pass as correctly coloured.
        return opaque > 0;
    };
    // The same colours as the hex texts given to the field below, so pixels can be compared
    // exactly.
    const QColor orange(0xF6, 0x9E, 0x13), blue(0x15, 0x65, 0xC0), cream(0xFF, 0xF3, 0xE0);
    for (const char* multiline : {"0", "1"}) {
        auto f = loaded<PelmoTextField>(QString("c%1").arg(multiline), {},
                                        {{"value", "abc"},
                                         {"multiline", multiline},
                                         {"textColor", "#F69E13"},
                                         {"backgroundColor", "#FFF3E0"}});
        auto* w = show(new TextWidget(f));
        QWidget* box = w->editor();
        EXPECT_EQ(box->palette().color(QPalette::Text), orange) << multiline;
        EXPECT_EQ(box->font().pointSize(), 16) << multiline;
        EXPECT_EQ(at(w, box, {box->width() / 2, box->height() - 1}), orange) << multiline; // underline
        // The text "abc" is at the left, so a point 4 pixels from the right edge at mid-height
        // shows only the background, which is the field's colour and not a fill of the box.
        EXPECT_EQ(at(w, box, {box->width() - 4, box->height() / 2}), cream) << multiline;  // see-through
        EXPECT_TRUE(iconIn(w->clearButton()->icon(), orange)) << multiline;

        f->calculatedProperties.set("textColor", "#1565C0");
        // The colour was set straight in the map, so the listeners are told by hand. The control
        // must then recolour the text, the underline and the icon of the box it already has.
        f->notifyListeners();
        EXPECT_EQ(box->palette().color(QPalette::Text), blue) << multiline;
        EXPECT_EQ(at(w, box, {box->width() / 2, box->height() - 1}), blue) << multiline;
        EXPECT_TRUE(iconIn(w->clearButton()->icon(), blue)) << multiline;
    }
}

// A one-line box takes a pasted text whole, past Qt's 32,767 characters, up to the longest value a
// formula takes; a paste past that is refused whole, and the field says so until the next edit.
TEST_F(TextControl, APasteIsTakenWholeUpToTheValueCapAndALongerOneIsRefusedWithANote) {
    // One row for each control. The functions build the control and find its box inside the loop,
    // since the three classes have different accessors.
    struct Case {
        const char* name;
        std::function<InputControl*()> make;
        std::function<QLineEdit*(InputControl*)> box;
        QString key;                                   // where the typed text lands in the live map
        std::function<QString(const QString&)> stored; // what the field keeps of a box text
    };
    const auto same = [](const QString& text) { return text; };
    const Case cases[] = {
        {"text", [&] { return show(new TextWidget(loaded<PelmoTextField>("t"))); },
         [](InputControl* w) { return static_cast<TextWidget*>(w)->lineEdit(); }, "value", same},
        {"number", [&] { return show(new NumberWidget("k", loaded<PelmoNumberField>("n"))); },
         [](InputControl* w) { return static_cast<NumberWidget*>(w)->lineEdit(); }, "value",
         NumberWidget::storedText},
        {"calculated",
         [&] {
             // Text typed over a calculated value is kept under userModifiedText, apart from the
             // formula's own result, so this case reads another key.
             return show(new CalculatedWidget(
                 loaded<PelmoCalculatedField>("c", PropertyMap::of({{"formula", "'x'"}}))));
         },
         [](InputControl* w) { return static_cast<CalculatedWidget*>(w)->editor(); }, "userModifiedText",
         same},
    };
    // Digits only, so that the number box takes the same text as the other two.
    const QString digits = QString("1234567890").repeated(5000); // 50,000 characters
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputControl* w = c.make();
        QLineEdit* box = c.box(w);
        BaseField& field = w->field();
        QApplication::clipboard()->setText(digits);
        box->setFocus();
        box->paste();
        settle(w);
        EXPECT_EQ(box->text(), digits);
        EXPECT_EQ(field.calculatedProperties.value(c.key), c.stored(digits));
        EXPECT_TRUE(storedFor(field.id).contains(c.stored(digits)));
        EXPECT_EQ(w->lengthNote(), "");
        // Emptied first, so that the text found after the copy comes from the box and not from the
        // paste before.
        QApplication::clipboard()->clear();
        box->selectAll();
        box->copy();
        EXPECT_EQ(QApplication::clipboard()->text(), box->text());

        // Past the cap nothing of the paste is taken.
        const QString before = box->text();
        const QString stored = field.calculatedProperties.value(c.key);
        // One character too many: 1,000,000 - 50,000 + 1 = 950,001, which with the 50,000 in the
        // box makes 1,000,001.
        QApplication::clipboard()->setText(QString(FormulaText::maxValueLength - before.size() + 1, '7'));
        // Drops the selection made for the copy. With it the paste would replace the old text, and
        // 950,001 characters alone would fit under the cap.
        box->end(false);
        box->paste();
        settle(w);
        EXPECT_EQ(box->text(), before);
        EXPECT_EQ(field.calculatedProperties.value(c.key), stored);
        EXPECT_EQ(w->lengthNote(), "El texto es demasiado largo: este campo admite hasta 1000000 caracteres");
        // Any accepted edit clears the note. The cursor is at the end, so this removes the last
        // digit and leaves 49,999, which also shows that nothing of the refused paste was in the
        // box.
        QTest::keyClick(box, Qt::Key_Backspace);
        settle(w);
        EXPECT_EQ(w->lengthNote(), "");
        EXPECT_EQ(box->text().size(), digits.size() - 1);
    }
}

// A text exactly as long as the cap is still taken, and what the server gets is the whole of it.
TEST_F(TextControl, ATextAsLongAsTheValueCapIsUploadedWhole) {
    auto t = loaded<PelmoTextField>("t");
    auto* w = show(new TextWidget(t));
    // The cap itself is allowed: 1,000,000 characters pass without a note, and one more is refused
    // in the test above.
    const QString text = QString(FormulaText::maxValueLength, 'a');
    QApplication::clipboard()->setText(text);
    w->lineEdit()->setFocus();
    w->lineEdit()->paste();
    settle(w);
    EXPECT_EQ(t->calculatedProperties.value("value"), text);
    EXPECT_EQ(w->lengthNote(), "");
    // The letter "a" needs no escaping in XML, so the value can be looked for in the upload
    // exactly as it was pasted.
    EXPECT_TRUE(runTask(t->toFilledFieldXml()).contains(text));
}
