// A report page's file inputs, clicked as the seller clicks them on the real report screen: the
// dialog that answers is the program's own, in the mode the input asks for, and shown on a folder
// holding links to the store's files and on the data folder it lists none of them and opens none,
// so the program's locks on "Pelmo.db" and "-shm" are there at every look while another process
// opens and closes the store. A file or folder chosen there that reaches the store never gets to
// the page; the seller's own files do.
#include <gtest/gtest.h>

#include "screens/shell/report_screen.h"
#include "screens/shell/report_web_view.h"
#include "store/database_handler.h"
#include "store/sqlite_db.h"
#include "support/file_dialog_look.h"
#include "support/lock_watch.h"
#include "support/standin_server.h"
#include "support/store_outsider.h"
#include "support/test_util.h"
#include "ui/file_dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>
#include <memory>

namespace {
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
}

// The names of the files the page holds in one input (with their folder, for a folder's files).
QStringList filesIn(QWebEnginePage* page, const QString& input) {
    auto names = std::make_shared<std::optional<QStringList>>();
    page->runJavaScript(
        QStringLiteral(
            "Array.from(document.getElementById('%1').files).map(f => f.webkitRelativePath || f.name)")
            .arg(input),
        [names](const QVariant& answer) { *names = answer.toStringList(); });
    waitUntil([&] { return names->has_value(); });
    return names->value_or(QStringList{QStringLiteral("<no answer>")});
}

// Clicks the input whose top edge is at `top` and answers the dialog it opens with `answer`. The
// page waits for the dialog, so the answer runs inside that wait, as the seller's would.
bool clickAndAnswer(QWidget* input, int top, const std::function<void(QFileDialog*)>& answer) {
    auto answered = std::make_shared<bool>(false);
    QTimer look;
    look.setInterval(50);
    QObject::connect(&look, &QTimer::timeout, [&look, answered, answer] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible() && !*answered) {
                *answered = true;
                look.stop();
                answer(dialog);
                return;
            }
    });
    look.start();
    // A click before the page takes input is lost: clicked again, now and then, until one lands.
    QElapsedTimer sinceClick;
    return waitUntil(
        [&] {
            if (!*answered && (!sinceClick.isValid() || sinceClick.elapsed() > 2000)) {
                QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(200, top + 40));
                sinceClick.start();
            }
            return *answered;
        },
        30000);
}
} // namespace

