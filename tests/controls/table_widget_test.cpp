/*
 * Drives TableWidget, the control for a table field, and the TableGrid it opens, as a seller
 * would: by clicks, typed keys, drags and scrolling. The fixture loads a table field and shows a
 * control on it. A test then acts on one side and reads the other: the field's properties, the
 * control's gathered state, its child widgets, the calls made to the opener or the stored rows.
 * Grid data is gathered from the registered fields, so an edit in a cell and a write elsewhere
 * must meet in the same field object. Much of the work finishes after the call that began it, so
 * checks come after settle, waitUntil or a pass of the event loop.
 */
#include "table_fixture.h"

#include "controls/table_grid_cells.h"
#include "store/store_writer.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using TableControl = TableFixture;

namespace {
QString labelText(const QWidget* root, const char* name) {
    const auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}

// Missing and hidden children are left out, so comparing the result with the full list of names
// checks that they all show as well as their order. Pairs sort by y first and by name second, so
// two children at the same height come out alphabetically.
QStringList grossOrder(const QWidget* view, const QStringList& names) {
    // The names of the given children in their top-to-bottom order.
    QList<std::pair<int, QString>> found;
    for (const QString& n : names)
        if (const auto* w = view->findChild<QWidget*>(n); w && w->isVisibleTo(view))
            found.append({w->mapTo(view, QPoint(0, 0)).y(), n});
    std::sort(found.begin(), found.end());
    QStringList out;
    for (const auto& f : found)
        out << f.second;
    return out;
}
} // namespace

// The table starts without rows, so the click has to create row 1 and make it current before the
// opener is called. The opener's arguments are then checked one by one against the table and its
// parent form.
TEST_F(TableControl, ANewTableOpensItsFirstRowInTheEditorWithTheTwelveArguments) {
    auto table = loadTable();
    auto* w = showTable(table);
    EXPECT_EQ(w->rowCountLabel()->text(), "0 filas");
    EXPECT_FALSE(w->gridButton()->isVisibleTo(w));
    EXPECT_FALSE(w->rowEditorGreyed());

    w->rowEditorButton()->click();
    // The call may come after the click has returned. The ASSERT also protects the calls.first()
    // below, which needs a list that is not empty.
    ASSERT_TRUE(waitUntil([&] { return opener->calls.size() == 1; }));
    EXPECT_EQ(table->calculatedProperties.value("tableRows"), "[1]");
    EXPECT_EQ(table->calculatedProperties.value("currentRow"), "1");

    const ShowFormArgs& a = opener->calls.first();
    EXPECT_EQ(opener->hosts.first(), w);
    EXPECT_EQ(a.form.originalFormId, table->parentForm.originalFormId);
    EXPECT_EQ(a.form.formName, "Pedido");
    EXPECT_EQ(a.label, "Detalle del pedido");
    EXPECT_EQ(a.tableField.get(), table.get());
    EXPECT_EQ(a.localId, 3);
    EXPECT_EQ(a.actionGuid, "g");
    EXPECT_EQ(a.formLinkId, 7);
    EXPECT_EQ(a.originalFormId, 12);
    EXPECT_EQ(a.parentFieldId, table->parentFieldId);
    EXPECT_EQ(a.currentRow, "1");
    EXPECT_EQ(a.visitId, 99);
    EXPECT_FALSE(a.isNew);
    // The callback has to be set before the next line may call it, so a missing one ends the test
    // here.
    ASSERT_TRUE(a.sendVisitStatusChange);
    runTask(a.sendVisitStatusChange(StateMachineLink())); // does nothing

    // With a row the grid button appears.
    EXPECT_TRUE(w->gridButton()->isVisibleTo(w));
    EXPECT_EQ(w->rowCountLabel()->text(), "1 filas");
}

