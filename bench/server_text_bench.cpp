// A server's text laid out by the label that shows it: a visit's extra information (the richest
// markup the bounds let through, and nested markup past them), an urgent message body of 10 MB and
// a word of 4,000 characters, each from the text to the label measured and drawn at a phone's
// width. Goal: every case within a frame or two (well under 30 ms).
// And the server's large content the window used to wait for: 2,000 forms of 26 KB replaced, and
// the largest logo allowed (4096 x 4096) read and scaled for the home screen. Reported: the
// window's longest pause (a 5 ms timer) with the work on the window's thread as it was, and off it
// as it is now; the same work both ways. Goal: a few frames at most.
#include "bench_support.h"
#include "core/off_thread.h"
#include "core/record_text.h"
#include "core/text_clip.h"
#include "records/catalogue_download.h"
#include "records/form.h"
#include "screens/agenda/customer_detail.h"
#include "store/database_handler.h"
#include "store/logo_helper.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "ui/plain_label.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <map>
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
    const QString body =
        state.range(0) == 0 ? words(10'000'000) : QStringLiteral("Distribuidora").repeated(308).left(4000);
    for (auto _ : state) {
        PlainLabel label(body);
        label.setWordWrap(true);
        label.setTextInteractionFlags(Qt::TextSelectableByMouse);
        layOut(&label);
    }
    state.SetLabel(state.range(0) == 0 ? "10 MB of words" : "a word of 4,000 characters");
}

std::unique_ptr<StandinServer> server;
std::map<std::string, qint64> longestPause; // by case, in milliseconds

// The longest time the window's event loop goes without a turn while `work` runs.
template <typename Work> qint64 longestPauseOf(Work work) {
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    sinceTick.start();
    probe.start();
    work();
    longest = std::max(longest, sinceTick.elapsed());
    probe.stop();
    return longest;
}

// 2,000 forms of about 26 KB each: fields enough to fill the definition.
void serveForms() {
    QList<QStringList> records;
    for (int f = 0; f < 2000; ++f) {
        QString xml =
            QStringLiteral("<form id=\"%1\"><allowSimultaneus>true</allowSimultaneus><fields>").arg(f);
        for (int i = 0; xml.size() < 26 * 1024; ++i)
            xml += QStringLiteral(
                       "<field type=\"text\"><id>campo%1</id><label>Pregunta %1 del formulario</label>"
                       "<required>false</required></field>")
                       .arg(i);
        xml += QStringLiteral("</fields></form>");
        records << QStringList{QString::number(5000 + f),
                               "1",
                               QStringLiteral("Formulario %1").arg(f),
                               "",
                               xml,
                               "",
                               "",
                               "1",
                               "1",
                               "0",
                               "",
                               QString::number(9000 + f)};
    }
    server->setFixtureRecords(QStringLiteral("ListForms"), records);
}

// The forms replaced as they were: every definition parsed and the replace awaited on the
// window's thread.
QCoro::Task<> formsOnTheWindowsThread() {
    const QString text = QString::fromUtf8(
        co_await catalogue::fetch(QStringLiteral("ListForms"), User::deviceId.value_or(QString()), 1));
    QList<Form> forms;
    qint64 key = 1;
    for (const auto& record : RecordText::split(text, 12)) {
        Form f = Form::fromRecord(record);
        f._id = key++;
        forms << f;
    }
    FormDatabaseHandler handler;
    co_await handler.replaceAll(forms);
}

void BM_FormsReplaced(benchmark::State& state) {
    const bool before = state.range(0) == 0;
    for (auto _ : state) {
        const qint64 pause = longestPauseOf([&] {
            if (before)
                runTask(formsOnTheWindowsThread());
            else
                runTask(Form::getFromServer());
        });
        longestPause[before ? "forms before" : "forms after"] = pause;
        state.counters["longest_pause_ms"] = double(pause);
    }
    state.SetLabel(before ? "on the window's thread (before)" : "off the window's thread (after)");
}

QString logoPath;

QImage shownLogo() {
    const QImage image = LogoHelper::readSavedLogo(logoPath);
    return image.isNull() ? image : image.scaledToHeight(70, Qt::SmoothTransformation);
}

void BM_LogoShown(benchmark::State& state) {
    const bool before = state.range(0) == 0;
    for (auto _ : state) {
        QImage shown;
        const qint64 pause = longestPauseOf([&] {
            if (before) {
                shown = shownLogo();
            } else {
                auto read = [] { return shownLogo(); };
                shown = runTask(OffThread::run(std::move(read)));
            }
        });
        if (shown.isNull())
            state.SkipWithError("the logo was not read");
        longestPause[before ? "logo before" : "logo after"] = pause;
        state.counters["longest_pause_ms"] = double(pause);
    }
    state.SetLabel(before ? "on the window's thread (before)" : "off the window's thread (after)");
}
} // namespace

BENCHMARK(BM_ExtraInformation)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UrgentBody)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FormsReplaced)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LogoShown)->DenseRange(0, 1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int benchMain(int argc, char** argv) {
    return BenchSupport::run<QApplication>(
        argc, argv,
        [] {
            server = std::make_unique<StandinServer>();
            runTask(DatabaseHandler::database());
            runTask(server->useForClient());
            User::deviceId = QStringLiteral("bench-device");
            serveForms();
            // The largest logo allowed, saved where the home screen reads it.
            logoPath = runTask(LogoHelper::companyLogoFileName());
            QImage logo(4096, 4096, QImage::Format_RGB32);
            for (int y = 0; y < logo.height(); ++y)
                for (int x = 0; x < logo.width(); ++x)
                    logo.setPixel(x, y, qRgb(x / 16, y / 16, 128));
            logo.save(logoPath, "PNG");
        },
        [](std::ostream& out, const BenchSupport::Results&) {
            auto ratio = [&](const char* what) {
                const qint64 before = longestPause[std::string(what) + " before"];
                const qint64 after = longestPause[std::string(what) + " after"];
                out << what << ": the window's longest pause after / before = " << after << " / " << before
                    << " ms = " << (before > 0 ? double(after) / double(before) : 0.0) << "\n";
            };
            if (longestPause.count("forms before") && longestPause.count("forms after"))
                ratio("forms");
            if (longestPause.count("logo before") && longestPause.count("logo after"))
                ratio("logo");
        },
        [] { server.reset(); });
}
