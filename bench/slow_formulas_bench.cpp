// A form whose formulas and row sources are all slow, on the form screen: 30 calculated fields
// whose formulas each read the first field and run past their budget, and 5 data-source fields
// whose queries run past theirs. Measured as the seller meets it:
// - the open: from the opener's call until the screen has loaded, and the longest time the
//   window's event loop went without a turn meanwhile;
// - one digit typed into the first field: the longest time the event loop went without a turn
//   from the key until the form is quiet again.
// The pause meter is a zero timer that notes the longest gap between its turns. The reference is
// the same form whose statements all end at once (argument 0).
// Goals (the bound of forms/window_budget.h): the open within 2 s, a turn's whole account, plus
// the floors of the statements after it; a keystroke's pause within one formula budget over the
// reference's, plus those floors.
#include "bench_support.h"
#include "controls/field_control.h"
#include "controls/text_widget.h"
#include "core/guarded.h"
#include "form_screen_support.h"
#include "forms/base_field.h"
#include "pause_meter.h"
#include "records/form_instance.h"
#include "screens/forms/show_form.h"
#include "store/database_connection.h"
#include "store/database_handler.h"
#include "support/test_util.h"
#include "ui/main_window.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <benchmark/benchmark.h>

#include <algorithm>

namespace {
constexpr int kCalculated = 30;
constexpr int kDataSources = 5;

// A count that runs past any budget. A data-source filter that also reads a column of its table is
// no formula: it runs as the field's query.
const QString kSlowCount = QStringLiteral("(WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r "
                                          "LIMIT 2000000000) SELECT count(*) FROM r)");
// The reference: the same form whose counts end at once, so that every field has its value.
const QString kFastCount = QStringLiteral(
    "(WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r LIMIT 3) SELECT count(*) FROM r)");

Form slowForm(qint64 id, bool slow = true) {
    const QString count = slow ? kSlowCount : kFastCount;
    QString xml = QStringLiteral(
        "<form><fields><field type=\"textField\" internalName=\"n\"><id>n</id><label>N</label></field>");
    for (int i = 0; i < kCalculated; ++i)
        xml += QStringLiteral(
                   "<field type=\"calculatedField\" internalName=\"c%1\"><id>c%1</id><label>C%1</label>"
                   "<formula>%2 + length([n.value]) + %1</formula></field>")
                   .arg(i)
                   .arg(count.toHtmlEscaped());
    for (int i = 0; i < kDataSources; ++i)
        xml += QStringLiteral(
                   "<field type=\"dataSourceField\" internalName=\"d%1\"><id>d%1</id><label>D%1</label>"
                   "<externalSource>0</externalSource><origin>77</origin><value>code</value>"
                   "<text>name</text><filter>length(name) + %2 &gt; %1</filter></field>")
                   .arg(i)
                   .arg(count.toHtmlEscaped());
    xml += QStringLiteral("</fields></form>");
    Form f = BenchSupport::formOf(id, 700 + id, QStringLiteral("Lenta"), xml);
    f.formLinkId = 30 + id;
    return f;
}

using BenchSupport::PauseMeter;

BenchSupport::FormScreenWindow& screen() {
    static BenchSupport::FormScreenWindow s = [] {
        sql::Database* db = runTask(DatabaseHandler::database());
        db->exec(QStringLiteral("CREATE TABLE ds_slow (code TEXT, name TEXT)"));
        db->exec(QStringLiteral("INSERT INTO ds_slow VALUES ('a', 'Ana'), ('b', 'Beto')"));
        db->exec(QStringLiteral(
            "INSERT INTO dataSources (serverId, dataSourceName, tableName, "
            "referencesPelmoTable, columnNames) VALUES (77, 'lenta', 'ds_slow', 0, 'code,name')"));
        return BenchSupport::formScreenWindow();
    }();
    return s;
}

// Opens a new instance of a new form (nothing of it cached), until the screen has loaded.
ShowForm* open(qint64 formId, bool slow = true) {
    BenchSupport::FormScreenWindow& s = screen();
    const Form form = slowForm(formId, slow);
    const qint64 localId =
        runTask(FormInstance::createNewFormInstance(form.originalFormId, form.formLinkId, -1)).localId;
    Guarded::start(FormScreenOpener::instance()->openForm(
                       s.home, BenchSupport::formScreenArgs(form, localId, QStringLiteral("slow"))),
                   QStringLiteral("open form"));
    auto* shown = qobject_cast<ShowForm*>(s.window->pages()->top());
    if (!shown || !waitUntil([shown] { return shown->hasLoaded(); }, 600000))
        return nullptr;
    return shown;
}

void close() {
    runTask(screen().window->pages()->maybePop());
    waitUntil([] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return screen().window->pages()->top() == screen().home;
    });
    waitForStoreWrites();
}

