// One keystroke in a 300-field form whose 100 calculated fields form a chain (c1 reads t0, each
// next one reads the one before): the whole cascade from setProperty to the last notification,
// timed on the UI thread (the field states are committed by the store's writer meanwhile), and
// the time until its rows are committed. Beside it, the bare SQLite work the cascade needs: the 100
// evaluations alone, and the honest reference: the 100 evaluations with one write of each changed
// field's row, whose value changes on every keystroke as the engine's does (the same texts the
// engine writes, checked byte for byte), in one transaction.
// Goals: the UI thread's part fits in a 16 ms frame; until the commit, the engine takes less than
// 2x the reference.
// Then the keystroke as the seller makes it: the same form open on the form screen (offscreen
// platform), one key typed into the first field's box, timed until the events it caused (the
// cascade, the controls' redraws, layout and paint) are processed. Goal: a 16 ms frame.
// Last, the same keystroke while the store also holds 20,000 field states of other open forms
// (drafts, table rows).
// The keystroke, the cascade and the reference run twice: on the machine's disk (argument 0) and on
// a slow one (argument 5), where every sync takes 5 ms longer, as on a phone's flash or a busy
// laptop disk: the disk counter's VFS around the default one sleeps in each xSync. A keystroke
// is one commit: its commits, syncs and bytes written are counters.
#include "bench_support.h"
#include "controls/calculated_widget.h"
#include "controls/text_widget.h"
#include "core/guarded.h"
#include "form_screen_support.h"
#include "forms/base_field.h"
#include "forms/fields/pelmo_calculated_field.h"
#include "forms/form_model.h"
#include "forms/form_screen_busy.h"
#include "records/form_instance.h"
#include "screens/forms/show_form.h"
#include "store/database_connection.h"
#include "store/database_handler.h"
#include "store/store_writer.h"
#include "support/test_util.h"
#include "ui/main_window.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <benchmark/benchmark.h>
#include <optional>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kTextFields = 200;
constexpr int kChain = 100;

struct Statements {
    long long scratch = 0;
    long long store = 0;
};
Statements counted;

int countScratch(unsigned, void*, void*, void*) {
    ++counted.scratch;
    return 0;
}
int countStore(unsigned, void*, void*, void*) {
    ++counted.store;
    return 0;
}

Form cascadeForm() {
    QString xml = QStringLiteral("<form><fields>");
    for (int i = 0; i < kTextFields; ++i)
        xml +=
            QStringLiteral(
                "<field type=\"textField\" internalName=\"t%1\"><id>t%1</id><label>Campo de texto %1</label>"
                "<hint>Escriba aquí</hint><visible>1</visible></field>")
                .arg(i);
    for (int k = 1; k <= kChain; ++k)
        xml += QStringLiteral(
                   "<field type=\"calculatedField\" internalName=\"c%1\"><id>c%1</id><label>Total %1</label>"
                   "<formula>[%2.value] + 1</formula></field>")
                   .arg(k)
                   .arg(k == 1 ? QStringLiteral("t0") : QStringLiteral("c%1").arg(k - 1));
    xml += QStringLiteral("</fields></form>");
    Form f = BenchSupport::formOf(1, 500, QStringLiteral("Cascada"), xml);
    f.formVersion = 3;
    return f;
}

struct Loaded {
    std::shared_ptr<BaseField> input;
    std::shared_ptr<BaseField> last;
    QList<std::shared_ptr<BaseField>> changed; // the fields a keystroke changes
};

const Loaded& loaded() {
    static const Loaded form = [] {
        const FormModel model = runTask(FormModel::loadFromXml(cascadeForm(), QStringLiteral("a-1"), 1, 2,
                                                               500, QStringLiteral("-1"), -1, std::nullopt));
        for (const auto& f : model.fields)
            runTask(f->initializeField());
        QList<std::shared_ptr<BaseField>> changed{model.fields.first()};
        changed << model.fields.mid(kTextFields);
        return Loaded{model.fields.first(), model.fields.last(), changed};
    }();
    return form;
}

long long keystroke = 1000;