// The first entry of tableRows decides, not the lowest number and not the old currentRow. With
// "[3,1]" and currentRow "1" the editor opens at 3, currentRow becomes "3", and no row is added.
TEST_F(TableControl, TheEditorOpensAtTheFirstListedRowAndNotAtAnEmptySourcedTable) {
    auto table = loadTable();
    runTask(table->setProperty("tableRows", "[3,1]"));
    runTask(table->setProperty("currentRow", "1"));
    auto* w = showTable(table);
    w->rowEditorButton()->click();
    ASSERT_TRUE(waitUntil([&] { return opener->calls.size() == 1; }));
    EXPECT_EQ(opener->calls.first().currentRow, "3");
    EXPECT_EQ(table->calculatedProperties.value("currentRow"), "3");
    EXPECT_EQ(table->calculatedProperties.value("tableRows"), "[3,1]");

    // A table whose rows come from a query that gave none: a grey button that does nothing.
    db->exec("CREATE TABLE IF NOT EXISTS ds_empty (code TEXT, name TEXT)");
    FormEngine::signOut(); // a new form of the same key
    auto sourced = loadTable("<sql>SELECT code, name FROM ds_empty</sql>");
    // Makes sure the table did load as one with a query. Without it the grey button would be
    // tested on the wrong kind of table.
    ASSERT_FALSE(sourced->calculatedProperties.value("sql").isEmpty());
    auto* s = showTable(sourced);
    EXPECT_TRUE(s->rowEditorGreyed());
    EXPECT_EQ(s->rowCountLabel()->text(), "0 filas");
    s->rowEditorButton()->click();
    // No call is expected, so there is no condition to wait for. Two passes of the event loop give
    // a wrong call the chance to arrive; the one counted below is from the first table.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(opener->calls.size(), 1);
    EXPECT_EQ(sourced->calculatedProperties.value("tableRows"), "[]");
}