TEST(ReportFileInput, TheProgramsDialogAnswersAndNoFileOfTheStoreIsListedOpenedOrHandedOn) {
    runTask(DatabaseHandler::database());
    const QString store = DatabaseHandler::databasePath();
    const QString data = QFileInfo(store).absolutePath();
    StoreLinksFolder folder(store);
    ASSERT_TRUE(folder.made());
    writeFile(folder.at("nota.pdf"), "%PDF-1.4 the seller's own note");
    // A folder of the seller's, and one that holds the data folder behind a link.
    QTemporaryDir clean;
    QDir(clean.path()).mkdir(QStringLiteral("visita"));
    writeFile(clean.filePath(QStringLiteral("visita/frente.png")), "\x89PNG\r\n\x1a\n");
    QTemporaryDir holding;
    QDir(holding.path()).mkdir(QStringLiteral("fotos"));
    writeFile(holding.filePath(QStringLiteral("fotos/lado.png")), "\x89PNG\r\n\x1a\n");
    ASSERT_TRUE(QFile::link(data, holding.filePath(QStringLiteral("fotos/datos"))));

    StandinServer server;
    const auto input = [](const char* id, const char* more, int top) {
        return QStringLiteral("<input type=\"file\" id=\"%1\" %2 style=\"position:absolute;left:0;top:%3px;"
                              "width:400px;height:80px\">")
            .arg(QLatin1String(id), QLatin1String(more))
            .arg(top);
    };
    server.control(
        "report",
        QJsonObject{{"html", "<!DOCTYPE html><html><body>" + input("uno", "accept=\".png,image/jpeg\"", 0) +
                                 input("varios", "multiple", 100) + input("carpeta", "webkitdirectory", 200) +
                                 "</body></html>"}});

    LockWatch watch(store);
    ASSERT_TRUE(watch.watching());
    StoreOutsider outsider(store);
    ASSERT_TRUE(outsider.started()) << "the sqlite3 tool is needed (scripts/setup installs it)";
    letOthersRun(200);

    QPointer<ReportScreen> report = ReportScreen::open(
        QStringLiteral("http://127.0.0.1:%1/reportes/ventas.aspx?pId=77").arg(server.port()));
    ASSERT_TRUE(report && report->view());
    ASSERT_TRUE(waitUntil([&] { return !report->isLoading(); }, 30000));
    auto* view = qobject_cast<QWebEngineView*>(report->view()->widget());
    ASSERT_TRUE(view);
    QWebEnginePage* page = view->page();
    QWidget* clicks = view->focusProxy();
    ASSERT_TRUE(clicks);

    const auto typeAndAccept = [](QFileDialog* dialog, const QString& where, const QString& typed) {
        dialog->setDirectory(where);
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(typed);
        QMetaObject::invokeMethod(dialog, "accept"); // as the dialog's own button does
        EXPECT_EQ(dialog->result(), QDialog::Accepted) << typed.toStdString();
    };

    struct Round {
        const char* what;
        const char* input;
        int top;
        QFileDialog::FileMode mode;
        std::function<void(QFileDialog*)> choose;
        QStringList handed;  // what the page holds afterwards
        QStringList refused; // the files of the store named in refusals
    };
    const QList<Round> rounds{
        {"one file, the store by a hard link",
         "uno",
         0,
         QFileDialog::ExistingFile,
         [&](QFileDialog* d) {
             // The types the input accepts, by their names.
             const QStringList filters = d->nameFilters();
             EXPECT_TRUE(filters.join(' ').contains("*.png") && filters.join(' ').contains("*.jpg"))
                 << filters.join(";;").toStdString();
             expectNoStoreFileListed(d, folder, data);
             typeAndAccept(d, folder.path(), "copia.db");
         },
         {},
         {"copia.db"}},
        {"one file of the seller's",
         "uno",
         0,
         QFileDialog::ExistingFile,
         [&](QFileDialog* d) { typeAndAccept(d, folder.path(), "foto.png"); },
         {"foto.png"},
         {}},
        {"several files, the shared memory and the log",
         "varios",
         100,
         QFileDialog::ExistingFiles,
         [&](QFileDialog* d) {
             expectNoStoreFileListed(d, folder, data);
             typeAndAccept(d, folder.path(), "\"memoria\" \"registro\"");
         },
         {},
         {"memoria", "registro"}},
        {"several files of the seller's",
         "varios",
         100,
         QFileDialog::ExistingFiles,
         [&](QFileDialog* d) { typeAndAccept(d, folder.path(), "\"foto.png\" \"nota.pdf\""); },
         {"foto.png", "nota.pdf"},
         {}},
        {"a folder holding the data folder",
         "carpeta",
         200,
         QFileDialog::Directory,
         [&](QFileDialog* d) {
             expectNoStoreFileListed(d, folder, data, false);
             typeAndAccept(d, holding.path(), "fotos");
         },
         {},
         {"Pelmo.db"}},
        {"the data folder itself",
         "carpeta",
         200,
         QFileDialog::Directory,
         [&](QFileDialog* d) {
             typeAndAccept(d, QFileInfo(data).absolutePath(), QFileInfo(data).fileName());
         },
         {},
         {"Pelmo.db"}},
        {"a folder of the seller's",
         "carpeta",
         200,
         QFileDialog::Directory,
         [&](QFileDialog* d) { typeAndAccept(d, clean.path(), "visita"); },
         {"visita/frente.png"},
         {}},
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.what);
        LogCapture log;
        bool shown = false;
        ASSERT_TRUE(clickAndAnswer(clicks, round.top, [&](QFileDialog* dialog) {
            shown = true;
            EXPECT_EQ(dialog->fileMode(), round.mode);
            EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
            round.choose(dialog);
            if (dialog->isVisible())
                dialog->reject();
        }));
        ASSERT_TRUE(shown);
        if (round.handed.isEmpty()) {
            letOthersRun(500);
            EXPECT_EQ(filesIn(page, round.input), QStringList());
        } else {
            EXPECT_TRUE(waitUntil([&] { return filesIn(page, round.input) == round.handed; }, 10000))
                << filesIn(page, round.input).join(", ").toStdString();
        }
        const QStringList refusals = log.lines.filter("File chooser refused a file of the program's store: ");
        EXPECT_EQ(refusals.size(), round.refused.size()) << log.all().toStdString();
        for (const QString& name : round.refused)
            EXPECT_TRUE(log.contains(name)) << log.all().toStdString();
    }

    report->close();
    ASSERT_TRUE(waitUntil([&] { return report.isNull(); }));
    letOthersRun(200);
    expectLocksKept(watch, outsider, 50);
    sql::Database look(store);
    EXPECT_EQ(look.query("PRAGMA integrity_check").first().at(0).toString(), "ok");
}