// Types one keystroke; returns the seconds the UI thread spent before it was free again, and adds
// the seconds until its field states were committed to `toCommit`.
double timedKeystroke(const QString& typed, double& toCommit) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    runTask(loaded().input->setProperty(QStringLiteral("value"), typed));
    const auto free = Clock::now();
    waitForStoreWrites();
    toCommit += std::chrono::duration<double>(Clock::now() - start).count();
    return std::chrono::duration<double>(free - start).count();
}

// Timed: the UI thread's part of a keystroke; the time until its rows are committed is a counter.
// The disk of a run: each sync `state.range(0)` ms slower while it lives.
class SlowDisk {
public:
    explicit SlowDisk(const benchmark::State& state) {
        BenchSupport::DiskCounter::setSyncDelay(std::chrono::milliseconds(state.range(0)));
    }
    ~SlowDisk() { BenchSupport::DiskCounter::setSyncDelay({}); }
    SlowDisk(const SlowDisk&) = delete;
    SlowDisk& operator=(const SlowDisk&) = delete;
};

void BM_KeystrokeCascade(benchmark::State& state) {
    const SlowDisk disk(state);
    const Loaded& form = loaded();
    sqlite3* store = runTask(DatabaseHandler::database())->handle();
    sqlite3_trace_v2(DatabaseConnection::scratch().handle(), SQLITE_TRACE_STMT, countScratch, nullptr);
    sqlite3_trace_v2(store, SQLITE_TRACE_STMT, countStore, nullptr);
    counted = {};
    const long long rowsBefore = StoreWriter::rowsWritten();
    const BenchSupport::WorkCounters work(store);
    double toCommit = 0;
    for (auto _ : state) {
        // Far apart, so that no expression of the chain was evaluated by an earlier keystroke.
        keystroke += 10 * kChain;
        state.SetIterationTime(timedKeystroke(QString::number(keystroke), toCommit));
        const QString last = form.last->calculatedProperties.value(QStringLiteral("value"));
        if (last != QString::number(keystroke + kChain))
            state.SkipWithError("the chain did not reach its last field");
    }
    const double n = double(state.iterations());
    state.counters["ms to commit"] = toCommit / n * 1000.0;
    state.counters["scratch statements"] = double(counted.scratch) / n;
    state.counters["store statements"] = double(counted.store) / n;
    state.counters["rows written"] = double(StoreWriter::rowsWritten() - rowsBefore) / n;
    work.report(state);
    sqlite3_trace_v2(DatabaseConnection::scratch().handle(), 0, nullptr, nullptr);
    sqlite3_trace_v2(store, 0, nullptr, nullptr);
}

// The same cascade with the form screen's busy flag up: nothing is stored.
void BM_KeystrokeCascadeWithoutStores(benchmark::State& state) {
    const Loaded& form = loaded();
    FormScreenBusy::set(true);
    for (auto _ : state) {
        keystroke += 10 * kChain;
        runTask(form.input->setProperty(QStringLiteral("value"), QString::number(keystroke)));
    }
    FormScreenBusy::set(false);
}

// The same form open on the form screen of a shown main window, as an instance of its own (its
// fields live beside the model's): the first field's box with the focus, and the control of the
// chain's last field.
struct OnScreen {
    std::unique_ptr<MainWindow> window;
    TextWidget* input = nullptr;
    CalculatedWidget* last = nullptr;
};

OnScreen openOnScreen() {
    OnScreen out;
    BenchSupport::FormScreenWindow screen = BenchSupport::formScreenWindow();
    out.window = std::move(screen.window);
    QWidget* home = screen.home;
    Form form = cascadeForm();
    form.formLinkId = 8;
    ShowFormArgs args = BenchSupport::formScreenArgs(
        form, runTask(FormInstance::createNewFormInstance(form.originalFormId, form.formLinkId, -1)).localId,
        QStringLiteral("s"));
    Guarded::start(FormScreenOpener::instance()->openForm(home, std::move(args)),
                   QStringLiteral("open form"));
    auto* shown = qobject_cast<ShowForm*>(out.window->pages()->top());
    if (!shown ||
        !waitUntil(
            [shown] { return shown->hasLoaded() && shown->fieldControls().size() == kTextFields + kChain; },
            600000))
        return out;
    for (auto* w : shown->findChildren<TextWidget*>())
        if (w->field().id == QLatin1String("t0"))
            out.input = w;
    for (auto* w : shown->findChildren<CalculatedWidget*>())
        if (w->field().id == QStringLiteral("c%1").arg(kChain))
            out.last = w;
    out.window->activateWindow();
    if (out.input && out.input->lineEdit())
        out.input->lineEdit()->setFocus();
    waitUntil([] { return false; }, 200); // the first layout and paint
    return out;
}

