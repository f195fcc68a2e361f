// The detailed grid of a table field: from the grid button to the painted window, for a table of
// 200 rows of four cells (text, number, checkbox, calendar) and, as the reference, for one of
// 7 rows (about one screenful). A grid that builds only the rows in view costs about the same for
// both. Then the return from the row editor with no row changed (the mark the editor leaves, the
// gathering of the rows and the painted window) against the first showing of the same grid.
// Goals: the 200-row grid shows in under 0.5 s; a return without changes builds no grid.
#include "bench_support.h"
#include "controls/table_grid.h"
#include "controls/table_widget.h"
#include "forms/base_field.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/form_engine.h"
#include "forms/form_model.h"
#include "store/database_handler.h"
#include "support/test_util.h"

#include <QApplication>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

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

} // namespace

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

int main(int argc, char** argv) {
    return BenchSupport::run<QApplication>(
        argc, argv, [] { runTask(DatabaseHandler::database()); }, {}, [] { FormEngine::signOut(); });
}
