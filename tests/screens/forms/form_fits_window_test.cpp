// However long a stored value, no field makes the form wider than its window: a long value wraps
// or is cut with an ellipsis inside its field, and the field's buttons stay in sight.
#include "core/text_clip.h"
#include "form_screen_fixture.h"

#include "controls/calculated_widget.h"
#include "controls/calendar_widget.h"
#include "controls/text_widget.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

using FormFitsWindow = ShowFormFixture;

namespace {
const char* const kFields =
    "<field type=\"calendarField\" internalName=\"fecha\"><id>fecha</id><label>Fecha</label><type>0</type>"
    "</field>"
    "<field type=\"textField\" internalName=\"nota\"><id>nota</id><label>Nota</label></field>"
    "<field type=\"calculatedField\" internalName=\"copia\"><id>copia</id><label>Copia</label>"
    "<formula>[fecha.value]</formula><readonly>1</readonly></field>"
    "<field type=\"textField\" internalName=\"obs\"><id>obs</id><label>Observaciones</label>"
    "<multiline>1</multiline></field>";

template <class T> T* control(ShowForm* screen, const QString& id) {
    for (QWidget* w : screen->fieldControls())
        if (auto* c = qobject_cast<T*>(w); c && c->field().id == id)
            return c;
    return nullptr;
}

// The widget's rectangle in the window's coordinates.
QRect inWindow(QWidget* w) {
    return QRect(w->mapTo(w->window(), QPoint()), w->size());
}
} // namespace

TEST_F(FormFitsWindow, ALongValueInADateFieldKeepsTheFormAndItsButtonsInsideTheWindow) {
    ShowForm* screen = open(argsFor(formOf(kFields), newInstance()));
    ASSERT_TRUE(screen);
    auto* date = control<CalendarWidget>(screen, "fecha");
    auto* note = control<TextWidget>(screen, "nota");
    auto* copy = control<CalculatedWidget>(screen, "copia");
    auto* remarks = control<TextWidget>(screen, "obs");
    ASSERT_TRUE(date && note && copy && remarks);
    // A pasted text of 50,000 characters, with words and without.
    const QString words = QString("palabra ").repeated(6250);
    const QString oneWord = QString("x").repeated(50000);
    runTask(date->fieldPtr()->setProperty("value", oneWord));
    runTask(note->fieldPtr()->setProperty("value", oneWord));
    runTask(remarks->fieldPtr()->setProperty("value", words));
    // The copy holds the whole value; its label shows the head of it, exactly as the display cut
    // gives it (long runs broken for layout).
    const QString shown = TextClip::displayCut(oneWord);
    ASSERT_TRUE(waitUntil([&] { return copy->fieldPtr()->calculatedProperties.value("value") == oneWord; }));
    EXPECT_TRUE(copy->plainValue()->text() == shown);
    EXPECT_EQ(date->fieldPtr()->calculatedProperties.value("value"), oneWord);
    EXPECT_TRUE(date->valueLabel()->text() == shown);

    auto* scroll = screen->findChild<QScrollArea*>("formScroll");
    ASSERT_TRUE(scroll);
    QList<int> remarkHeights;
    for (const QSize size : {QSize(800, 600), QSize(1024, 720)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        waitUntil([] { return false; }, 100); // the layout passes
        const QRect shown = window->rect();
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
        EXPECT_LE(screen->formBody()->width(), scroll->viewport()->width());
        for (QWidget* button : QList<QWidget*>{date->dateButton(), date->timeButton()}) {
            ASSERT_TRUE(button->isVisible());
            EXPECT_TRUE(shown.contains(inWindow(button))) << button->objectName().toStdString();
        }
        EXPECT_TRUE(shown.contains(inWindow(date->valueLabel())));
        EXPECT_LE(inWindow(note->editor()).right(), shown.right());
        EXPECT_LE(inWindow(copy->plainValue()).right(), shown.right());
        // The note box is as tall as its wrapped lines: far more than its one paragraph.
        const int lineHeight = remarks->textEdit()->fontMetrics().lineSpacing();
        EXPECT_GT(remarks->textEdit()->height(), 100 * lineHeight);
        EXPECT_LE(inWindow(remarks->textEdit()).right(), shown.right());
        remarkHeights << remarks->textEdit()->height();
    }
    // A wider window wraps the note into fewer lines.
    EXPECT_LT(remarkHeights.last(), remarkHeights.first());
}