// Loading wins over visible: an isLoading of "1", or none at all, shows the loading view even with
// visible "0". Once isLoading is "0", visible "0" shows neither view, while a quoted '1' and an
// empty text both count as visible.
TEST_F(TableControl, LoadingShowsPreparandoEvenWhenHiddenAndColoursDefaultToBlackOnWhite) {
    struct Case {
        std::optional<QString> isLoading; // none: absent
        QString visible;
        bool loadingShown;
        bool normalShown;
    };
    const Case cases[] = {
        {QStringLiteral("1"), "0", true, false},  {std::nullopt, "1", true, false},
        {QStringLiteral("0"), "0", false, false}, {QStringLiteral("0"), "'1'", false, true},
        {QStringLiteral("0"), "", false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets a field id of its own. The counter has already moved on when a check
        // prints it, so a failure in the first case is reported as 1.
        auto t = make<PelmoTableField>(QString("t%1").arg(n++));
        if (c.isLoading)
            t->calculatedProperties.set("isLoading", *c.isLoading);
        t->calculatedProperties.set("visible", c.visible);
        t->calculatedProperties.set("label", "Tabla");
        // The text "undefined" stands in the property as if it were a colour, and must give the
        // defaults, not an invalid colour.
        t->calculatedProperties.set("backgroundColor", "undefined");
        t->calculatedProperties.set("textColor", "undefined");
        auto* w = show(new TableWidget(t));
        EXPECT_EQ(w->loadingView()->isVisibleTo(w), c.loadingShown) << n;
        EXPECT_EQ(w->normalView()->isVisibleTo(w), c.normalShown) << n;
        if (c.loadingShown) {
            EXPECT_EQ(labelText(w->loadingView(), "preparing"), "Preparando...");
        }
        const auto* caption = w->findChild<QLabel*>("caption");
        EXPECT_EQ(caption->palette().color(QPalette::WindowText), QColor(Qt::black)) << n;
        EXPECT_EQ(w->findChild<QWidget*>("normalView")->palette().color(QPalette::Window), QColor(Qt::white))
            << n;
    }
}

// An error must not lock the table: with the block showing, the grid still opens and the row
// editor is still called.
TEST_F(TableControl, AnErrorStandsBetweenTheSeparatorAndTheCountWithTheHeaderUsable) {
    auto table = loadTable();
    runTask(table->setProperty("tableRows", "[1]"));
    runTask(table->setProperty("errorMessage", "no such table: ds_x"));
    auto* w = showTable(table);
    ASSERT_NE(w->errorBlock(), nullptr);
    EXPECT_EQ(labelText(w->errorBlock(), "errorText"), "no such table: ds_x");
    // All three names must come back, so this fails if the block is hidden as well as if it is in
    // the wrong place.
    EXPECT_EQ(grossOrder(w->normalView(), {"caption", "tableError", "rowCount"}),
              (QStringList{"caption", "tableError", "rowCount"}));
    w->gridButton()->click();
    EXPECT_NE(w->grid(), nullptr);
    w->rowEditorButton()->click();
    EXPECT_TRUE(waitUntil([&] { return opener->calls.size() == 1; }));

    // The block is made with the control: a later error does not add one.
    FormEngine::signOut();
    auto clean = loadTable();
    auto* c = showTable(clean);
    runTask(clean->setProperty("errorMessage", "late"));
    EXPECT_EQ(c->errorBlock(), nullptr);
}

// The value is 7 characters repeated 100,000 times, which gives the 700000 in the cell's note. The
// text boxes stay empty so that they never have to lay out such a text, yet text() still returns
// all of it.
TEST_F(TableControl, ALongCellValueShowsItsHeadAndOpensWholeOnlyWhenTheSellerAsks) {
    auto table = loadTable();
    runTask(table->addRow());
    const QString value = QStringLiteral("Bodega\n").repeated(100'000);
    runTask(rowField(table, "name", 0)->setProperty("value", value));
    auto* w = showTable(table);
    w->gridButton()->click();
    auto* editor = w->grid()->cell(0, 0)->findChild<GridTextEditor*>();
    ASSERT_NE(editor, nullptr);
    settle(editor);
    // Neither box holds the value: the cell shows its head and its length.
    EXPECT_TRUE(editor->showsHead());
    EXPECT_TRUE(editor->findChild<QLineEdit*>("gridText")->text().isEmpty());
    EXPECT_TRUE(editor->findChild<QPlainTextEdit*>("gridTextLines")->toPlainText().isEmpty());
    const QString head = labelText(editor, "gridTextHead");
    EXPECT_TRUE(head.startsWith("Bodega\nBodega")) << head.left(100).toStdString();
    EXPECT_TRUE(head.endsWith("\u2026\n700000 caracteres")) << head.right(100).toStdString();
    // One line break is inside the head and one stands before the length, so at most two lines of
    // the value are shown.
    EXPECT_LE(head.count('\n'), 2);
    EXPECT_EQ(editor->text(), value);

    // Asked for, the whole value opens in a window of its own; what is accepted there is the value.
    QWidget* whole = editor->openWhole();
    EXPECT_TRUE(whole->isWindow());
    auto* box = whole->findChild<QPlainTextEdit*>("gridTextWholeBox");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->toPlainText(), value);
    box->setPlainText("corto");
    whole->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    settle(editor);
    EXPECT_EQ(rowField(table, "name", 0)->calculatedProperties.value("value"), "corto");
    // The editor is looked up again, so the checks hold for whatever the cell contains after the
    // change. The value is now short and goes back into the ordinary one-line box.
    auto* shown = w->grid()->cell(0, 0)->findChild<GridTextEditor*>();
    EXPECT_FALSE(shown->showsHead());
    EXPECT_EQ(shown->findChild<QLineEdit*>("gridText")->text(), "corto");
}

// Follows one value in both directions between a grid cell and the field registered for that row.
// Rows and columns count from 0 in cell() and in gridData, so cell(1, 0) is the name in the second
// row.
TEST_F(TableControl, TextTypedInAGridCellIsTheRegistryFieldsValue) {
    auto table = loadTable();
    runTask(table->addRow());
    runTask(table->addRow());
    auto* w = showTable(table);
    ASSERT_EQ(w->state().gridData.size(), 2);
    EXPECT_EQ(w->state().columnCount, 3);
    EXPECT_EQ(w->state().columnLabels, (QStringList{"Producto", "Cantidad", "Entregado"}));

    w->gridButton()->click();
    TableGrid* grid = w->grid();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(labelText(grid, "gridCounts"), "2 filas, 3 columnas");
    auto* text = grid->cell(1, 0)->findChild<GridTextEditor*>();
    ASSERT_NE(text, nullptr);
    auto* box = text->findChild<QLineEdit*>("gridText");
    box->setFocus();
    QTest::keyClicks(box, "x");
    settle(text);
    const auto registered = rowField(table, "name", 1);
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->calculatedProperties.value("value"), "x");
    // The pointers are compared, not the values: the grid must hold the registered field itself. A
    // copy could show the right text while edits were lost. The next check makes sure the first
    // row was left alone.
    EXPECT_EQ(registered.get(), w->state().gridData.at(1).at(0).get());
    EXPECT_EQ(rowField(table, "name", 0)->calculatedProperties.value("value"), "");

    // The number cell stores the canonical number (a decimal comma read as the point), or the text
    // as typed, marked as no number.
    struct Case {
        const char* typed;
        const char* stored;
        bool invalid = false;
    };
    for (const Case& c : {Case{"2.50", "2.5"}, Case{"abc", "abc", true}, Case{"007", "7"}, Case{"1,5", "1.5"},
                          Case{"2,50", "2.5"}, Case{"1,2,3", "1,2,3", true}}) {
        auto* number = grid->cell(0, 1)->findChild<GridNumberEditor*>();
        ASSERT_NE(number, nullptr);
        // Without this the keys would be added to the text left by the case before.
        number->lineEdit()->clear();
        QTest::keyClicks(number->lineEdit(), QString::fromLatin1(c.typed));
        settle(number);
        EXPECT_EQ(rowField(table, "qty", 0)->calculatedProperties.value("value"), c.stored) << c.typed;
        // Only the stored value is made canonical. After typing "2.50" the field has "2.5" but the
        // box still reads "2.50", so the text does not change under the typist's cursor.
        EXPECT_EQ(number->lineEdit()->text(), QString::fromLatin1(c.typed));
        EXPECT_EQ(number->isMarkedInvalid(), c.invalid) << c.typed;
    }

    // A value written elsewhere (the row editor) shows in the grid's box.
    runTask(registered->setProperty("value", "desde el editor"));
    // This is the box found before the write, so the grid has to update it in place.
    EXPECT_EQ(box->text(), "desde el editor");

    // A long paste is taken whole, as in the form's own text box.
    const QString pasted(50000, QLatin1Char('p'));
    box->selectAll();
    // The insert replaces the selection, so the box ends with the 50,000 characters alone. That is
    // more than the 32,767 a QLineEdit takes by default.
    box->insert(pasted);
    settle(text);
    EXPECT_EQ(box->text().size(), pasted.size());
    EXPECT_EQ(registered->calculatedProperties.value("value"), pasted);
}