qint64 nextForm = 1;

// The fields that say their formula or query was stopped: each slow one must.
void countStopped(benchmark::State& state, ShowForm* shown) {
    int formulas = 0;
    int queries = 0;
    for (auto* control : shown->findChildren<FieldControl*>()) {
        const QString error = control->field().calculatedProperties.value(QStringLiteral("errorMessage"));
        if (control->field().id.startsWith(QLatin1Char('c')) &&
            error == QStringLiteral("La fórmula tardó demasiado y se detuvo"))
            ++formulas;
        if (control->field().id.startsWith(QLatin1Char('d')) && error.contains(QStringLiteral("time limit")))
            ++queries;
    }
    state.counters["formulas stopped"] = formulas;
    state.counters["queries stopped"] = queries;
}

// Argument 1: the slow form; 0: the reference whose statements all end at once.
void BM_OpenSlowForm(benchmark::State& state) {
    screen();
    qint64 longest = 0;
    for (auto _ : state) {
        const PauseMeter meter;
        ShowForm* shown = open(nextForm++, state.range(0) == 1);
        longest = std::max(longest, meter.longestMs());
        if (!shown) {
            state.SkipWithError("the form did not load");
            return;
        }
        state.PauseTiming();
        countStopped(state, shown);
        close();
        state.ResumeTiming();
    }
    state.counters["longest pause ms"] = double(longest);
}

void BM_KeystrokeInSlowForm(benchmark::State& state) {
    screen();
    ShowForm* shown = open(nextForm++, state.range(0) == 1);
    TextWidget* input = nullptr;
    if (shown)
        for (auto* w : shown->findChildren<TextWidget*>())
            if (w->field().id == QLatin1String("n"))
                input = w;
    if (!input || !input->lineEdit()) {
        state.SkipWithError("the form did not show its first field");
        return;
    }
    screen().window->activateWindow();
    input->lineEdit()->setFocus();
    waitUntil([] { return false; }, 200);
    qint64 longest = 0;
    int digit = 0;
    for (auto _ : state) {
        const PauseMeter meter;
        QTest::keyClick(input->lineEdit(), Qt::Key(Qt::Key_1 + digit++ % 9));
        while (input->writesPending())
            QApplication::processEvents();
        waitUntil([] { return false; }, 100); // what the key caused, to the last redraw
        longest = std::max(longest, meter.longestMs());
    }
    state.counters["longest pause ms"] = double(longest);
    countStopped(state, shown);
    close();
}
} // namespace

BENCHMARK(BM_OpenSlowForm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Arg(1)->Arg(0);
BENCHMARK(BM_KeystrokeInSlowForm)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Arg(1)
    ->Arg(0);

int benchMain(int argc, char** argv) {
    return BenchSupport::run<QApplication>(
        argc, argv, [] { screen(); },
        [](std::ostream& out, const BenchSupport::Results& results) {
            const double formulaBudget = DatabaseConnection::formulaLimits.budgetMs;
            const auto* opened = results.find("BM_OpenSlowForm", "1");
            const auto* openedFast = results.find("BM_OpenSlowForm", "0");
            if (opened && openedFast)
                out << "open of 30 slow formulas and 5 slow row sources: " << opened->seconds
                    << " s, ratio to the 2 s goal " << opened->seconds / 2.0 << "; longest pause "
                    << opened->counter("longest pause ms")
                    << " ms; the same form whose statements end: " << openedFast->seconds
                    << " s; fields that say they were stopped: " << opened->counter("formulas stopped")
                    << " of " << kCalculated << " formulas, " << opened->counter("queries stopped") << " of "
                    << kDataSources << " queries\n";
            const auto* key = results.find("BM_KeystrokeInSlowForm", "1");
            const auto* keyFast = results.find("BM_KeystrokeInSlowForm", "0");
            if (key && keyFast) {
                const double fast = keyFast->counter("longest pause ms");
                out << "one digit typed: longest pause " << key->counter("longest pause ms")
                    << " ms; the same form whose formulas end: " << fast
                    << " ms; ratio to one formula budget (" << formulaBudget << " ms) over that "
                    << (key->counter("longest pause ms") - fast) / formulaBudget
                    << "; fields that say they were stopped: " << key->counter("formulas stopped") << " of "
                    << kCalculated << " formulas\n";
            }
        },
        [] { screen().window.reset(); });
}
