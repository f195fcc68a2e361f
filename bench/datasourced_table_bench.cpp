// A data-sourced table of 500 rows: its row source returns 500 rows and each row gets a
// data-source field (reading its data row) and a calculated field over it. One iteration is a
// full reload: the old rows leave, the 500 rows are built, set up and (with the busy flag down)
// stored, as one job of the store's writer (in commits of at most 1 MB). Goal: 500 rows ready in under one
// second; the ratio to the same reload without stores (the busy flag up) tells what storing adds.
#include "bench_support.h"
#include "forms/base_field.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/form_model.h"
#include "forms/form_screen_busy.h"
#include "store/database_handler.h"
#include "support/test_util.h"

#include <benchmark/benchmark.h>

namespace {
constexpr int kRows = 500;

Form tableForm() {
    return BenchSupport::formOf(1, 600, QStringLiteral("Pedido grande"),
                                QStringLiteral("<form><fields>") + BenchSupport::productTableXml() +
                                    QStringLiteral("</fields></form>"));
}

std::shared_ptr<PelmoTableField> table() {
    static std::shared_ptr<PelmoTableField> t = [] {
        sql::Database* db = runTask(DatabaseHandler::database());
        BenchSupport::createProducts(*db, kRows);
        const FormModel model = runTask(FormModel::loadFromXml(tableForm(), QStringLiteral("b-1"), 1, 2, 600,
                                                               QStringLiteral("-1"), -1, std::nullopt));
        auto table = std::dynamic_pointer_cast<PelmoTableField>(model.fields.first());
        runTask(table->initializeField());
        return table;
    }();
    return t;
}

void reload(benchmark::State& state, bool busy) {
    auto t = table();
    FormScreenBusy::set(busy);
    const BenchSupport::WorkCounters work(runTask(DatabaseHandler::database())->handle());
    for (auto _ : state) {
        runTask(t->updateDatasource());
        waitForStoreWrites(); // the reload's rows on the disk
        if (t->datasourceRows.size() != kRows)
            state.SkipWithError("the table did not load its rows");
    }
    FormScreenBusy::set(false);
    work.report(state);
    const auto last = PelmoTableField::getFieldsOfRow(
        QStringLiteral("b-1"), 1, 2, 600, QStringLiteral("lines"), QString::number(kRows - 1), -1);
    QString shown;
    for (const auto& f : last)
        if (f->realId == QStringLiteral("desc"))
            shown = f->calculatedProperties.value(QStringLiteral("value"));
    if (shown != QStringLiteral("P0499 - Producto 499")) {
        static std::string why;
        why = QStringLiteral("the last row is not complete (%1 fields, \"%2\")")
                  .arg(last.size())
                  .arg(shown)
                  .toStdString();
        state.SkipWithError(why.c_str());
    }
    state.counters["rows_per_second"] =
        benchmark::Counter(double(kRows) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Field states stored as the rows are built (a reload started by a refresh or a mobile action).
void BM_DatasourcedTable500Rows(benchmark::State& state) {
    reload(state, false);
}
// As the form screen loads a form: its busy flag is up and no state is stored meanwhile.
void BM_DatasourcedTable500RowsWhileLoading(benchmark::State& state) {
    reload(state, true);
}
} // namespace

BENCHMARK(BM_DatasourcedTable500Rows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DatasourcedTable500RowsWhileLoading)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

int benchMain(int argc, char** argv) {
    return BenchSupport::run(
        argc, argv, [] { table(); }, // built once before timing
        [](std::ostream& out, const BenchSupport::Results& results) {
            const auto* stored = results.find("BM_DatasourcedTable500Rows");
            const auto* bare = results.find("BM_DatasourcedTable500RowsWhileLoading");
            if (!stored || !bare)
                return;
            out << "reload of 500 rows " << stored->ms() << " ms, ratio to the 1 s goal "
                << stored->ms() / 1000.0 << "; without stores " << bare->ms() << " ms, ratio "
                << stored->ms() / bare->ms() << "\n";
        });
}