// Three rows of 2 add up to 6. Typing 5 after the 2 in the middle row makes it 25, so the total
// becomes 2 + 25 + 2 = 29, stored as "29.0". Cell and total must reach the store together, so that
// it never holds one without the other.
TEST_F(TableControl, AKeyInAGridCellIsOneCommitOfTheCellAndTheTotalsItChanged) {
    auto table = loadTable("<groupFuncion1>SUM</groupFuncion1><groupField1>[qty.value]</groupField1>");
    for (int row = 0; row < 3; ++row) {
        runTask(table->addRow());
        runTask(rowField(table, "qty", row)->setProperty("value", "2"));
    }
    runTask(table->groups());
    auto* w = showTable(table);
    w->gridButton()->click();
    auto* number = w->grid()->cell(1, 1)->findChild<GridNumberEditor*>();
    ASSERT_NE(number, nullptr);
    // The writes made while setting up must be finished before the count is read, or they would
    // land later and be counted with the key's own commit.
    waitForStoreWrites();
    const long long before = StoreWriter::commits();
    number->lineEdit()->setFocus();
    // Puts the cursor at the end with nothing selected, so the key gives "25". With the 2 selected
    // it would replace it and give "5".
    number->lineEdit()->end(false);
    QTest::keyClick(number->lineEdit(), Qt::Key_5);
    settle(number);
    waitForStoreWrites();
    EXPECT_EQ(StoreWriter::commits() - before, 1);
    // That commit holds both: the cell as typed and the table's new total.
    bool cellStored = false;
    // A stored row's key names the field and the row, and its JSON holds the value. All three must
    // match in one entry, since the other rows have a qty too.
    for (const auto& [key, json] : storedRows())
        cellStored = cellStored || (key.contains("\"fieldId\":\"qty\"") &&
                                    key.contains("\"rowNumber\":\"1\"") && json.contains("\"value\":\"25\""));
    EXPECT_TRUE(cellStored);
    EXPECT_TRUE(storedFor("lines").contains("\"group1\":\"29.0\"")) << storedFor("lines").toStdString();
}

