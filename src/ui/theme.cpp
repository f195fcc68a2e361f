/*
 * Sets the application-wide style, palette, base font and Qt translations, and hands out fonts and
 * icons that match them. A missing font or catalogue is not fatal: the loaders return false, and
 * apply goes on without it. Picture paths register the built-in resources themselves, so they also
 * work before apply has run.
 */
#include "ui/theme.h"

#include "core/debug_log.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QPalette>
#include <QStyleFactory>
#include <QTranslator>

// Stays outside the namespace: Q_INIT_RESOURCE declares a global function, which would not be
// found from within Theme.
static void initUiImages() {
    Q_INIT_RESOURCE(ui_images);
}

namespace Theme {
void initResources() {
    static bool done = false;
    if (!done) {
        done = true;
        initUiImages();
    }
}

bool loadDisplayFont() {
    if (QFontDatabase::families().contains(displayFamily))
        return true;
    // Debian's fonts-bebas-neue; loaded by file so that it works without a font configuration.
    const QStringList candidates = {
        QStringLiteral("/usr/share/fonts/opentype/bebas-neue/BebasNeue-Regular.otf"),
        QStringLiteral("/usr/share/fonts/truetype/bebas-neue/BebasNeue-Regular.ttf"),
    };
    // addApplicationFont gives -1 for a file it cannot use, so the next candidate is then tried.
    for (const QString& path : candidates) {
        // file open: a font of the system's, at a fixed path of its own
        if (QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0)
            return true;
    }
    DebugLog::print(QStringLiteral("Bebas Neue is not installed; titles use the default font"));
    return false;
}

bool installTranslations(QApplication& app) {
    // Qt does not take ownership of an installed translator; the application as parent keeps it
    // alive as long as it is needed.
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(translator);
        return true;
    }
    delete translator;
    return false;
}

void apply(QApplication& app) {
    initResources();
    loadDisplayFont();
    installTranslations(app);
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    // Copied once the style is set, so roles not changed below keep their current colours.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, QColor(0xFA, 0xFA, 0xFA));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Highlight, QColor::fromRgba(primaryBlue));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Button, QColor(0xF5, 0xF5, 0xF5));
    palette.setColor(QPalette::Link, QColor::fromRgba(primaryBlue));
    QApplication::setPalette(palette);
    QFont base = QApplication::font();
    base.setPixelSize(14);
    QApplication::setFont(base);
}

QFont displayFont(int pixelSize) {
    QFont f(displayFamily);
    f.setPixelSize(pixelSize);
    return f;
}

QFont font(int pixelSize, bool bold) {
    // Starts from the application's font, so the family follows it and only size and weight
    // differ.
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

QString imagePath(const QString& name) {
    initResources();
    // "icons/info" gives ":/images/icons/info.svg"; the name comes without its extension.
    return QStringLiteral(":/images/") + name + QStringLiteral(".svg");
}

QIcon icon(const QString& name) {
    return QIcon(imagePath(name)); // file open: a resource built into the program
}
} // namespace Theme
