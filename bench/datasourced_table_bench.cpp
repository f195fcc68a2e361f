// A data-sourced table of 500 rows: its row source returns 500 rows and each row gets a
// data-source field (reading its data row) and a calculated field over it. One iteration is a
// full reload: the old rows leave, the 500 rows are built, set up and (with the busy flag down)
// stored. Goal: 500 rows ready in under one second.
#include "forms/base_field.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/form_model.h"
#include "forms/form_screen_busy.h"
#include "store/database_handler.h"
#include "support/test_util.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {
constexpr int kRows = 500;

Form tableForm() {
    Form f;
    f._id = 1;
    f.serverId = 600;
    f.formVersion = 1;
    f.formName = QStringLiteral("Pedido grande");
    f.formXML = QStringLiteral(
        "<form><fields><field type=\"tableField\" internalName=\"lines\"><id>lines</id><label>Lineas</label>"
        "<sql>SELECT code, name, price FROM ds_products ORDER BY code</sql><fields>"
        "<field type=\"dataSourceField\" internalName=\"prod\"><id>prod</id><externalSource>2</externalSource>"
        "<queryValue>code</queryValue><queryText>name</queryText></field>"
        "<field type=\"calculatedField\" internalName=\"desc\"><id>desc</id><formula>[prod.value] || ' - ' || "
        "[prod.text]</formula></field>"
        "</fields></field></fields></form>");
    f.originalFormId = 600;
    return f;
}

std::shared_ptr<PelmoTableField> table() {
    static std::shared_ptr<PelmoTableField> t = [] {
        sql::Database* db = runTask(DatabaseHandler::database());
        db->exec(QStringLiteral("CREATE TABLE ds_products (code TEXT, name TEXT, price TEXT)"));
        db->transaction([&] {
            for (int i = 0; i < kRows; ++i)
                db->execute(QStringLiteral("INSERT INTO ds_products VALUES (?, ?, ?)"),
                            {QStringLiteral("P%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("Producto %1").arg(i),
                             QString::number(i * 1.5)});
        });
        const FormModel model =
            runTask(FormModel::loadFromXml(tableForm(), QStringLiteral("b-1"), 1, 2, 600, QStringLiteral("-1"), -1, std::nullopt));
        auto table = std::dynamic_pointer_cast<PelmoTableField>(model.fields.first());
        runTask(table->initializeField());
        return table;
    }();
    return t;
}

void reload(benchmark::State& state, bool busy) {
    auto t = table();
    FormScreenBusy::set(busy);
    for (auto _ : state) {
        runTask(t->updateDatasource());
        if (t->datasourceRows.size() != kRows)
            state.SkipWithError("the table did not load its rows");
    }
    FormScreenBusy::set(false);
    const auto last = PelmoTableField::getFieldsOfRow(QStringLiteral("b-1"), 1, 2, 600, QStringLiteral("lines"),
                                                      QString::number(kRows - 1), -1);
    QString shown;
    for (const auto& f : last)
        if (f->realId == QStringLiteral("desc"))
            shown = f->calculatedProperties.value(QStringLiteral("value"));
    if (QString(shown).remove(QLatin1Char('\'')) != QStringLiteral("P0499 - Producto 499")) {
        static std::string why;
        why = QStringLiteral("the last row is not complete (%1 fields, \"%2\")").arg(last.size()).arg(shown).toStdString();
        state.SkipWithError(why.c_str());
    }
    state.counters["rows_per_second"] = benchmark::Counter(double(kRows) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Field states stored as the rows are built (a reload started by a refresh or a mobile action).
void BM_DatasourcedTable500Rows(benchmark::State& state) { reload(state, false); }
// As the form screen loads a form: its busy flag is up and no state is stored meanwhile.
void BM_DatasourcedTable500RowsWhileLoading(benchmark::State& state) { reload(state, true); }
} // namespace

BENCHMARK(BM_DatasourcedTable500Rows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DatasourcedTable500RowsWhileLoading)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/pelmo-bench-XXXXXX"));
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Pelmo"));
    benchmark::Initialize(&argc, argv);
    table(); // built once before timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
