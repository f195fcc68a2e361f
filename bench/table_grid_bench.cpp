// The detailed grid of a table field: from the grid button to the painted window, for a table of
// 200 rows of four cells (text, number, checkbox, calendar) and, as the reference, for one of
// 7 rows (about one screenful). A grid that builds only the rows in view costs about the same for
// both. Then the return from the row editor with no row changed (the mark the editor leaves, the
// gathering of the rows and the painted window) against the first showing of the same grid.
// Goals: the 200-row grid shows in under 0.5 s; a return without changes builds no grid.
// Last, one cell edit in the detailed grid of an order of 50, 500 and 2,000 lines whose table sums
// its quantities, read by a calculated total: from the key typed into a quantity cell until the
// total holds the new sum and the window has painted, with the commits it made (the time until
// they are on the disk is a counter). Its reference does the same work without the engine: the
// quantities read from their texts and summed, and the cell's and the table's states written in
// one transaction of a plain connection to the same store. Goals: within a 16 ms frame at 2,000
// lines, one commit an edit.
#include "bench_support.h"
#include "controls/table_grid.h"
#include "controls/table_grid_cells.h"
#include "controls/table_widget.h"
#include "forms/base_field.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/form_engine.h"
#include "forms/form_model.h"
#include "records/form_field.h"
#include "store/database_handler.h"
#include "store/store_writer.h"
#include "support/test_util.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>

