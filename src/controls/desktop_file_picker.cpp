/*
 * Forwards both requests to FileDialogs::pickOne, with image patterns and the Pictures folder or
 * with an empty filter and the Documents folder.
 */
#include "controls/desktop_file_picker.h"

#include "ui/file_dialogs.h"

#include <QImageReader>
#include <QStandardPaths>

QCoro::Task<std::optional<QString>> DesktopFilePicker::pickImage(QWidget* host) {
    QStringList patterns;
    // The patterns follow the formats Qt can read at run time; png and jpg would give "Imagenes
    // (*.png *.jpg)".
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    const QString filter = QStringLiteral("Imagenes (%1)").arg(patterns.join(QLatin1Char(' ')));
    return FileDialogs::pickOne(host, filter,
                                QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
}

QCoro::Task<std::optional<QString>> DesktopFilePicker::pickFile(QWidget* host) {
    return FileDialogs::pickOne(host, QString(),
                                QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}
