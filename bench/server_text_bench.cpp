// A server's text laid out by the label that shows it: a visit's extra information (the richest
// markup the bounds let through, and nested markup past them) and an urgent message body of
// 10 MB, each from the text to the label measured and drawn at a phone's width. Goal: every case
// within a frame or two (well under 30 ms).
#include "bench_support.h"
#include "core/text_clip.h"
#include "screens/agenda/customer_detail.h"
#include "ui/plain_label.h"

#include <QLabel>
#include <benchmark/benchmark.h>

#include <memory>

namespace {
QString nested(int depth, const QString& open, const QString& close, const QString& inner) {
    QString out;
    for (int i = 0; i < depth; ++i)
        out += open;
    out += inner;
    for (int i = 0; i < depth; ++i)
        out += close;
    return out;
}

// Four nested tables, eighty cells in the outer one, and bold four deep in the innermost cell:
// sixteen elements open at once and cells that weigh 95 of the hundred allowed.
QString richestKept() {
    QString rows;
    for (int r = 0; r < 20; ++r)
        rows += QStringLiteral("<tr><td>Producto %1</td><td>%2</td><td>%3</td><td>ok</td></tr>")
                    .arg(r)
                    .arg(r * 3)
                    .arg(r * 7);
    QString inner = nested(4, QStringLiteral("<b>"), QStringLiteral("</b>"), QStringLiteral("Nota"));
    for (int t = 0; t < 4; ++t)
        inner = QStringLiteral("<table><tr><td>") + inner + QStringLiteral("</td></tr>") +
                (t == 3 ? rows : QString()) + QStringLiteral("</table>");
    return inner;
}

QString words(qsizetype size) {
    QString out;
    while (out.size() < size)
        out += QStringLiteral("inventario ");
    return out;
}

void layOut(QLabel* label) {
    label->setFixedWidth(440);
    benchmark::DoNotOptimize(label->sizeHint());
    benchmark::DoNotOptimize(label->heightForWidth(440));
    label->resize(440, qMax(1, label->heightForWidth(440)));
    benchmark::DoNotOptimize(label->grab());
}

void BM_ExtraInformation(benchmark::State& state) {
    const QString text = state.range(0) == 0   ? richestKept()
                         : state.range(0) == 1 ? nested(20, "<table><tr><td>", "</td></tr></table>", "x")
                                               : nested(100000, "<b>", "</b>", "negrita");
    for (auto _ : state) {
        std::unique_ptr<QWidget> info(CustomerDetail::showInfo(text));
        layOut(static_cast<QLabel*>(info.get()));
    }
    state.SetLabel(state.range(0) == 0   ? "richest kept markup"
                   : state.range(0) == 1 ? "tables 20 deep"
                                         : "<b> 100,000 deep");
}

void BM_UrgentBody(benchmark::State& state) {
    const QString body = words(10'000'000);
    for (auto _ : state) {
        PlainLabel label(body);
        label.setWordWrap(true);
        layOut(&label);
    }
}
} // namespace

BENCHMARK(BM_ExtraInformation)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UrgentBody)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    return BenchSupport::run<QApplication>(argc, argv, [] {});
}