// Two ways to have nothing to show: columns without rows, and rows without columns. Opening the
// grid also hides the row count, and closing it removes the grid and brings the count back.
TEST_F(TableControl, TheGridShowsAnEmptyBoxWithoutRowsOrWithoutChildFields) {
    auto table = loadTable();
    auto* w = showTable(table);
    w->toggleGrid();
    ASSERT_NE(w->grid(), nullptr);
    EXPECT_TRUE(w->grid()->isEmptyBox());
    EXPECT_EQ(w->grid()->height(), 200);
    EXPECT_EQ(labelText(w->grid(), "gridEmpty"), "No hay datos para mostrar en la tabla");
    EXPECT_FALSE(w->rowCountLabel()->isVisibleTo(w));
    w->toggleGrid();
    EXPECT_EQ(w->grid(), nullptr);
    EXPECT_TRUE(w->rowCountLabel()->isVisibleTo(w));

    FormEngine::signOut();
    // Here the table has two rows but its definition has no child fields, so there is still no
    // cell to draw.
    auto bare = loadTable({}, "<fields/>");
    runTask(bare->setProperty("tableRows", "[1,2]"));
    auto* b = showTable(bare);
    b->gridButton()->click();
    EXPECT_TRUE(b->grid()->isEmptyBox());
}

// Six rows are the most that show without the scroll hint; the seventh brings it. The second half
// checks what each type of cell shows in the compact view.
TEST_F(TableControl, ManyRowsScrollAndTheCompactViewShowsShortTexts) {
    auto table = loadTable();
    for (int i = 0; i < 6; ++i)
        runTask(table->addRow());
    runTask(rowField(table, "ok", 0)->setProperty("value", "1"));
    runTask(rowField(table, "name", 0)->setProperty("value", "Arroz"));
    auto* w = showTable(table);
    w->gridButton()->click();
    EXPECT_EQ(w->grid()->findChild<QLabel*>("gridMoreRows"), nullptr);

    // A seventh row, then the mark that leaving the row editor sets.
    runTask(table->addRow());
    table->markGridForRefresh();
    w->refresh();
    // Waits for the grid as well as the data, because a changed row list replaces the grid and the
    // lines below use the new one.
    ASSERT_TRUE(waitUntil([&] { return w->state().gridData.size() == 7 && w->grid(); }));
    ASSERT_NE(w->grid()->findChild<QLabel*>("gridMoreRows"), nullptr);
    EXPECT_EQ(labelText(w->grid(), "gridMoreRows"), "Desplázate para ver más filas");

    // The view button flips to the compact, read-only view.
    EXPECT_EQ(w->grid()->viewButton()->toolTip(), "Cambiar a vista compacta (solo lectura)");
    w->grid()->viewButton()->click();
    ASSERT_TRUE(w->state().compactView);
    // Changing the view replaces the grid, so the pointer has to be fetched after the click.
    TableGrid* grid = w->grid();
    EXPECT_EQ(grid->viewButton()->toolTip(), "Cambiar a vista detallada (permite editar)");
    // A value of "1" gives the ticked box. The second row's field was never set and gives the
    // empty one.
    EXPECT_EQ(labelText(grid->cell(0, 2), "compactText"), "\u2611");
    EXPECT_EQ(labelText(grid->cell(1, 2), "compactText"), "\u2610");
    // The checkbox's value is a box itself: no box icon beside it.
    EXPECT_EQ(labelText(grid->cell(0, 2), "compactIcon"), "<none>");
    EXPECT_EQ(labelText(grid->cell(0, 0), "compactText"), "Arroz");
    EXPECT_EQ(grid->cell(0, 0)->findChild<QWidget*>("compactCell")->toolTip(), "Producto: Arroz");
    EXPECT_EQ(labelText(grid->cell(0, 1), "compactText"), "0");
    // An empty text cell falls back to the field's caption, after the type's icon.
    EXPECT_EQ(labelText(grid->cell(1, 0), "compactText"), "Producto");
    EXPECT_EQ(labelText(grid->cell(1, 0), "compactIcon"), "Aa");
    // The compact view is read-only because its cells have no editor in them, not because an
    // editor is disabled.
    EXPECT_EQ(grid->cell(0, 0)->findChild<GridTextEditor*>(), nullptr);
}

