// scripts/file-opens, run on throw-away sources: every way of opening a file outside the gate, every
// file dialog outside its one factory and every web page left with the engine's own file chooser
// fails the check; what opens nothing, a device or a resource, the doors themselves, a page that
// answers its file inputs itself and an open that says why it may pass do not.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {
// How one run of the script ended: its exit code, and everything it wrote to standard output and
// standard error. The code starts at -1, which neither test accepts.
struct CheckRun {
    int code = -1;
    QString output;
};

// Writes one source into a new temporary folder, runs the script on that folder and waits for its
// verdict. The relative path is part of the case, not just a label: the same ::open call fails in
// core/raw.cpp and passes in core/file_gate.cpp. The folder is deleted on return, so no case sees
// the file of another.
CheckRun check(const QString& relative, const QByteArray& source) {
    QTemporaryDir folder;
    const QString file = folder.filePath(relative);
    // QTemporaryDir makes only the root, and opening a QFile for writing creates no parent
    // folders, so "controls/rotate.cpp" needs its "controls" folder made first.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    // EXPECT and not ASSERT, here and below: a fatal assertion returns without a value, which does
    // not compile in a function that returns a CheckRun.
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(source);
    // Closing flushes what QFile still buffers. The script is another process and could otherwise
    // find an empty or partial source, and pass a case that must fail.
    out.close();
    QProcess node;
    // Set before the start, so that one readAll gathers both streams, whichever of them the script
    // reports on.
    node.setProcessChannelMode(QProcess::MergedChannels);
    node.start(QStringLiteral("node"),
               {QStringLiteral(PELMO_STANDIN_DIR "/../../scripts/file-opens"), folder.path()});
    // False after thirty seconds, and also when node could not be started. The exit code and the
    // full output can be read only once the process has ended.
    EXPECT_TRUE(node.waitForFinished(30000));
    return {node.exitCode(), QString::fromUtf8(node.readAll())};
}
} // namespace

// Each open is checked alone in its own folder. Were they all in one, a single finding would give
// the failing exit code and hide the opens that the script missed.
TEST(FileOpensCheck, FailsOnEveryOpenOutsideTheGate) {
    // Without node no run can give a verdict, so the test stops here with one clear failure
    // instead of one for every case.
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty());
    // Pairs of a path and the source to put there. The sources are only handed to the script, not
    // compiled, so they may use undeclared names, such as the alias Dialog in ui/aliased.cpp.
    const QList<std::pair<QString, QByteArray>> opens{
        // What rotated a picture through a link to the store, and what compressed one.
        {"controls/rotate.cpp",
         "void f(QString target, QImage turned) {\n  QImageWriter writer(target, \"jpeg\");\n"
         "  writer.write(turned);\n}\n"},
        {"controls/compress.cpp", "void f(QString path) { QImageReader reader(path); reader.read(); }\n"},
        {"controls/out.cpp",
         "void f(QString target) { QFile out(target); out.open(QIODevice::WriteOnly); }\n"},
        {"store/shared.cpp", "auto f(QString p) { return std::make_shared<QFile>(p); }\n"},
        {"store/saved.cpp", "void f(QString p) { QSaveFile file(p); }\n"},
        {"core/raw.cpp", "int f(QByteArray n) { return ::open(n.constData(), O_RDONLY); }\n"},
        {"core/c.cpp", "void f() { FILE* x = fopen(\"/tmp/a\", \"r\"); }\n"},
        {"core/stream.cpp", "void f(std::string p) { std::ifstream in(p); }\n"},
        {"platform/copy.cpp", "bool f(QString a, QString b) { return QFile::copy(a, b); }\n"},
        {"ui/saved.cpp", "void f(QImage image, QString fileName) { image.save(fileName, \"PNG\"); }\n"},
        {"ui/picture.cpp", "QPixmap f(QString path) { return QPixmap(path); }\n"},
        {"ui/font.cpp", "void f() { QFontDatabase::addApplicationFont(\"/usr/share/fonts/a.ttf\"); }\n"},
        {"ui/mime.cpp", "QString f(QFileInfo i) { return QMimeDatabase().mimeTypeForFile(i).name(); }\n"},
        // The dialogs that opened the store's files to show them.
        {"screens/share.cpp",
         "QString f() { return QFileDialog::getSaveFileName(nullptr, \"a\", \"b\"); }\n"},
        {"controls/picker.cpp", "void f(QWidget* w) { auto* d = new QFileDialog(w); d->open(); }\n"},
        {"ui/global.cpp", "QString f() { return ::QFileDialog::getOpenFileName(nullptr); }\n"},
        {"ui/aliased.cpp", "QUrl f(QWidget* w) { return Dialog::getOpenFileUrl(w); }\n"},
        {"ui/folder.cpp", "QString f(QWidget* w) { return QFileDialog::getExistingDirectory(w); }\n"},
        // A web page whose file input got the engine's own dialog, as the report page had it.
        {"webview/page.h",
         "class Page : public QWebEnginePage {\n  Q_OBJECT\nprotected:\n"
         "  bool acceptNavigationRequest(const QUrl& u, NavigationType t, bool m) override;\n};\n"},
        {"webview/back.cpp",
         "QStringList P::chooseFiles(FileSelectionMode m, const QStringList& o, const QStringList& a) {\n"
         "  return QWebEnginePage::chooseFiles(m, o, a);\n}\n"},
        {"webview/plain.cpp",
         "void f(QWidget* w) { auto* v = new QWebEngineView(w); v->setPage(new QWebEnginePage(v)); }\n"},
        {"webview/default.cpp", "void f(QWidget* w) { auto* v = new QWebEngineView(w); v->load(QUrl()); }\n"},
        {"webview/owned.cpp", "void f() { auto v = std::make_unique<QWebEngineView>(); v->show(); }\n"},
        // A marker that does not reach the open: code between them.
        {"core/far.cpp", "// file open: a private file\nint x = 1;\nvoid f(QString p) { QFile in(p); }\n"},
        // A door holds only its own kind of open.
        {"ui/file_dialogs.cpp", "void f(QString p) { QFile in(p); }\n"},
    };
    for (const auto& [name, source] : opens) {
        SCOPED_TRACE(name.toStdString());
        const CheckRun run = check(name, source);
        // Node also ends with 1 on an uncaught exception, so the code alone does not tell a
        // finding from a script that broke. The output must name the offending file as well.
        EXPECT_EQ(run.code, 1) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(name)) << run.output.toStdString();
    }
}

