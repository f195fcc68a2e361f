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
        recomputed << c->calculatedProperties.value("value").remove('\'');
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
