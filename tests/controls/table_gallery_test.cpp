// A table in both grid views, detailed above and compact below. With PELMO_TABLE_SCREENSHOT set to
// a file name the shown window is saved there (the docs/ picture is taken this way under Xvfb).
#include "table_fixture.h"

#include <QTest>

using TableGallery = TableFixture;

TEST_F(TableGallery, ATableInTheDetailedAndTheCompactGrid) {
    const QString fields = QStringLiteral(
        "<fields>"
        "<field type=\"textField\" internalName=\"name\"><id>name</id><label>Producto</label></field>"
        "<field type=\"numberField\" internalName=\"qty\"><id>qty</id><label>Cantidad</label></field>"
        "<field type=\"checkboxField\" internalName=\"ok\"><id>ok</id><label>Entregado</label></field>"
        "<field type=\"calendarField\" internalName=\"when\"><id>when</id><label>Entrega</label>"
        "<type>0</type><initialValue>18/12/2026 10:30</initialValue></field>"
        "</fields>");
    // The rows below set no value for `when`, so that column is left to the initial value in its
    // definition.
    auto table = loadTable({}, fields);
    const struct {
        const char* name;
        const char* qty;
        // The texts are stored as the fields hold them: "1" and "0" for the checkbox, and one
        // empty quantity so that the grids also show a number nobody entered.
        const char* ok;
    } rows[] = {{"Arroz 500 g", "12", "1"},
                {"Aceite de girasol 1 L", "4.5", "0"},
                {"Azúcar 1 kg", "", "1"},
                {"Sal marina 500 g", "3", "0"}};
    for (const auto& r : rows) {
        // The row must be added first: its number is the key under which rowField finds the live
        // fields to fill.
        const int n = runTask(table->addRow());
        runTask(rowField(table, "name", n)->setProperty("value", QString::fromUtf8(r.name)));
        runTask(rowField(table, "qty", n)->setProperty("value", QString::fromLatin1(r.qty)));
        runTask(rowField(table, "ok", n)->setProperty("value", QString::fromLatin1(r.ok)));
    }

    window->setAutoFillBackground(true);
    QPalette white = window->palette();
    white.setColor(QPalette::Window, Qt::white);
    window->setPalette(white);
    window->resize(720, 880);
    layout->setContentsMargins(12, 8, 12, 8);
    // Two controls over one field. They share its rows, but each keeps its own state, so switching
    // the second to compact leaves the first detailed.
    auto* detailed = showTable(table);
    auto* compact = showTable(table);
    layout->addStretch(1);
    detailed->gridButton()->click();
    compact->gridButton()->click();
    // The view button belongs to the grid, so the grid has to be opened first; one click goes from
    // detailed to compact.
    compact->grid()->viewButton()->click();
    QApplication::processEvents();

    ASSERT_NE(detailed->grid(), nullptr);
    ASSERT_NE(compact->grid(), nullptr);
    EXPECT_FALSE(detailed->state().compactView);
    EXPECT_TRUE(compact->state().compactView);
    EXPECT_EQ(detailed->state().gridData.size(), 4);
    EXPECT_EQ(compact->state().gridData.size(), 4);

    const QString target = qEnvironmentVariable("PELMO_TABLE_SCREENSHOT");
    if (!target.isEmpty()) {
        // Keeps the event loop running for a moment so that pending layout and painting are done
        // before the window is grabbed.
        QTest::qWait(300);
        ASSERT_TRUE(window->grab().save(target));
    }
}
