#include "ui/file_dialogs.h"

#include "core/debug_log.h"
#include "core/signal_wait.h"
#include "core/store_files.h"
#include "core/text_clip.h"

#include <QDirIterator>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QMimeDatabase>
#include <QPointer>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QStandardPaths>

#include <memory>

namespace {
// Icons and types by the name alone: Qt's own provider asks the MIME database, which reads the
// file's first bytes.
class NameOnlyIconProvider : public QFileIconProvider {
public:
    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo& info) const override {
        return QFileIconProvider::icon(info.isDir() ? QFileIconProvider::Folder : QFileIconProvider::File);
    }
    QString type(const QFileInfo& info) const override {
        if (info.isDir())
            return QStringLiteral("Folder");
        return _mimes.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension).comment();
    }

private:
    QMimeDatabase _mimes;
};

// Leaves out every file of the store, by the file its name reaches (a hard or symbolic link
// included), looked at with stat() alone.
class WithoutStoreFiles : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (!files)
            return true;
        const QString path = files->filePath(files->index(row, 0, parent));
        return path.isEmpty() || !StoreFiles::reaches(path);
    }
};
} // namespace

namespace FileDialogs {
QFileDialog* make(QWidget* parent, const QString& title, const QString& directory, const QString& filter) {
    // A dialog that just closed may still be the active window until it goes: never the parent,
    // or it would take the new one along.
    while (qobject_cast<QFileDialog*>(parent))
        parent = parent->parentWidget();
    auto* dialog =
        new QFileDialog(parent, TextClip::displayCut(title), directory, TextClip::displayCut(filter));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    static NameOnlyIconProvider* const byName = new NameOnlyIconProvider; // shared, kept to the end
    dialog->setIconProvider(byName);
    dialog->setProxyModel(new WithoutStoreFiles(dialog));
    return dialog;
}

namespace {
// Shows the dialog and answers the file chosen, "" when cancelled; the dialog goes afterwards.
QCoro::Task<QString> chosenIn(QPointer<QFileDialog> dialog) {
    dialog->setWindowModality(Qt::WindowModal);
    auto chosen = std::make_shared<QString>();
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen](const QString& file) { *chosen = QFileInfo(file).absoluteFilePath(); });
    dialog->open();
    co_await nextSignal(dialog.data(), &QFileDialog::finished);
    if (dialog)
        dialog->deleteLater();
    co_return *chosen;
}
} // namespace

QCoro::Task<std::optional<QString>> pickOne(QWidget* parent, QString filter, QString directory) {
    QPointer<QFileDialog> dialog = make(parent, QString(), directory, filter);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    const QString chosen = co_await chosenIn(dialog);
    co_return chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen);
}

QCoro::Task<QString> saveFileName(QWidget* parent, QString title, QString startPath, QString filter) {
    const QFileInfo start(startPath);
    QPointer<QFileDialog> dialog = make(parent, title, start.absolutePath(), filter);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(start.fileName());
    const QString chosen = co_await chosenIn(dialog);
    co_return chosen;
}

QStringList namePatterns(const QStringList& accepted) {
    // The types come from a web page: only plain suffixes and types the MIME database knows by
    // name give patterns, so what the dialog lays out is short and the database's own.
    constexpr qsizetype kMostPatterns = 200;
    static const QRegularExpression suffix(QStringLiteral("^\\.[a-z0-9_+~-]{1,16}$"));
    const QMimeDatabase mimes;
    QStringList patterns;
    const auto add = [&patterns](const QStringList& globs) {
        for (const QString& glob : globs)
            if (patterns.size() < kMostPatterns && !patterns.contains(glob))
                patterns << glob;
    };
    for (const QString& given : accepted) {
        const QString type = given.trimmed().toLower();
        if (type.size() > 128)
            continue;
        if (suffix.match(type).hasMatch()) {
            add({QLatin1Char('*') + type});
        } else if (type.endsWith(QLatin1String("/*"))) {
            const QString family = type.chopped(1);
            for (const QMimeType& known : mimes.allMimeTypes())
                if (known.name().startsWith(family))
                    add(known.globPatterns());
        } else if (const QMimeType known = mimes.mimeTypeForName(type); known.isValid()) {
            add(known.globPatterns());
        }
    }
    return patterns;
}

bool mayHandOn(const QString& path, QString* reason) {
    const auto refuse = [reason](const QString& reached) {
        if (reason)
            *reason = QStringLiteral("a file of the program's store: ") + reached;
        return false;
    };
    if (StoreFiles::reaches(path))
        return refuse(path);
    if (!QFileInfo(path).isDir())
        return true;
    // A folder is handed on with everything inside it, as the page's engine walks it (links
    // followed, each folder once): the stat of every entry, no file opened.
    QDirIterator inside(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (inside.hasNext()) {
        const QString entry = inside.next();
        if (StoreFiles::reaches(entry))
            return refuse(entry);
    }
    return true;
}

QStringList chooseNow(QWidget* parent, Choice choice, const QStringList& accepted, const QString& suggested) {
    const QStringList patterns = choice == Choice::Folder ? QStringList() : namePatterns(accepted);
    QPointer<QFileDialog> dialog =
        make(parent, QString(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
             patterns.join(QLatin1Char(' ')));
    switch (choice) {
    case Choice::OneFile:
        dialog->setFileMode(QFileDialog::ExistingFile);
        break;
    case Choice::SeveralFiles:
        dialog->setFileMode(QFileDialog::ExistingFiles);
        break;
    case Choice::Folder:
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        break;
    case Choice::SaveAs:
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // The page's name, never its folders.
        dialog->selectFile(TextClip::lineCut(QFileInfo(suggested).fileName()));
        break;
    }
    const bool answered = dialog->exec() == QDialog::Accepted;
    const QStringList chosen = answered && dialog ? dialog->selectedFiles() : QStringList();
    delete dialog;
    QStringList handed;
    for (const QString& file : chosen) {
        QString reason;
        if (mayHandOn(file, &reason))
            handed << QFileInfo(file).absoluteFilePath();
        else
            DebugLog::print(QStringLiteral("File chooser refused ") + reason);
    }
    return handed;
}
} // namespace FileDialogs
