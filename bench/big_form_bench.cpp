// Big forms on the form screen, opened and sent as the seller does:
// - a form of N number fields;
// - a form of one number field and N calculated fields whose formulas all read it.
// One iteration opens a new instance (from the opener's call until the screen has loaded), then
// sends it (from the send button until the screen has closed). Measured: the time of each, and
// the longest time the window's event loop went without a turn meanwhile.
// The reference is the same form of 1,000 (argument 1000): the ratio per field of 10,000 to it
// shows whether a cost grows faster than the fields. Goals: each ratio near 1 (the cost grows with
// the fields, not with their square), and the longest pause within 100 ms, open and send.
#include "bench_support.h"
#include "core/guarded.h"
#include "form_screen_support.h"
#include "forms/base_field.h"
#include "pause_meter.h"
#include "records/form_instance.h"
#include "screens/forms/show_form.h"
#include "store/database_handler.h"
#include "support/test_util.h"
#include "ui/main_window.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QToolButton>
#include <benchmark/benchmark.h>

#include <algorithm>

namespace {
constexpr int kReference = 1000;
constexpr int kBig = 10000;
constexpr double kPauseGoalMs = 100;

enum class Kind { Numbers, Formulas };

Form bigForm(Kind kind, int n, qint64 id) {
    QString xml = QStringLiteral("<form><fields>");
    if (kind == Kind::Numbers) {
        for (int i = 0; i < n; ++i)
            xml += QStringLiteral("<field type=\"numberField\" internalName=\"n%1\"><id>n%1</id>"
                                  "<label>Cantidad %1</label></field>")
                       .arg(i);
    } else {
        xml += QStringLiteral("<field type=\"numberField\" internalName=\"base\"><id>base</id>"
                              "<label>Base</label><initialValue>2</initialValue></field>");
        for (int i = 0; i < n; ++i)
            xml += QStringLiteral("<field type=\"calculatedField\" internalName=\"c%1\"><id>c%1</id>"
                                  "<label>Calculo %1</label><formula>[base.value] + %1</formula></field>")
                       .arg(i);
    }
    xml += QStringLiteral("</fields></form>");
    Form f = BenchSupport::formOf(id, 800 + id, QStringLiteral("Grande"), xml);
    f.formLinkId = 40 + id;
    return f;
}

BenchSupport::FormScreenWindow& screen() {
    static BenchSupport::FormScreenWindow s = BenchSupport::formScreenWindow();
    return s;
}

// Until the closed screen is gone, on the window's own event loop: its deletion counts, after the
// events it posted have had their turn as they do in the program.
bool untilGone(const QPointer<ShowForm>& form) {
    bool closed = false;
    return BenchSupport::waitIdle(
        [&] {
            if (screen().window->pages()->top() != screen().home)
                return false;
            if (!closed) {
                closed = true;
                return false;
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return form.isNull();
        },
        600000, 5);
}

qint64 nextForm = 1;

// One open and send of a new instance of a new form; false when either did not end.
bool openAndSend(benchmark::State& state, Kind kind, int n) {
    BenchSupport::FormScreenWindow& s = screen();
    const Form form = bigForm(kind, n, nextForm++);
    const qint64 localId =
        runTask(FormInstance::createNewFormInstance(form.originalFormId, form.formLinkId, -1)).localId;

    QElapsedTimer clock;
    clock.start();
    ShowForm* shown = nullptr;
    qint64 openPause = 0;
    {
        const BenchSupport::PauseMeter meter;
        Guarded::start(FormScreenOpener::instance()->openForm(
                           s.home, BenchSupport::formScreenArgs(form, localId, QStringLiteral("big"))),
                       QStringLiteral("open form"));
        shown = qobject_cast<ShowForm*>(s.window->pages()->top());
        if (!shown || !waitUntil([shown] { return shown->hasLoaded(); }, 600000))
            return false;
        openPause = meter.longestMs();
    }
    const double openS = double(clock.nsecsElapsed()) / 1e9;
    if (shown->fieldControls().size() != n + (kind == Kind::Formulas ? 1 : 0))
        return false;

    clock.restart();
    qint64 sendPause = 0;
    {
        const BenchSupport::PauseMeter meter;
        const QPointer<ShowForm> form(shown);
        shown->sendButton()->click();
        if (!untilGone(form))
            return false;
        sendPause = meter.longestMs();
    }
    const double sendS = double(clock.nsecsElapsed()) / 1e9;
    waitForStoreWrites();

    state.SetIterationTime(openS + sendS);
    auto most = [&](const char* name, double value) {
        state.counters[name] = std::max(state.counters[name].value, value);
    };
    most("open s", openS);
    most("send s", sendS);
    most("open longest pause ms", double(openPause));
    most("send longest pause ms", double(sendPause));
    return true;
}

// Argument: the number of fields (or of formulas reading one field).
void run(benchmark::State& state, Kind kind) {
    screen();
    for (auto _ : state) {
        if (!openAndSend(state, kind, int(state.range(0)))) {
            state.SkipWithError("the form did not open and send");
            return;
        }
    }
}

void BM_NumberFields(benchmark::State& state) {
    run(state, Kind::Numbers);
}

void BM_FormulasReadingOneField(benchmark::State& state) {
    run(state, Kind::Formulas);
}

void summary(std::ostream& out, const BenchSupport::Results& results, const char* function,
             const char* what) {
    const auto* big = results.find(function, std::to_string(kBig));
    const auto* ref = results.find(function, std::to_string(kReference));
    if (!big || !ref)
        return;
    const double perField = double(kReference) / double(kBig);
    const double openRatio = big->counter("open s") / ref->counter("open s") * perField;
    const double sendRatio = big->counter("send s") / ref->counter("send s") * perField;
    const double openPause = big->counter("open longest pause ms");
    const double sendPause = big->counter("send longest pause ms");
    out << kBig << " " << what << ": open " << big->counter("open s") << " s, send " << big->counter("send s")
        << " s; " << kReference << ": open " << ref->counter("open s") << " s, send "
        << ref->counter("send s") << " s; ratio per field open " << openRatio << ", send " << sendRatio
        << "; longest pause open " << openPause << " ms, send " << sendPause << " ms (goal within "
        << kPauseGoalMs << ": " << (std::max(openPause, sendPause) <= kPauseGoalMs ? "met" : "NOT met")
        << ")\n";
}

} // namespace

BENCHMARK(BM_NumberFields)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2)
    ->Arg(kReference)
    ->Arg(kBig);
BENCHMARK(BM_FormulasReadingOneField)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2)
    ->Arg(kReference)
    ->Arg(kBig);

int benchMain(int argc, char** argv) {
    return BenchSupport::run<QApplication>(
        argc, argv, [] { screen(); },
        [](std::ostream& out, const BenchSupport::Results& results) {
            summary(out, results, "BM_NumberFields", "number fields");
            summary(out, results, "BM_FormulasReadingOneField", "formulas reading one field");
        },
        [] { screen().window.reset(); });
}