// Widths are held between 60 and 400. Drags of 1000 and -1000 go far past both ends, so the result
// does not depend on the computed starting widths.
TEST_F(TableControl, AGripDragStopsAt400AndSwitchingTheViewDropsIt) {
    auto table = loadTable();
    runTask(table->addRow());
    auto* w = showTable(table);
    w->gridButton()->click();
    // A copy of the widths, taken before any drag, to compare with after the view has been
    // switched twice.
    const QList<int> computed = w->state().columnWidths;
    ASSERT_EQ(computed.size(), 3);
    w->grid()->dragGrip(0, 1000);
    // Lets the layout run, so that the header and data cells have their new widths when they are
    // measured.
    QApplication::processEvents();
    EXPECT_EQ(w->state().columnWidths.at(0), 400);
    EXPECT_EQ(w->grid()->headerCell(0)->width(), 400);
    EXPECT_EQ(w->grid()->cell(0, 0)->width(), 400);
    w->grid()->dragGrip(1, -1000);
    QApplication::processEvents();
    EXPECT_EQ(w->state().columnWidths.at(1), 60);

    // The header and the data scroll across together.
    w->grid()->dataAcross()->setValue(50);
    // Compares the two bars with each other and not with 50, because a bar with a shorter range
    // would stop earlier.
    EXPECT_EQ(w->grid()->headerAcross()->value(), w->grid()->dataAcross()->value());
    w->grid()->headerAcross()->setValue(10);
    EXPECT_EQ(w->grid()->dataAcross()->value(), 10);

    w->grid()->viewButton()->click(); // compact
    w->grid()->viewButton()->click(); // detailed again
    EXPECT_EQ(w->state().columnWidths, computed);
}