std::unique_ptr<OnScreen> shownForm; // closed before the application ends

OnScreen& onScreen() {
    if (!shownForm)
        shownForm = std::make_unique<OnScreen>(openOnScreen());
    return *shownForm;
}

// Far from the model's keystrokes, so that the screen's expressions are new too.
long long screenPrefix = 300000000;

// Timed: one key typed into the first field's box on the form screen, until the events it caused
// are processed (the write, the cascade, the controls' redraws, layout and paint) and the chain's
// last control shows the new total; the time until its rows are committed is a counter.
void BM_KeystrokeThroughFormScreen(benchmark::State& state) {
    OnScreen& s = onScreen();
    if (!s.input || !s.last || !s.input->lineEdit()) {
        state.SkipWithError("the form screen did not show the form");
        return;
    }
    QLineEdit* box = s.input->lineEdit();
    if (!box->hasFocus()) {
        state.SkipWithError("the first field's box has no focus");
        return;
    }
    const SlowDisk disk(state);
    using Clock = std::chrono::steady_clock;
    // Counted over the keystrokes only: the text set before each key writes nothing.
    const BenchSupport::DiskCounter::Totals before = BenchSupport::DiskCounter::totals();
    const long long commitsBefore = StoreWriter::commits();
    BenchSupport::DiskCounter::Totals between{};
    long long commitsBetween = 0;
    double toCommit = 0;
    long long events = 0;
    std::vector<double> times;
    for (auto _ : state) {
        screenPrefix += kChain;
        // The text before the key, as if typed earlier: not an edit, so nothing is written.
        const BenchSupport::DiskCounter::Totals setUp = BenchSupport::DiskCounter::totals();
        const long long setUpCommits = StoreWriter::commits();
        box->setText(QString::number(screenPrefix));
        box->end(false);
        waitForStoreWrites();
        QApplication::processEvents();
        const BenchSupport::DiskCounter::Totals setUpEnd = BenchSupport::DiskCounter::totals();
        between.bytes += setUpEnd.bytes - setUp.bytes;
        between.syncs += setUpEnd.syncs - setUp.syncs;
        commitsBetween += StoreWriter::commits() - setUpCommits;
        const QString expected = QString::number(screenPrefix * 10 + 7 + kChain);
        const auto start = Clock::now();
        QTest::keyClick(box, Qt::Key_7);
        while (s.input->writesPending() || s.last->editor()->text() != expected) {
            QApplication::processEvents();
            ++events;
        }
        // What the redraws posted: layout requests and the paint of the window.
        QApplication::processEvents();
        const auto free = Clock::now();
        times.push_back(std::chrono::duration<double>(free - start).count());
        state.SetIterationTime(times.back());
        waitForStoreWrites();
        toCommit += std::chrono::duration<double>(Clock::now() - start).count();
        if (box->text() != QString::number(screenPrefix * 10 + 7))
            state.SkipWithError("the key did not reach the box");
    }
    const double n = double(state.iterations());
    const BenchSupport::DiskCounter::Totals after = BenchSupport::DiskCounter::totals();
    state.counters["commits"] = double(StoreWriter::commits() - commitsBefore - commitsBetween) / n;
    state.counters["syncs"] = double(after.syncs - before.syncs - between.syncs) / n;
    state.counters["KiB written"] = double(after.bytes - before.bytes - between.bytes) / 1024.0 / n;
    state.counters["ms to commit"] = toCommit / n * 1000.0;
    state.counters["event loop turns"] = double(events) / n;
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        state.counters["median ms"] = times[times.size() / 2] * 1000.0;
        state.counters["share over 16 ms"] =
            double(times.end() - std::upper_bound(times.begin(), times.end(), 0.016)) / double(times.size());
    }
}

