// One keystroke in the product lookup over a large catalogue: the filter pass over the field's
// list (name, code and category, lower-cased once at the first search), the count line and the
// list's reset. The list lays out its rows in batches and paints only those in view.
// Goal: a keystroke fits in a 16 ms frame. Figures on a shared 8-core machine: about 0.2 ms at
// 5,000 products and 2 ms at 50,000 (before the shown rows pointed into the list and the keys
// were kept: 9 ms and 59 ms).
#include "bench_support.h"
#include "forms/base_field.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "screens/forms/search_records.h"

#include <QApplication>
#include <QLineEdit>
#include <benchmark/benchmark.h>

namespace {
std::shared_ptr<PelmoDropdownField> productField() {
    BaseField::Args a;
    a.actionGuid = QStringLiteral("g");
    a.formInstanceId = 1;
    a.formLinkId = 1;
    a.originalFormId = 1;
    a.visitId = 1;
    a.rowNumber = QStringLiteral("-1");
    a.parentField = QStringLiteral("null");
    a.parentFieldId = QStringLiteral("null");
    a.properties = PropertyMap::of(
        {{QStringLiteral("id"), QStringLiteral("p")}, {QStringLiteral("type"), QStringLiteral("1")}});
    a.type = PelmoDropdownField::typeCode;
    return BaseField::create<PelmoDropdownField>(std::move(a));
}

CatalogueSnapshots::List<Product> catalogue(int n) {
    static const char* words[] = {"Arroz", "Leche", "Queso", "Aceite", "Harina", "Jabón", "Café", "Azúcar"};
    QList<Product> list;
    list.reserve(n);
    for (int i = 0; i < n; ++i) {
        Product p;
        p.serverId = i;
        p.Code = QStringLiteral("P-%1").arg(i, 6, 10, QLatin1Char('0'));
        p.Name = QStringLiteral("%1 marca %2 presentación %3")
                     .arg(QLatin1String(words[i % 8]))
                     .arg(i % 97)
                     .arg(i % 13);
        p.ProductCategoryName = QStringLiteral("Categoría %1").arg(i % 40);
        p.tax = 19;
        list.append(p);
    }
    return std::make_shared<const QList<Product>>(std::move(list));
}

void BM_ProductLookupKeystroke(benchmark::State& state) {
    auto field = productField();
    SearchProducts page(catalogue(int(state.range(0))), field, {});
    page.resize(480, 800);
    page.show();
    QApplication::processEvents();
    const QString texts[] = {QStringLiteral("ar"), QStringLiteral("arr"), QStringLiteral("a")};
    int i = 0;
    for (auto _ : state) {
        page.searchBox()->setText(texts[i++ % 3]);
        benchmark::DoNotOptimize(page.rowCount());
    }
}
} // namespace

BENCHMARK(BM_ProductLookupKeystroke)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

int benchMain(int argc, char** argv) {
    return BenchSupport::run<QApplication>(argc, argv, {});
}
