#include "controls/desktop_file_picker.h"

#include "core/signal_wait.h"

#include <QFileDialog>
#include <QImageReader>
#include <QPointer>
#include <QStandardPaths>

namespace {
QCoro::Task<std::optional<QString>> pickOne(QWidget* host, QString nameFilter, QString directory) {
    QPointer<QFileDialog> dialog = new QFileDialog(host, QString(), directory, nameFilter);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setWindowModality(Qt::WindowModal);
    auto chosen = std::make_shared<std::optional<QString>>();
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen](const QString& file) { *chosen = QFileInfo(file).absoluteFilePath(); });
    dialog->open();
    co_await nextSignal(dialog.data(), &QFileDialog::finished);
    if (dialog)
        dialog->deleteLater();
    co_return *chosen;
}
} // namespace

QCoro::Task<std::optional<QString>> DesktopFilePicker::pickImage(QWidget* host) {
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    const QString filter = QStringLiteral("Imagenes (%1)").arg(patterns.join(QLatin1Char(' ')));
    return pickOne(host, filter, QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
}

QCoro::Task<std::optional<QString>> DesktopFilePicker::pickFile(QWidget* host) {
    return pickOne(host, QString(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}