// The cascade with the states of other open forms stored beside this one's.
void BM_KeystrokeBeside20000StoredFieldStates(benchmark::State& state) {
    const Loaded& form = loaded();
    auto* db = runTask(DatabaseHandler::database());
    db->transaction([&] {
        const QString json(600, QLatin1Char('x'));
        const QString parent(200, QLatin1Char('y'));
        for (int i = 0; i < 20000; ++i)
            db->execute(
                QStringLiteral("INSERT OR IGNORE INTO formFields (_id, key, json, className, parentForm) "
                               "VALUES (?, ?, ?, 'PelmoTextField', ?)"),
                {1000000 + i, QStringLiteral("{\"fieldId\":\"other%1\"}").arg(i), json, parent});
        return 0;
    });
    double toCommit = 0;
    for (auto _ : state) {
        keystroke += 10 * kChain;
        state.SetIterationTime(timedKeystroke(QString::number(keystroke), toCommit));
    }
    state.counters["ms to commit"] = toCommit / double(state.iterations()) * 1000.0;
}

// Another connection of the program's appends a write to the log before each keystroke (a status the
// window saves, a row a push brings): the keystroke's commit then follows a commit of another
// connection, as it mostly does in use.
class OtherWriter {
public:
    OtherWriter() : _db(DatabaseHandler::databasePath()) {
        DatabaseHandler::applyConnectionSettings(_db);
        _db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS bench_other (n INTEGER PRIMARY KEY, t TEXT)"));
    }
    void write() {
        _db.execute(QStringLiteral("INSERT OR REPLACE INTO bench_other (n, t) VALUES (?, ?)"),
                    {++_n % 64, QString(200, QLatin1Char('o'))});
    }

private:
    sql::Database _db;
    qint64 _n = 0;
};

void BM_KeystrokeAfterAnotherConnectionWrote(benchmark::State& state) {
    const SlowDisk disk(state);
    loaded();
    OtherWriter other;
    const BenchSupport::WorkCounters work(runTask(DatabaseHandler::database())->handle());
    double toCommit = 0;
    for (auto _ : state) {
        state.PauseTiming();
        other.write();
        state.ResumeTiming();
        keystroke += 10 * kChain;
        state.SetIterationTime(timedKeystroke(QString::number(keystroke), toCommit));
    }
    state.counters["ms to commit"] = toCommit / double(state.iterations()) * 1000.0;
    work.report(state);
}

void evaluate(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &st, nullptr);
    sqlite3_step(st);
    benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
}

// The evaluations a keystroke needs, each a new expression text, on the same scratch database.
void BM_BareEvaluations(benchmark::State& state) {
    sqlite3* scratch = DatabaseConnection::scratch().handle();
    int base = 1000000;
    for (auto _ : state) {
        base += 10 * kChain;
        for (int k = 0; k < kChain; ++k)
            evaluate(scratch, "SELECT ('" + std::to_string(base + k) + "' + 1) AS value");
    }
}

// A changed field's stored JSON with its value left open: the parts around each place the value
// stands (its live "value", and wherever the same text is repeated), and the value's own form
// around its number (a calculated result may be quoted).
struct RowTemplate {
    qint64 id = -1;
    int offset = 0; // the field's number is the typed number plus this
    QList<QByteArray> parts;
    QByteArray valueBefore;
    QByteArray valueAfter;
    std::string key;
    std::string className;

    // Writes the row's JSON for a typed number into `out`, whose memory is reused from row to row
    // as the engine reuses its buffer.
    void writeJson(QByteArray& out, long long typed, const QByteArray& parent) const {
        char number[24];
        const int digits = std::snprintf(number, sizeof number, "%lld", typed + offset);
        out.resize(0);
        for (int i = 0; i < parts.size(); ++i) {
            if (i > 0)
                out.append(valueBefore).append(number, digits).append(valueAfter);
            out.append(parts.at(i));
        }
        out.append(",\"parentForm\":").append(parent).append('}');
    }
};

