// Opening a form through the form screen and leaving it with back, as the user does.
// - A form with 20 text fields and a data-sourced table of 500 rows (a data-source field and a
//   calculated field in each row): one iteration opens it (restoring what the last visit stored),
//   waits for the fields, and goes back. Goal: under 0.5 s an open. The heap held after each close
//   is counted: three opens and closes end within a few MiB of the first.
// - The same form opened as a new instance at each iteration: the heap and the live fields each
//   unsent instance keeps after its screen has closed (counted, not a goal: live fields stay until
//   the instance is uploaded or the seller signs out).
// - A form of 5,000 text fields opened once. Goal: under 10 s, at most one commit for its set-up
//   (a field that nothing changed after its set-up from the definition is not stored), and a
//   store that does not grow by hundreds of MB. Counted: commits, rows stored, bytes written.
#include "bench_support.h"
#include "form_screen_support.h"
#include "forms/base_field.h"
#include "forms/form_screen_busy.h"
#include "records/form_instance.h"
#include "screens/forms/show_form.h"
#include "store/database_handler.h"
#include "support/alloc_meter.h"
#include "support/test_util.h"
#include "ui/main_window.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QFileInfo>
#include <benchmark/benchmark.h>

namespace {
constexpr int kRows = 500;
constexpr int kTextFields = 20;
constexpr int kLargeForm = 5000;
constexpr double kMiB = 1024.0 * 1024.0;

// `count` text fields t0, t1, ... labelled "<label> 0", "<label> 1", ...
QString textFields(int count, const QString& label) {
    QString xml;
    for (int i = 0; i < count; ++i)
        xml += QStringLiteral(
                   "<field type=\"textField\" internalName=\"t%1\"><id>t%1</id><label>%2 %1</label></field>")
                   .arg(i)
                   .arg(label);
    return xml;
}

Form tableForm() {
    const QString xml = QStringLiteral("<form><fields>") + textFields(kTextFields, QStringLiteral("Texto"));
    Form f = BenchSupport::formOf(1, 610, QStringLiteral("Pedido grande"),
                                  xml + BenchSupport::productTableXml() + QStringLiteral("</fields></form>"));
    f.hasTableField = 1;
    f.formLinkId = 8;
    return f;
}

Form largeForm() {
    const QString xml = QStringLiteral("<form><fields>") + textFields(kLargeForm, QStringLiteral("Campo"));
    Form f = BenchSupport::formOf(2, 620, QStringLiteral("Censo"), xml + QStringLiteral("</fields></form>"));
    f.formLinkId = 9;
    return f;
}

using Screen = BenchSupport::FormScreenWindow;

Screen& screen() {
    static Screen s = [] {
        BenchSupport::createProducts(*runTask(DatabaseHandler::database()), kRows);
        return BenchSupport::formScreenWindow();
    }();
    return s;
}

ShowFormArgs argsFor(const Form& f, qint64 localId) {
    return BenchSupport::formScreenArgs(f, localId, QStringLiteral("g"));
}

// Opens the form, waits for its fields, goes back and lets the screen be deleted. False when the
// screen did not load.
bool openAndClose(const ShowFormArgs& args) {
    Screen& s = screen();
    bool ended = false;
    auto opening = [](ShowFormArgs a, bool& ended) -> QCoro::Task<> {
        co_await FormScreenOpener::instance()->openForm(screen().home, std::move(a));
        ended = true;
    };
    auto task = opening(args, ended);
    auto* shown = qobject_cast<ShowForm*>(s.window->pages()->top());
    if (!shown || !waitUntil([shown] { return shown->hasLoaded(); }, 600000))
        return false;
    QApplication::processEvents();
    runTask(s.window->pages()->maybePop());
    // The opener ends once the closed screen is deleted: deferred deletes do not run in a bare
    // processEvents loop, so send them while waiting.
    waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return ended;
    });
    QApplication::processEvents();
    // Until the states it handed over are on the disk, as the synchronous writes were.
    waitForStoreWrites();
    return ended;
}

// One timed open and close; the heap it leaves is noted outside the timing.
bool openCloseAndWeigh(benchmark::State& state, const ShowFormArgs& args, QList<double>& heldAfterClose) {
    if (!openAndClose(args)) {
        state.SkipWithError("the form did not load");
        return false;
    }
    state.PauseTiming();
    heldAfterClose << double(AllocMeter::held()) / kMiB;
    state.ResumeTiming();
    return true;
}

void BM_OpenFormWith500RowTable(benchmark::State& state) {
    screen();
    const Form form = tableForm();
    const qint64 id =
        runTask(FormInstance::createNewFormInstance(form.originalFormId, form.formLinkId, -1)).localId;
    QList<double> heldAfterClose;
    for (auto _ : state) {
        if (!openCloseAndWeigh(state, argsFor(form, id), heldAfterClose))
            break;
    }
    if (heldAfterClose.size() >= 3) {
        state.counters["heap MiB after 1st close"] = heldAfterClose.first();
        state.counters["heap MiB after 3rd close"] = heldAfterClose.at(2);
        state.counters["MiB kept by opens 2-3"] = heldAfterClose.at(2) - heldAfterClose.first();
    }
    state.counters["live fields"] = BaseField::formFields.size();
}

