#include "ui/file_dialogs.h"

#include "core/signal_wait.h"
#include "core/store_files.h"
#include "core/text_clip.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QMimeDatabase>
#include <QPointer>
#include <QSortFilterProxyModel>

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
} // namespace FileDialogs
