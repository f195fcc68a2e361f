// The grid's header over its columns: whatever the number of columns and the view, each header
// cell starts where its column starts, is as wide, and holds its grip at its right edge; scrolled
// across to the end, the two still line up.
#include "table_fixture.h"

#include <QScrollBar>

namespace {
struct Layout {
    int columns;
    bool compact;
};
void PrintTo(const Layout& l, std::ostream* out) {
    *out << l.columns << " columns, " << (l.compact ? "compact" : "detailed");
}

class GridHeader : public TableFixture, public testing::WithParamInterface<Layout> {
protected:
    // A table whose rows hold `n` fields of the usual kinds, two rows filled in.
    std::shared_ptr<PelmoTableField> tableOf(int n) {
        const char* types[] = {"textField", "numberField", "checkboxField", "calendarField"};
        QString fields = QStringLiteral("<fields>");
        for (int c = 0; c < n; ++c)
            fields += QStringLiteral("<field type=\"%1\" internalName=\"c%2\"><id>c%2</id>"
                                     "<label>Columna %2</label></field>")
                          .arg(QLatin1String(types[c % 4]))
                          .arg(c + 1);
        fields += QStringLiteral("</fields>");
        auto table = loadTable({}, fields);
        for (int r = 0; r < 2; ++r) {
            const int row = runTask(table->addRow());
            runTask(rowField(table, "c1", row)->setProperty("value", QStringLiteral("Arroz 500 g")));
        }
        return table;
    }

    static int xIn(QWidget* widget, QWidget* grid) { return widget->mapTo(grid, QPoint(0, 0)).x(); }

    // The layout pass that follows a change, however long a loaded machine takes to run it.
    static void waitForLayout(TableGrid* grid, int columns) {
        waitUntil(
            [&] {
                for (int c = 0; c < columns; ++c) {
                    QWidget* header = grid->headerCell(c);
                    QWidget* cell = grid->cell(0, c);
                    if (!header || !cell || xIn(header, grid) != xIn(cell, grid))
                        return false;
                }
                return true;
            },
            5000);
    }

    // Every header cell over its column, its grip at its right edge.
    static void expectLinedUp(TableGrid* grid, const TableWidgetState& state, int columns) {
        for (int c = 0; c < columns; ++c) {
            SCOPED_TRACE(testing::Message() << "column " << c);
            QWidget* header = grid->headerCell(c);
            QWidget* cell = grid->cell(0, c);
            ASSERT_NE(header, nullptr);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(xIn(header, grid), xIn(cell, grid));
            EXPECT_EQ(header->width(), state.columnWidths.at(c));
            EXPECT_EQ(cell->width(), state.columnWidths.at(c));
            auto* grip = header->findChild<QWidget*>(QStringLiteral("headerGrip"));
            ASSERT_NE(grip, nullptr);
            EXPECT_TRUE(grip->isVisible());
            EXPECT_EQ(grip->width(), 8);
            EXPECT_EQ(grip->mapTo(header, QPoint(0, 0)).x() + grip->width(), header->width());
        }
    }
};
} // namespace

TEST_P(GridHeader, HeaderCellsLineUpWithTheirColumnsAndHoldTheirGrips) {
    const Layout l = GetParam();
    auto table = tableOf(l.columns);
    window->resize(720, 600);
    auto* w = showTable(table);
    w->gridButton()->click();
    if (l.compact)
        w->grid()->viewButton()->click();
    QApplication::processEvents();
    TableGrid* grid = w->grid();
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(w->state().compactView, l.compact);
    ASSERT_EQ(w->state().columnWidths.size(), l.columns);
    waitForLayout(grid, l.columns);
    expectLinedUp(grid, w->state(), l.columns);

    // Across to the end: the header follows the data all the way.
    grid->dataAcross()->setValue(grid->dataAcross()->maximum());
    QApplication::processEvents();
    EXPECT_EQ(grid->headerAcross()->maximum(), grid->dataAcross()->maximum());
    EXPECT_EQ(grid->headerAcross()->value(), grid->dataAcross()->value());
    expectLinedUp(grid, w->state(), l.columns);

    // A dragged grip moves the header cell and its column together.
    grid->dataAcross()->setValue(0);
    grid->dragGrip(0, 37);
    waitForLayout(grid, l.columns);
    expectLinedUp(grid, w->state(), l.columns);
}

INSTANTIATE_TEST_SUITE_P(ColumnsAndViews, GridHeader,
                         testing::Values(Layout{2, false}, Layout{3, false}, Layout{5, false},
                                         Layout{8, false}, Layout{2, true}, Layout{3, true}, Layout{5, true},
                                         Layout{8, true}),
                         [](const testing::TestParamInfo<Layout>& info) {
                             return std::to_string(info.param.columns) +
                                    (info.param.compact ? "ColumnsCompact" : "ColumnsDetailed");
                         });