// A new instance of the same form at each iteration, as a seller who starts one order after
// another: what each unsent instance keeps on the heap after its screen has closed (its live
// fields stay in the registry until the instance is uploaded or the seller signs out).
void BM_OpenNewInstancesWith500RowTable(benchmark::State& state) {
    screen();
    const Form form = tableForm();
    const double heldBefore = double(AllocMeter::held()) / kMiB;
    const qsizetype fieldsBefore = BaseField::formFields.size();
    QList<double> heldAfterClose;
    for (auto _ : state) {
        state.PauseTiming();
        const qint64 id =
            runTask(FormInstance::createNewFormInstance(form.originalFormId, form.formLinkId, -1)).localId;
        state.ResumeTiming();
        if (!openCloseAndWeigh(state, argsFor(form, id), heldAfterClose))
            break;
    }
    if (heldAfterClose.isEmpty())
        return;
    const double n = double(heldAfterClose.size());
    state.counters["heap MiB before"] = heldBefore;
    state.counters["heap MiB after last close"] = heldAfterClose.last();
    state.counters["MiB kept per new instance"] = (heldAfterClose.last() - heldBefore) / n;
    state.counters["live fields per new instance"] = double(BaseField::formFields.size() - fieldsBefore) / n;
    // The same from the second open on, past what a first open may cache once.
    if (heldAfterClose.size() >= 2)
        state.counters["MiB kept per instance after the 1st"] =
            (heldAfterClose.last() - heldAfterClose.first()) / (n - 1);
}

void BM_OpenForm5000Fields(benchmark::State& state) {
    screen();
    const Form form = largeForm();
    sql::Database* db = runTask(DatabaseHandler::database());
    const QString path = DatabaseHandler::databasePath();
    const auto storeBytes = [&] {
        return double(QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size());
    };
    const auto storedRows = [&] {
        return db->query(QStringLiteral("SELECT COUNT(*) FROM formFields")).first().at(0).toDouble();
    };
    for (auto _ : state) {
        state.PauseTiming();
        const qint64 id =
            runTask(FormInstance::createNewFormInstance(form.originalFormId, form.formLinkId, -1)).localId;
        const double before = storeBytes();
        const double rowsBefore = storedRows();
        const double heldBefore = double(AllocMeter::held()) / kMiB;
        auto work = std::make_unique<BenchSupport::WorkCounters>(db->handle());
        state.ResumeTiming();
        if (!openAndClose(argsFor(form, id))) {
            state.SkipWithError("the form did not load");
            break;
        }
        state.PauseTiming();
        // Counted through the closed screen's deletion: what the set-up stored and what leaving stored.
        work->report(state, false);
        work.reset();
        state.counters["rows stored"] = storedRows() - rowsBefore;
        state.counters["store MB grown"] = (storeBytes() - before) / 1e6;
        state.counters["heap MiB kept after close"] = double(AllocMeter::held()) / kMiB - heldBefore;
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_OpenFormWith500RowTable)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenNewInstancesWith500RowTable)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_OpenForm5000Fields)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int benchMain(int argc, char** argv) {
    return BenchSupport::run<QApplication>(
        argc, argv, [] { screen(); },
        [](std::ostream& out, const BenchSupport::Results& results) {
            if (const auto* table = results.find("BM_OpenFormWith500RowTable"))
                out << "open with a 500-row table " << table->seconds << " s, ratio to the 0.5 s goal "
                    << table->seconds / 0.5 << "\n";
            if (const auto* fresh = results.find("BM_OpenNewInstancesWith500RowTable"))
                out << "open of a new instance with a 500-row table " << fresh->seconds
                    << " s, ratio to the 0.5 s goal " << fresh->seconds / 0.5
                    << "; each unsent instance keeps " << fresh->counter("MiB kept per new instance")
                    << " MiB of heap (" << fresh->counter("MiB kept per instance after the 1st")
                    << " MiB from the 2nd on) and " << fresh->counter("live fields per new instance")
                    << " live fields\n";
            if (const auto* large = results.find("BM_OpenForm5000Fields"))
                out << "open of 5,000 fields " << large->seconds << " s, ratio to the 10 s goal "
                    << large->seconds / 10.0 << "; " << large->counter("commits")
                    << " commits (goal at most 1), " << large->counter("rows stored") << " rows stored, "
                    << large->counter("KiB written") << " KiB written; the unsent instance keeps "
                    << large->counter("heap MiB kept after close") << " MiB of heap\n";
        },
        [] { screen().window.reset(); });
}