// What a page names as the types it accepts becomes name patterns of the MIME database's own, by the
// names alone; what is no type is left out, and nothing at all accepts any file.
TEST(ReportFileInput, AcceptedTypesBecomeNamePatterns) {
    const struct {
        QStringList accepted;
        QStringList has;
        QStringList hasNot;
    } cases[] = {
        {{".PNG", " .pdf "}, {"*.png", "*.pdf"}, {}},
        {{"image/jpeg"}, {"*.jpg", "*.jpeg"}, {"*.png"}},
        {{"image/*"}, {"*.png", "*.jpg", "*.gif"}, {"*.pdf"}},
        {{"no/such-type", ".a b", "./x", QString(300, QLatin1Char('x'))}, {}, {}},
        {{}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accepted.join(',').left(60).toStdString());
        const QStringList patterns = FileDialogs::namePatterns(c.accepted);
        for (const QString& p : c.has)
            EXPECT_TRUE(patterns.contains(p))
                << p.toStdString() << " in " << patterns.join(' ').toStdString();
        for (const QString& p : c.hasNot)
            EXPECT_FALSE(patterns.contains(p)) << p.toStdString();
        if (c.has.isEmpty()) {
            EXPECT_TRUE(patterns.isEmpty()) << patterns.join(' ').toStdString();
        }
        EXPECT_LE(patterns.size(), 200);
    }
}

// What the dialog may hand on to the page, judged by the file reached: the store's files under any
// name or through any link, a name of the store's in its folder that is not there yet (a place to
// save), and a folder with one anywhere inside it are refused; the user's own files and folders
// are not.
TEST(ReportFileInput, WhatReachesTheStoreIsNeverHandedOn) {
    runTask(DatabaseHandler::database());
    const QString store = DatabaseHandler::databasePath();
    const QString data = QFileInfo(store).absolutePath();
    StoreLinksFolder folder(store);
    ASSERT_TRUE(folder.made());
    ASSERT_TRUE(QFile::link(store + "-journal", folder.at("diario"))); // dangling: WAL mode has none
    QTemporaryDir deep;
    ASSERT_TRUE(QDir(deep.path()).mkpath("a/b/c"));
    ASSERT_TRUE(QFile::link(folder.at("memoria"), deep.filePath("a/b/c/enlace")));
    QTemporaryDir loop;
    ASSERT_TRUE(QDir(loop.path()).mkpath("x"));
    ASSERT_TRUE(QFile::link(loop.path(), loop.filePath("x/arriba"))); // a folder that holds itself
    writeFile(loop.filePath("x/propio.png"), "\x89PNG\r\n\x1a\n");

    const struct {
        QString path;
        bool handed;
    } cases[] = {
        {store, false},
        {store + "-wal", false},
        {store + "-shm", false},
        {store + "-journal", false},
        {data + "/./../" + QFileInfo(data).fileName() + "/Pelmo.db", false},
        {folder.at("Pelmo.db"), false},
        {folder.at("registro"), false},
        {folder.at("memoria"), false},
        {folder.at("copia.db"), false},
        {folder.at("diario"), false},
        {data, false},
        {folder.path(), false},
        {deep.path(), false},
        {folder.at("foto.png"), true},
        {folder.at("nueva.png"), true},
        {loop.path(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString reason;
        EXPECT_EQ(FileDialogs::mayHandOn(c.path, &reason), c.handed);
        EXPECT_EQ(reason.startsWith("a file of the program's store: "), !c.handed) << reason.toStdString();
    }
}