// A reload gives new field objects even for a row that is still in the source, so the grid has to
// drop the old ones. Row numbers of a sourced table start at 0, hence "[0,1,2]".
TEST_F(TableControl, ASourceReloadThatReplacesTheRowsGathersTheGridAgain) {
    db->exec("CREATE TABLE IF NOT EXISTS ds_clientes (code TEXT, name TEXT)");
    db->exec("INSERT INTO ds_clientes VALUES ('a', 'Ana'), ('b', 'Beto'), ('c', 'Carla')");
    auto table = loadTable("<sql>SELECT code, name FROM ds_clientes ORDER BY code</sql>");
    ASSERT_EQ(table->calculatedProperties.value("tableRows"), "[0,1,2]");
    auto* w = showTable(table);
    EXPECT_EQ(w->rowCountLabel()->text(), "3 filas");
    w->gridButton()->click();
    ASSERT_EQ(w->state().gridData.size(), 3);
    // Keeps hold of the old field, so that it can still be asked about its state after the table
    // has replaced it.
    const auto before = w->state().gridData.at(0).at(0);

    db->exec("DELETE FROM ds_clientes WHERE code <> 'a'");
    runTask(table->updateDatasource());
    // The reload ends before the control has gathered again. Both conditions are needed: the mark
    // is cleared and the state holds the one remaining row.
    ASSERT_TRUE(waitUntil([&] { return !table->gridNeedsRefresh() && w->state().gridData.size() == 1; }));
    EXPECT_TRUE(before->isDetached());
    const auto after = w->state().gridData.at(0).at(0);
    EXPECT_FALSE(after->isDetached());
    EXPECT_EQ(after.get(), rowField(table, "name", 0).get());
    ASSERT_NE(w->grid(), nullptr);
    // cell() gives null for a row the grid does not have, which here shows that the deleted rows
    // are gone.
    EXPECT_EQ(w->grid()->cell(1, 0), nullptr);
    EXPECT_EQ(w->rowCountLabel()->text(), "1 filas");

    // Typing in the grid reaches the new field.
    auto* box = w->grid()->cell(0, 0)->findChild<QLineEdit*>("gridText");
    ASSERT_NE(box, nullptr);
    QTest::keyClicks(box, "x");
    settle(w->grid()->cell(0, 0)->findChild<GridTextEditor*>());
    EXPECT_EQ(rowField(table, "name", 0)->calculatedProperties.value("value"), "x");
}

TEST_F(TableControl, TheFormulaPanelAddsTheQueryLinesWhenTheDefinitionHasOne) {
    // Switched on before the control is made, so the panel is there from the start.
    showFormulas();
    db->exec("CREATE TABLE IF NOT EXISTS ds_empty (code TEXT, name TEXT)");
    auto table = loadTable("<sql>SELECT code, name FROM ds_empty</sql>");
    auto* w = showTable(table);
    const auto panels = w->normalView()->findChildren<FormulaPanel*>();
    ASSERT_EQ(panels.size(), 1);
    EXPECT_TRUE(panels.first()->isVisibleTo(w));
    // The query and its calculated form read the same because this query refers to no field that
    // would be replaced.
    EXPECT_EQ(panels.first()->text(), "ID: lines\nsql: SELECT code, name FROM ds_empty\n"
                                      "sql calculado: SELECT code, name FROM ds_empty");
}

// The first control's gathering clears the table's refresh mark. A second control must therefore
// gather when it is made, whatever the mark says, or it would open an empty grid over two rows.
TEST_F(TableControl, AControlMadeAfterTheFlagWasClearedStillGathersItsRows) {
    auto table = loadTable();
    runTask(table->addRow());
    runTask(table->addRow());
    auto* first = showTable(table);
    ASSERT_EQ(first->state().gridData.size(), 2);
    ASSERT_FALSE(table->gridNeedsRefresh());
    // The form's list builds the entry again: the new control's grid is not empty.
    auto* again = showTable(table);
    EXPECT_EQ(again->state().gridData.size(), 2);
    again->gridButton()->click();
    EXPECT_FALSE(again->grid()->isEmptyBox());
}

namespace {
// What the table control sees when the row editor closes: the mark, then a notice of the table.
void backFromTheRowEditor(TableWidget* w, const std::shared_ptr<PelmoTableField>& table) {
    // Read before the mark is set, so that only a gathering that ends after this point satisfies
    // the wait.
    const int done = w->gatheringsDone();
    table->markGridForRefresh();
    w->refresh();
    // The count shows that a new gathering has ended, and the cleared mark shows that no other is
    // due. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(waitUntil([&] { return w->gatheringsDone() > done && !table->gridNeedsRefresh(); }));
    QApplication::processEvents();
}
} // namespace