// The counterpart of the test above, and what keeps the check from growing too broad. Many cases
// are near twins of failing ones: image.save(fileName) fails but i.save(&buffer) passes, and
// mimeTypeForFile(i) fails but passes with MatchExtension, which goes by the name alone. A new
// rule in the script should get a case in both lists.
TEST(FileOpensCheck, PassesWhatOpensNoFileTheDoorsAndAnOpenThatSaysWhy) {
    // ui/file_dialogs.cpp stands in both lists: it may create a QFileDialog, but not open a QFile.
    // Likewise a marker passes when it directly precedes the declaration or ends its line, and
    // fails in core/far.cpp, where another statement comes between.
    const QList<std::pair<QString, QByteArray>> fine{
        {"core/names.cpp",
         "bool f(QString p) { return QFile::exists(p) && !QFile::encodeName(p).isEmpty(); }\n"},
        {"core/bytes.cpp",
         "void f(QImage i) { QByteArray b; QBuffer buffer(&b); QImageWriter w(&buffer, \"jpeg\");\n"
         "  i.save(&buffer, \"PNG\"); QImageReader r(&buffer); }\n"},
        {"ui/icons.cpp", "QIcon f() { return QIcon(QStringLiteral(\":/agenda/icons/add.svg\")); }\n"},
        {"ui/svg.cpp",
         "void W::f(QString s) { new QSvgRenderer(this); new QSvgRenderer(s.toUtf8(), this); }\n"},
        {"ui/opens.cpp",
         "void Page::open(QWidget* p) {}\nvoid f(QDialog* d) { d->open(); stack->open(page); }\n"},
        {"core/read.h", "class QFile;\nQImage read(const QString& path, QSize cover = {});\n"},
        {"core/said.cpp",
         "// The lock file.\n// file open: the program's own name in its private folder\n"
         "static std::unique_ptr<QLockFile> held;\nQFile f(p); // file open: the kernel's own file\n"},
        {"core/commented.cpp",
         "// QFile out(target); ::open(name, O_RDONLY);\n/* QImageReader r(path); */\n"},
        {"core/file_gate.cpp", "int f(QByteArray n) { return ::open(n.constData(), O_PATH); }\n"},
        {"ui/file_dialogs.cpp", "QFileDialog* f(QWidget* w) { return new QFileDialog(w); }\n"},
        {"webview/routed.h", "class Page final : public QWebEnginePage {\nprotected:\n  QStringList "
                             "chooseFiles(FileSelectionMode mode,\n"
                             "    const QStringList& oldFiles, const QStringList& accepted) override;\n};\n"
                             "class Opened : public Page { QWebEnginePage* newWindow(); };\n"},
        {"webview/view.cpp",
         "void f(QWidget* w, Page* p) { auto* v = new QWebEngineView(w); v->setPage(p);\n"
         "  QWebEngineView::forPage(p); QWebEnginePage* none = nullptr; }\n"
         "bool g(QWebEnginePage::FileSelectionMode m) { return m == QWebEnginePage::FileSelectOpen; }\n"},
        {"webview/given.cpp", "QWidget* f(Page* page) { return new QWebEngineView(page, nullptr); }\n"},
        {"ui/by_name.cpp", "QString f(QString n) { return QMimeDatabase().mimeTypeForFile(n, "
                           "QMimeDatabase::MatchExtension).name(); }\n"},
    };
    for (const auto& [name, source] : fine) {
        SCOPED_TRACE(name.toStdString());
        const CheckRun run = check(name, source);
        EXPECT_EQ(run.code, 0) << run.output.toStdString();
    }
}
