/*
 * Checks the row editor of a table field, from the plain row arithmetic up to the real screens.
 * The RowToolbar tests call the static helpers of ShowForm with lists of row numbers and need no
 * window. The RowScreens tests open a form with two tables, enter a row of the first through
 * openRow, and click the toolbar or go back. They then compare three places that have to agree:
 * the table's own properties, the live and stored fields of the row, and the form's grid. Each
 * click hands over to a new screen, so a test carries on with what nextTop returns.
 */
#include "form_screen_fixture.h"

#include "controls/table_grid.h"
#include "controls/table_grid_cells.h"
#include "controls/table_widget.h"
#include "forms/fields/pelmo_text_field.h"
#include "records/form_field.h"
#include "sync/socket_communication.h"

#include <QLabel>
#include <QPointer>
#include <QToolButton>

// The position counts places in the list, not row numbers: row 5 of 1, 2, 5 is "3/3", and row 4,
// which isn't in the list, gives "0/3". The second flag needs more than one row; the first and
// third drop when the table has a SQL text.
TEST(RowToolbar, ShowsWhatTheRowsAllow) {
    using T = ShowForm::Toolbar;
    struct Case {
        QList<int> rows;
        QString current;
        QString sql;
        T expected;
    };
    const QList<Case> cases = {
        {{1}, "1", "", T{true, false, true, "1/1"}},
        {{1, 2, 5}, "5", "", T{true, true, true, "3/3"}},
        {{1, 2, 5}, "4", "", T{true, true, true, "0/3"}},
        {{0, 1}, "0", "SELECT 1", T{false, true, false, "1/2"}},
        {{}, "-1", "", T{true, false, true, "0/0"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShowForm::toolbarFor(c.rows, c.current, c.sql), c.expected) << c.current.toStdString();
}

// Neighbours are taken by place in the list and wrap at both ends: after 5 comes 1, before 1 comes
// 5. A row that isn't listed, such as 4, goes to the first row or the last, not to its numeric
// neighbours.
TEST(RowToolbar, MovesWrapAround) {
    const QList<int> rows{1, 2, 5};
    struct Case {
        int current, next, previous;
    };
    for (const Case& c : QList<Case>{{5, 1, 2}, {1, 2, 5}, {2, 5, 1}, {4, 1, 5}}) {
        EXPECT_EQ(ShowForm::rowAfter(rows, c.current), c.next) << c.current;
        EXPECT_EQ(ShowForm::rowBefore(rows, c.current), c.previous) << c.current;
    }
    // The rows are kept as text in the table's tableRows property. An empty text reads as no rows,
    // and the written form has no spaces, which the string comparisons in the tests below rely on.
    EXPECT_EQ(ShowForm::readRows("[1,2,5]"), rows);
    EXPECT_EQ(ShowForm::readRows(""), QList<int>());
    EXPECT_EQ(ShowForm::rowsText({1, 5, 6}), "[1,5,6]");
}

namespace {
// Both tables have a field with the id q, so only the parent table tells their rows apart. Only
// the q of table a has an initial text, which a newly added row must show.
const char* kTables = "<field type=\"tableField\" internalName=\"a\"><id>a</id><label>Tabla A</label><fields>"
                      "<field type=\"textField\" "
                      "internalName=\"q\"><id>q</id><initialText>nuevo</initialText></field></fields></field>"
                      "<field type=\"tableField\" internalName=\"b\"><id>b</id><label>Tabla B</label><fields>"
                      "<field type=\"textField\" internalName=\"q\"><id>q</id></field></fields></field>";

class RowScreens : public ShowFormFixture {
protected:
    // Gives both tables rows 1, 2 and 5. The gap makes row number and position differ, so a mix-up
    // of the two shows. Each q holds its table and row, for example "a-2".
    void SetUp() override {
        ShowFormFixture::SetUp();
        id = newInstance();
        parent = open(argsFor(formOf(kTables), id));
        ASSERT_TRUE(parent);
        for (const QString& t : {QStringLiteral("a"), QStringLiteral("b")}) {
            auto table = live<PelmoTableField>(t, "-1", "null", id);
            ASSERT_TRUE(table);
            runTask(table->setProperty("tableRows", "[1,2,5]"));
            for (int row : {1, 2, 5}) {
                // The row's fields have to exist before the next statement looks up its q to set
                // the value.
                runTask(ShowForm::createFormFieldsOfADatasourcedRow(table, row));
                runTask(live<PelmoTextField>("q", QString::number(row), t, id)
                            ->setProperty("value", QStringLiteral("%1-%2").arg(t).arg(row)));
            }
        }
    }
    std::shared_ptr<PelmoTableField> table(const QString& t = "a") {
        return live<PelmoTableField>(t, "-1", "null", id);
    }

    // What the table control does with its row button.
    ShowForm* openRow(const QString& row) {
        auto t = table();
        // The chosen row goes both to the table and into the screen's arguments below; the tests
        // read it back from either.
        runTask(t->setProperty("currentRow", row));
        ShowFormArgs a;
        a.form = t->parentForm;
        a.label = t->calculatedProperties.value("label");
        a.tableField = t;
        a.localId = t->formInstanceId;
        a.actionGuid = t->actionGuid;
        a.formLinkId = t->formLinkId;
        a.originalFormId = t->originalFormId;
        a.parentFieldId = t->parentFieldId;
        a.currentRow = row;
        a.visitId = t->visitId;
        return open(a);
    }
    QString rowShown(ShowForm* s) { return s ? s->args().currentRow : QString(); }
    // Counts stored fields by the text of their key, so a field that left memory but stayed in
    // storage is still found. The closing quote after the row number keeps row 2 from matching 20.
    int storedRowsOf(const QString& tableId, const QString& row) {
        int n = 0;
        for (const auto& [key, json] : storedRows())
            if (key.contains(
                    QStringLiteral("\"parentFieldId\":\"%1\",\"rowNumber\":\"%2\"").arg(tableId, row)))
                ++n;
        return n;
    }

    qint64 id = 0;
    ShowForm* parent = nullptr;
};
} // namespace

TEST_F(RowScreens, NextPreviousAndAddReplaceTheRowScreen) {
    ShowForm* row5 = openRow("5");
    ASSERT_TRUE(row5);
    EXPECT_EQ(row5->positionLabel()->text(), "3/3");
    EXPECT_TRUE(row5->nextRowButton()->isVisibleTo(row5));
    EXPECT_EQ(row5->args().label, "Tabla A");
    row5->nextRowButton()->click();
    ShowForm* row1 = nextTop(row5);
    EXPECT_EQ(rowShown(row1), "1");
    row1->previousRowButton()->click();
    ShowForm* back5 = nextTop(row1);
    EXPECT_EQ(rowShown(back5), "5");
    back5->previousRowButton()->click();
    ShowForm* row2 = nextTop(back5);
    EXPECT_EQ(rowShown(row2), "2");
    // Four row screens have been shown by now: 5, 1, 5 and 2. Had each been pushed on top of the
    // one before, the depth would be 6.
    EXPECT_EQ(window->pages()->depth(), 3) << "row screens replace each other above the form";

    // Added from row 2, the new row still goes to the end and gets the highest number plus one, 6;
    // the gap at 3 isn't filled.
    row2->addRowButton()->click();
    ShowForm* row6 = nextTop(row2);
    EXPECT_EQ(rowShown(row6), "6");
    EXPECT_EQ(table()->calculatedProperties.value("tableRows"), "[1,2,5,6]");
    EXPECT_EQ(table()->calculatedProperties.value("currentRow"), "6");
    auto added = live<PelmoTextField>("q", "6", "a", id);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->calculatedProperties.value("isLoading"), "0");
    EXPECT_EQ(added->calculatedProperties.value("value"), "nuevo") << added->toJson().toStdString();

    // Back returns to the form, with the flag down and the grid asked to refresh.
    table()->gridRefreshed(table()->gridRefreshMark());
    // The refresh mark was acknowledged just before, so the check after the return speaks of this
    // way back and not of the row added earlier.
    runTask(window->pages()->maybePop());
    EXPECT_EQ(top(), parent);
    EXPECT_FALSE(FormScreenBusy::formScreenBusy());
    EXPECT_TRUE(table()->gridNeedsRefresh());
}

// Row 2 is second in 1, 2, 5; once it is gone the second place holds 5, which is shown next.
// Deleting 5 leaves only row 1, and deleting that leaves "[]" with the current row at "-1".
TEST_F(RowScreens, DeleteMovesToTheRowInItsPlaceAndTheLastOneCloses) {
    ShowForm* row2 = openRow("2");
    ASSERT_TRUE(row2);
    row2->deleteRowButton()->click();
    ShowForm* row5 = nextTop(row2);
    EXPECT_EQ(rowShown(row5), "5");
    EXPECT_EQ(table()->calculatedProperties.value("tableRows"), "[1,5]");
    // The field must be gone from the live fields as well as from storage.
    EXPECT_FALSE(live<PelmoTextField>("q", "2", "a", id));
    EXPECT_EQ(storedRowsOf("a", "2"), 0);
    // The other table keeps its row 2.
    EXPECT_TRUE(live<PelmoTextField>("q", "2", "b", id));
    EXPECT_EQ(storedRowsOf("b", "2"), 1);

    row5->deleteRowButton()->click();
    ShowForm* row1 = nextTop(row5);
    EXPECT_EQ(rowShown(row1), "1");
    EXPECT_EQ(table()->calculatedProperties.value("tableRows"), "[1]");
    EXPECT_FALSE(row1->nextRowButton()->isVisibleTo(row1));
    EXPECT_TRUE(row1->addRowButton()->isVisibleTo(row1));

    row1->deleteRowButton()->click();
    EXPECT_TRUE(waitUntil([&] { return top() == parent; }));
    EXPECT_EQ(table()->calculatedProperties.value("tableRows"), "[]");
    EXPECT_EQ(table()->calculatedProperties.value("currentRow"), "-1");
}

TEST_F(RowScreens, AnOpenGridStaysAfterARowVisitAndIsBuiltAgainWhenARowWasAdded) {
    auto* control = qobject_cast<TableWidget*>(parent->fieldControls().value(0));
    ASSERT_TRUE(control);
    // The rows were made after the form opened: the control gathers them once more.
    table()->markGridForRefresh();
    control->refresh();
    ASSERT_TRUE(waitUntil([&] { return !control->gathering() && control->state().gridData.size() == 3; }));
    control->gridButton()->click();
    // The QPointer turns null when the grid is destroyed, which is how the end of the test tells a
    // rebuilt grid from a kept one.
    QPointer<TableGrid> grid = control->grid();
    ASSERT_TRUE(grid);

    // A value changed in the row editor, no row added or deleted.
    ShowForm* row2 = openRow("2");
    ASSERT_TRUE(row2);
    runTask(live<PelmoTextField>("q", "2", "a", id)->setProperty("value", "editado"));
    // Counted before going back, so the wait below ends only after a gathering that finished since
    // then.
    int done = control->gatheringsDone();
    runTask(window->pages()->maybePop());
    ASSERT_TRUE(waitUntil(
        [&] { return top() == parent && control->gatheringsDone() > done && !control->gathering(); }));
    EXPECT_EQ(control->grid(), grid.data());
    // Grid cells go by position: index 1 is row number 2.
    auto* cell = grid->cell(1, 0)->findChild<GridTextEditor*>();
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->text(), "editado");

    // A row added in the row editor.
    ShowForm* row5 = openRow("5");
    ASSERT_TRUE(row5);
    row5->addRowButton()->click();
    ASSERT_TRUE(nextTop(row5));
    done = control->gatheringsDone();
    runTask(window->pages()->maybePop());
    ASSERT_TRUE(waitUntil(
        [&] { return top() == parent && control->gatheringsDone() > done && !control->gathering(); }));
    EXPECT_TRUE(grid.isNull());
    ASSERT_TRUE(control->grid());
    EXPECT_EQ(control->state().gridData.size(), 4);
}

// A change of the push link repaints the row toolbar in the bar's colour and keeps what its sheet
// says of its buttons: under the mouse they keep their white picture, as in the app bar.
TEST_F(RowScreens, TheRowToolbarKeepsItsButtonsLookWhenTheLinkChanges) {
    ShowForm* row5 = openRow("5");
    ASSERT_TRUE(row5);
    const QString sheet = row5->rowToolbar()->styleSheet();
    // Without this check, two sheets that both lack the hover rule would compare equal and prove
    // nothing.
    ASSERT_TRUE(sheet.contains("#rowToolbar QToolButton:hover")) << sheet.toStdString();
    // Delivered from the event loop, to the screen before this later listener.
    bool delivered = false;
    // Declared after the flag, so it is destroyed first, while the flag the listener captures by
    // reference still exists.
    QObject context;
    SocketCommunication::connectedRefreshStream().listen([&delivered](bool) { delivered = true; }, &context);
    SocketCommunication::refreshConnected(false);
    ASSERT_TRUE(waitUntil([&] { return delivered; }));
    EXPECT_EQ(row5->rowToolbar()->styleSheet(), sheet);
}