// Keeping the grid keeps its editors, and with them the cursor and scroll position, so it is
// rebuilt only when the list of rows has changed.
TEST_F(TableControl, AReturnThatChangedNoRowKeepsTheGridAndAChangedRowListBuildsItAgain) {
    auto table = loadTable();
    runTask(table->addRow());
    runTask(table->addRow());
    auto* w = showTable(table);
    w->gridButton()->click();
    // A QPointer becomes null when its widget is destroyed, so the test can tell a kept grid from
    // a replaced one without touching a dead pointer.
    QPointer<TableGrid> grid = w->grid();
    ASSERT_TRUE(grid);
    auto* editor = grid->cell(1, 0)->findChild<GridTextEditor*>();
    ASSERT_NE(editor, nullptr);

    // The editor changed a value but no row: the same grid and cells show the new value.
    runTask(rowField(table, "name", 1)->setProperty("value", "Queso"));
    backFromTheRowEditor(w, table);
    EXPECT_EQ(w->grid(), grid.data());
    // The same editor pointer shows that the cells were kept too, not only the grid around them.
    EXPECT_EQ(grid->cell(1, 0)->findChild<GridTextEditor*>(), editor);
    EXPECT_EQ(editor->text(), "Queso");

    // The compact view keeps its grid too, and reads the values again.
    grid->viewButton()->click();
    QPointer<TableGrid> compact = w->grid();
    ASSERT_TRUE(compact);
    EXPECT_TRUE(grid.isNull());
    runTask(rowField(table, "name", 1)->setProperty("value", "Pan"));
    backFromTheRowEditor(w, table);
    EXPECT_EQ(w->grid(), compact.data());
    EXPECT_EQ(labelText(compact->cell(1, 0), "compactText"), "Pan");
    EXPECT_EQ(compact->cell(1, 0)->findChild<QWidget*>("compactCell")->toolTip(), "Producto: Pan");

    // A row added in the editor: the grid is built again with it.
    runTask(table->addRow());
    backFromTheRowEditor(w, table);
    // The added row makes the kept grid out of date, so it must be gone and a new one with 3 rows
    // in its place.
    EXPECT_TRUE(compact.isNull());
    ASSERT_NE(w->grid(), nullptr);
    EXPECT_EQ(labelText(w->grid(), "gridCounts"), "3 filas, 3 columnas");
}

// Widgets are made for the rows in view only, so a long table opens without building 40 rows of
// editors. Rows count from 0, so 39 is the last.
TEST_F(TableControl, ALongGridBuildsTheRowsInViewAndTheOthersAsTheyScrollIn) {
    auto table = loadTable();
    for (int i = 0; i < 40; ++i)
        runTask(table->addRow());
    auto* w = showTable(table);
    w->gridButton()->click();
    QApplication::processEvents();
    TableGrid* grid = w->grid();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(labelText(grid, "gridCounts"), "40 filas, 3 columnas");
    EXPECT_TRUE(grid->rowBuilt(0));
    EXPECT_TRUE(grid->rowBuilt(1));
    EXPECT_FALSE(grid->rowBuilt(39));

    grid->dataDown()->setValue(grid->dataDown()->maximum());
    QApplication::processEvents();
    EXPECT_TRUE(grid->rowBuilt(39));
    // The scroll bar jumps straight to the end. The rows passed over were never in view, so they
    // must not have been built.
    EXPECT_FALSE(grid->rowBuilt(20));
    QWidget* last = grid->cell(39, 0);
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->isVisible());
    // A row built late has to take the current column widths, or it would not line up with the
    // header.
    EXPECT_EQ(last->width(), w->state().columnWidths.at(0));

    // A row built late edits its own field, and takes a dragged width like the others.
    auto* box = last->findChild<QLineEdit*>("gridText");
    ASSERT_NE(box, nullptr);
    QTest::keyClicks(box, "z");
    settle(last->findChild<GridTextEditor*>());
    EXPECT_EQ(rowField(table, "name", 39)->calculatedProperties.value("value"), "z");
    grid->dragGrip(0, 1000);
    // Scrolling never built row 20, yet cell() must give a widget for it here, with the dragged
    // width at its upper stop.
    EXPECT_EQ(grid->cell(20, 0)->width(), 400);
}