namespace {

Form tableForm() {
    Form f;
    f._id = 1;
    f.serverId = 40;
    f.formVersion = 2;
    f.formName = QStringLiteral("Pedido");
    f.originalFormId = 12;
    f.formXML = QStringLiteral(
        "<form><fields><field type=\"tableField\" internalName=\"lines\"><id>lines</id>"
        "<label>Detalle del pedido</label><fields>"
        "<field type=\"textField\" internalName=\"name\"><id>name</id><label>Producto</label></field>"
        "<field type=\"numberField\" internalName=\"qty\"><id>qty</id><label>Cantidad</label></field>"
        "<field type=\"checkboxField\" internalName=\"ok\"><id>ok</id><label>Entregado</label></field>"
        "<field type=\"calendarField\" internalName=\"day\"><id>day</id><label>Fecha de "
        "entrega</label></field>"
        "</fields></field></fields></form>");
    return f;
}

// A fresh form whose table holds `rows` rows, every field initialised.
std::shared_ptr<PelmoTableField> tableOf(int rows) {
    FormEngine::signOut();
    const FormModel model = runTask(FormModel::loadFromXml(tableForm(), QStringLiteral("g"), 3, 7, 12,
                                                           QStringLiteral("-1"), 99, std::nullopt));
    for (const auto& field : model.fields)
        runTask(field->initializeField());
    auto table = std::dynamic_pointer_cast<PelmoTableField>(model.fields.last());
    for (int i = 0; i < rows; ++i)
        runTask(table->addRow());
    return table;
}

// A window about as tall as a laptop's, holding one table control.
struct Screen {
    QWidget window;
    QVBoxLayout* layout;
    Screen() : layout(new QVBoxLayout(&window)) {
        window.resize(1000, 800);
        window.show();
        QApplication::processEvents();
    }
};

// A table control shown in the window, its first gathering done.
TableWidget* showControl(Screen& screen, const std::shared_ptr<PelmoTableField>& table) {
    auto* control = new TableWidget(table);
    screen.layout->addWidget(control);
    waitUntil([&] { return control->gatheringsDone() > 0 && !control->gathering(); });
    QApplication::processEvents();
    return control;
}

void BM_DetailedGridShows(benchmark::State& state) {
    auto table = tableOf(int(state.range(0)));
    Screen screen;
    for (auto _ : state) {
        state.PauseTiming();
        auto* control = showControl(screen, table);
        state.ResumeTiming();
        control->gridButton()->click();
        screen.window.repaint();
        benchmark::DoNotOptimize(control->grid());
        state.PauseTiming();
        delete control;
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_ReturnFromEditorWithoutChanges(benchmark::State& state) {
    auto table = tableOf(int(state.range(0)));
    Screen screen;
    auto* control = showControl(screen, table);
    control->gridButton()->click();
    screen.window.repaint();
    int rebuilt = 0;
    for (auto _ : state) {
        const int done = control->gatheringsDone();
        const QPointer<TableGrid> before = control->grid();
        // What leaving the row editor does to the table, then the parent screen shows again.
        table->markGridForRefresh();
        control->refresh();
        waitUntil([&] { return control->gatheringsDone() > done; });
        screen.window.repaint();
        if (!before)
            ++rebuilt;
    }
    // How many of the returns built the grid again.
    state.counters["gridsBuilt"] = rebuilt;
    delete control;
}

// An order: a quantity and a price per line, the table summing the quantities, a total reading it.
Form orderForm() {
    Form f = tableForm();
    f.formXML = QStringLiteral(
        "<form><fields><field type=\"tableField\" internalName=\"lines\"><id>lines</id>"
        "<label>Lineas</label><groupFuncion1>SUM</groupFuncion1><groupField1>[qty.value]</"
        "groupField1><fields>"
        "<field type=\"numberField\" internalName=\"qty\"><id>qty</id><label>Cantidad</label></field>"
        "<field type=\"numberField\" internalName=\"price\"><id>price</id><label>Precio</label></field>"
        "</fields></field>"
        "<field type=\"calculatedField\" internalName=\"total\"><id>total</id><label>Total</label>"
        "<formula>CAST([lines.group1] AS REAL)</formula></field></fields></form>");
    return f;
}

struct Order {
    std::shared_ptr<PelmoTableField> table;
    std::shared_ptr<BaseField> total;
};

// A fresh order of `rows` lines, each of quantity 1 and price 2.5, its totals computed.
Order orderOf(int rows) {
    FormEngine::signOut();
    const FormModel model = runTask(FormModel::loadFromXml(orderForm(), QStringLiteral("g"), 3, 7, 12,
                                                           QStringLiteral("-1"), 99, std::nullopt));
    for (const auto& field : model.fields)
        runTask(field->initializeField());
    Order order;
    order.table = std::dynamic_pointer_cast<PelmoTableField>(model.fields.first());
    order.total = model.fields.last();
    for (int i = 0; i < rows; ++i)
        runTask(order.table->addRow());
    for (const auto& field : order.table->fieldsOfThisTable())
        runTask(field->setProperty(QStringLiteral("value"), field->realId == QLatin1String("qty")
                                                                ? QStringLiteral("1")
                                                                : QStringLiteral("2.5")));
    runTask(order.table->groups());
    waitForStoreWrites();
    return order;
}

void BM_GridCellEdit(benchmark::State& state) {
    const int rows = int(state.range(0));
    Order order = orderOf(rows);
    Screen screen;
    auto* control = showControl(screen, order.table);
    control->gridButton()->click();
    screen.window.repaint();
    QApplication::processEvents();
    GridNumberEditor* box = nullptr;
    if (TableGrid* grid = control->grid())
        if (QWidget* cell = grid->cell(0, 0))
            box = cell->findChild<GridNumberEditor*>();
    if (!box || !box->lineEdit()) {
        state.SkipWithError("the grid has no quantity cell");
        return;
    }
    box->lineEdit()->setFocus();
    using Clock = std::chrono::steady_clock;
    const long long commitsBefore = StoreWriter::commits();
    double toCommit = 0;
    int typed = 1;
    bool exact = true;
    for (auto _ : state) {
        // The first line's quantity goes 1 → 12 → 123 ... back to 1 after nine keys.
        const int next = typed >= 100000000 ? 1 : typed * 10 + typed % 10 + 1;
        const auto start = Clock::now();
        if (next == 1) {
            box->lineEdit()->selectAll();
            QTest::keyClick(box->lineEdit(), Qt::Key_1);
        } else {
            QTest::keyClick(box->lineEdit(), Qt::Key(Qt::Key_0 + next % 10));
        }
        const QString sum = PelmoTableField::totalText(double(rows - 1 + next));
        const QString shown = QString::number(rows - 1 + next) + QStringLiteral(".0");
        waitUntil([&] {
            return !box->writesPending() &&
                   order.total->calculatedProperties.value(QStringLiteral("value")) == shown;
        });
        screen.window.repaint();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        waitForStoreWrites();
        toCommit += std::chrono::duration<double>(Clock::now() - start).count();
        exact = exact && order.table->calculatedProperties.value(QStringLiteral("group1")) == sum &&
                order.total->calculatedProperties.value(QStringLiteral("value")) == shown;
        typed = next;
    }
    if (!exact)
        state.SkipWithError("the total is not the sum of the lines");
    const double n = double(state.iterations());
    state.counters["commits"] = double(StoreWriter::commits() - commitsBefore) / n;
    state.counters["ms to commit"] = toCommit / n * 1000.0;
    delete control;
}

// The reference: the quantities' texts read and summed, and the cell's and the table's states (the
// engine's own texts) written in one transaction on a plain connection to the store.
void BM_GridCellEditReference(benchmark::State& state) {
    const int rows = int(state.range(0));
    Order order = orderOf(rows);
    QStringList quantities;
    for (const auto& field : order.table->fieldsOfThisTable())
        if (field->realId == QLatin1String("qty"))
            quantities << field->calculatedProperties.value(QStringLiteral("value"));
    const auto cell = order.table->fieldsOfThisTable().first();
    const QByteArray cellKey = cell->fieldKey.toJson().toUtf8();
    const QByteArray cellState = cell->toJsonHeadUtf8();
    const QByteArray tableKey = order.table->fieldKey.toJson().toUtf8();
    const QByteArray tableState = order.table->toJsonHeadUtf8();
    sqlite3* db = nullptr;
    sqlite3_open(DatabaseHandler::databasePath().toUtf8().constData(), &db);
    sqlite3_exec(
        db, "PRAGMA synchronous=FULL; CREATE TABLE IF NOT EXISTS refStates (key TEXT PRIMARY KEY, json TEXT)",
        nullptr, nullptr, nullptr);
    sqlite3_stmt* put = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO refStates (key, json) VALUES (?, ?)", -1, &put, nullptr);
    const auto write = [&](const QByteArray& key, const QByteArray& json) {
        sqlite3_bind_text(put, 1, key.constData(), int(key.size()), SQLITE_STATIC);
        sqlite3_bind_text(put, 2, json.constData(), int(json.size()), SQLITE_STATIC);
        sqlite3_step(put);
        sqlite3_reset(put);
    };
    for (auto _ : state) {
        double sum = 0;
        for (const QString& q : quantities)
            sum += q.toDouble();
        benchmark::DoNotOptimize(sum);
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        write(cellKey, cellState);
        write(tableKey, tableState);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(put);
    sqlite3_exec(db, "DROP TABLE refStates", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

} // namespace

BENCHMARK(BM_GridCellEdit)
    ->Arg(50)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);
BENCHMARK(BM_GridCellEditReference)
    ->Arg(50)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);
BENCHMARK(BM_DetailedGridShows)
    ->Arg(7)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_ReturnFromEditorWithoutChanges)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

int benchMain(int argc, char** argv) {
    return BenchSupport::run<QApplication>(
        argc, argv, [] { runTask(DatabaseHandler::database()); },
        [](std::ostream& out, const BenchSupport::Results& results) {
            for (const char* rows : {"50", "500", "2000"}) {
                const auto* edit = results.find("BM_GridCellEdit", rows);
                const auto* reference = results.find("BM_GridCellEditReference", rows);
                if (!edit || !reference)
                    continue;
                out << "grid cell edit at " << rows << " lines: key to total on screen " << edit->ms()
                    << " ms (ratio to the 16 ms frame " << edit->ms() / 16.0 << "), "
                    << edit->counter("commits") << " commits an edit, on the disk after "
                    << edit->counter("ms to commit") << " ms; reference " << reference->ms()
                    << " ms, ratio to it " << edit->counter("ms to commit") / reference->ms() << "\n";
            }
        },
        [] { FormEngine::signOut(); });
}