// The templates of the rows one keystroke changes, read from the fields after a keystroke typed
// with the busy flag up (nothing stored), and checked against a second one.
std::vector<RowTemplate> rowTemplates(sqlite3* store) {
    const Loaded& form = loaded();
    const auto typeUnstored = [&](long long typed) {
        FormScreenBusy::set(true);
        runTask(form.input->setProperty(QStringLiteral("value"), QString::number(typed)));
        FormScreenBusy::set(false);
    };
    const long long probe = 7000000000LL;
    // A field's row is made by its first stored change: one stored keystroke makes them all, as the
    // engine's benchmark would have, so that this one can run alone.
    runTask(form.input->setProperty(QStringLiteral("value"), QString::number(probe - 10 * kChain)));
    waitForStoreWrites();
    typeUnstored(probe);
    std::vector<RowTemplate> rows;
    for (int i = 0; i < form.changed.size(); ++i) {
        const auto& field = form.changed.at(i);
        RowTemplate t;
        t.offset = i; // the input, then c1 = typed + 1, ...
        const QString value = field->calculatedProperties.value(QStringLiteral("value"));
        const QString number = QString::number(probe + t.offset);
        const qsizetype at = value.indexOf(number);
        t.valueBefore = value.left(at).toUtf8();
        t.valueAfter = value.mid(at + number.size()).toUtf8();
        const QByteArray quoted = "\"" + value.toUtf8() + "\"";
        const QByteArray head = field->toJsonHeadUtf8();
        qsizetype from = 0, hit;
        while ((hit = head.indexOf(quoted, from)) >= 0) {
            t.parts << head.mid(from, hit + 1 - from);
            from = hit + quoted.size() - 1;
        }
        t.parts << head.mid(from);
        t.key = field->fieldKey.toJson().toStdString();
        t.className = field->className().toStdString();
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(store, "SELECT _id FROM formFields WHERE key = ?", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, t.key.data(), int(t.key.size()), SQLITE_STATIC);
        t.id = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        rows.push_back(std::move(t));
    }
    // The templates give exactly what the engine writes for another number.
    typeUnstored(probe + 10 * kChain);
    const QByteArray& parent = form.input->parentFormJsonUtf8();
    QByteArray json;
    for (int i = 0; i < form.changed.size(); ++i) {
        const QByteArray engine = form.changed.at(i)->toJsonHeadUtf8() + ",\"parentForm\":" + parent + '}';
        rows[i].writeJson(json, probe + 10 * kChain, parent);
        if (rows[i].id < 0 || json != engine) {
            rows.clear();
            break;
        }
    }
    return rows;
}

