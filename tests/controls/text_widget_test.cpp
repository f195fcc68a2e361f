#include "control_fixture.h"

#include "controls/text_widget.h"
#include "forms/fields/pelmo_calculated_field.h"
#include "forms/fields/pelmo_text_field.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

using TextControl = ControlFixture;

TEST_F(TextControl, TypingWritesEveryKeystrokeInOrderAndRecomputesDependants) {
    auto a = loaded<PelmoTextField>("a", {}, {{"label", "Nombre"}});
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

TEST_F(TextControl, CursorAndFocusSurviveARefreshAndTheBoxFollowsOtherWritesOnlyWithoutFocus) {
    auto a = loaded<PelmoTextField>("a", {}, {{"label", "Nombre"}});
    auto* w = show(new TextWidget(a));
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    w->lineEdit()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return w->lineEdit()->hasFocus(); }));
    QTest::keyClicks(w->lineEdit(), "hello");
    settle(w);
    w->lineEdit()->setCursorPosition(2);
    QLineEdit* box = w->lineEdit();
    a->notifyListeners();
    EXPECT_EQ(w->lineEdit(), box); // the same box, not a new one
    EXPECT_TRUE(box->hasFocus());
    EXPECT_EQ(box->cursorPosition(), 2);
    EXPECT_EQ(box->text(), "hello");

    // A formula writes while the user types: the box stays theirs.
    runTask(a->setProperty("value", "from formula"));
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
    const int oneLine = m->textEdit()->height();
    m->textEdit()->setFocus();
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
    d->notifyListeners();
    EXPECT_TRUE(built->findChild<QWidget*>("descriptionKey"));
    EXPECT_FALSE(built->findChild<QWidget*>("normalView")->findChild<FormulaPanel*>()->isVisibleTo(built));
}

TEST_F(TextControl, TheBoxTextUnderlineAndClearIconFollowTheTextColourOverTheFieldBackground) {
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
                if (c.alpha() != 255)
                    continue;
                if (c.rgb() != colour.rgb())
                    return false;
                ++opaque;
            }
        }
        return opaque > 0;
    };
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
        EXPECT_EQ(at(w, box, {box->width() - 4, box->height() / 2}), cream) << multiline;  // see-through
        EXPECT_TRUE(iconIn(w->clearButton()->icon(), orange)) << multiline;

        f->calculatedProperties.set("textColor", "#1565C0");
        f->notifyListeners();
        EXPECT_EQ(box->palette().color(QPalette::Text), blue) << multiline;
        EXPECT_EQ(at(w, box, {box->width() / 2, box->height() - 1}), blue) << multiline;
        EXPECT_TRUE(iconIn(w->clearButton()->icon(), blue)) << multiline;
    }
}