// The honest reference of a keystroke: the same evaluations on the same scratch database, and the
// same rows written with the same texts as the engine (the field JSON with the new value and the
// form, the key, the class and the form again; every column the engine sets) by one prepared
// statement, in one transaction, the texts bound without copies from one reused buffer.
void BM_BareEvaluationsAndStores(benchmark::State& state) {
    const SlowDisk disk(state);
    const Loaded& form = loaded();
    sqlite3* scratch = DatabaseConnection::scratch().handle();
    sqlite3* store = runTask(DatabaseHandler::database())->handle();
    const std::vector<RowTemplate> rows = rowTemplates(store);
    if (rows.empty()) {
        state.SkipWithError("the row templates do not give the engine's texts");
        return;
    }
    const QByteArray& parent = form.input->parentFormJsonUtf8();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(store,
                       "UPDATE formFields SET key = ?, json = ?, className = ?, parentForm = ? WHERE _id = ?",
                       -1, &st, nullptr);
    QByteArray json;
    const int changesBefore = sqlite3_total_changes(store);
    std::optional<OtherWriter> other;
    if (state.range(1))
        other.emplace();
    const BenchSupport::WorkCounters work(store);
    for (auto _ : state) {
        if (other) {
            state.PauseTiming();
            other->write();
            state.ResumeTiming();
        }
        keystroke += 10 * kChain;
        for (int k = 0; k < kChain; ++k)
            evaluate(scratch, "SELECT ('" + std::to_string(keystroke + k) + "' + 1) AS value");
        sqlite3_exec(store, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (const RowTemplate& r : rows) {
            r.writeJson(json, keystroke, parent);
            sqlite3_bind_text(st, 1, r.key.data(), int(r.key.size()), SQLITE_STATIC);
            sqlite3_bind_text(st, 2, json.constData(), int(json.size()), SQLITE_STATIC);
            sqlite3_bind_text(st, 3, r.className.data(), int(r.className.size()), SQLITE_STATIC);
            sqlite3_bind_text(st, 4, parent.constData(), int(parent.size()), SQLITE_STATIC);
            sqlite3_bind_int64(st, 5, r.id);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_exec(store, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(st);
    state.counters["rows written"] =
        double(sqlite3_total_changes(store) - changesBefore) / double(state.iterations());
    work.report(state);
}

} // namespace

// Argument: the ms every sync takes longer.
BENCHMARK(BM_KeystrokeCascade)->Unit(benchmark::kMillisecond)->UseManualTime()->Arg(0)->Arg(5);
BENCHMARK(BM_KeystrokeThroughFormScreen)->Unit(benchmark::kMillisecond)->UseManualTime()->Arg(0)->Arg(5);
BENCHMARK(BM_KeystrokeCascadeWithoutStores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareEvaluations)->Unit(benchmark::kMillisecond)->UseRealTime();
// Arguments: the ms every sync takes longer; whether another connection wrote before each keystroke.
BENCHMARK(BM_BareEvaluationsAndStores)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Args({0, 0})
    ->Args({5, 0})
    ->Args({0, 1})
    ->Args({5, 1});
BENCHMARK(BM_KeystrokeAfterAnotherConnectionWrote)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Arg(0)
    ->Arg(5);
BENCHMARK(BM_KeystrokeBeside20000StoredFieldStates)->Unit(benchmark::kMillisecond)->UseManualTime();

int benchMain(int argc, char** argv) {
    return BenchSupport::run<QApplication>(
        argc, argv, [] { loaded(); }, // the form is read and set up before timing
        [](std::ostream& out, const BenchSupport::Results& results) {
            const auto* bare = results.find("BM_BareEvaluations");
            for (const char* disk : {"0", "5"}) {
                out << (disk == std::string("0") ? "machine's disk:\n" : "every sync 5 ms slower:\n");
                const auto* engine = results.find("BM_KeystrokeCascade", disk);
                const auto* screen = results.find("BM_KeystrokeThroughFormScreen", disk);
                const auto* reference = results.find("BM_BareEvaluationsAndStores", std::string(disk) + "/0");
                const auto* after = results.find("BM_KeystrokeAfterAnotherConnectionWrote", disk);
                const auto* referenceAfter =
                    results.find("BM_BareEvaluationsAndStores", std::string(disk) + "/1");
                if (after && referenceAfter)
                    out << "  keystroke to commit after another connection wrote "
                        << after->counter("ms to commit")
                        << " ms; bare evaluations and stores after the same write " << referenceAfter->ms()
                        << " ms, ratio " << after->counter("ms to commit") / referenceAfter->ms()
                        << " (goal below 2)\n";
                if (screen) {
                    out << "  keystroke through the form screen: UI thread " << screen->ms() << " ms, median "
                        << screen->counter("median ms") << " ms (frame goal 16 ms, ratio "
                        << screen->counter("median ms") / 16.0 << "; "
                        << screen->counter("share over 16 ms") * 100.0 << "% of keystrokes over it)";
                    if (engine)
                        out << "; ratio to the model-only cascade " << screen->ms() / engine->ms();
                    out << "\n";
                    if (reference)
                        out << "  keystroke to commit through the form screen "
                            << screen->counter("ms to commit") << " ms; bare evaluations and stores "
                            << reference->ms() << " ms, ratio "
                            << screen->counter("ms to commit") / reference->ms() << " (goal below 2)\n";
                }
                if (!engine || !reference)
                    continue;
                const double committed = engine->counter("ms to commit");
                out << "  keystroke cascade: UI thread " << engine->ms()
                    << " ms (frame goal 16 ms), committed after " << committed
                    << " ms; bare evaluations and stores " << reference->ms() << " ms, ratio to commit "
                    << committed / reference->ms() << " (goal below 2)";
                if (bare)
                    out << "; bare evaluations " << bare->ms() << " ms, UI thread ratio "
                        << engine->ms() / bare->ms();
                out << "\n";
                for (const auto& [side, m] : {std::pair{"form screen", screen}, std::pair{"engine", engine},
                                              std::pair{"reference", reference}})
                    if (m)
                        out << "    " << side << " per keystroke: " << m->counter("commits") << " commits, "
                            << m->counter("syncs") << " syncs, " << m->counter("KiB written")
                            << " KiB written\n";
            }
        },
        [] { shownForm.reset(); });
}
