#pragma once
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

class QApplication;

// The look every screen shares: the blue primary theme, the display typeface and the pictures.
namespace Theme {
inline constexpr QRgb primaryBlue = 0xFF2196F3;
inline constexpr QRgb defaultCompanyColor = 0xFFF69E13;
inline const QString displayFamily = QStringLiteral("Bebas Neue");

// Once per process: pictures, Bebas Neue, Qt's Spanish texts for standard dialogs, palette.
void apply(QApplication& app);
// Registers Bebas Neue from the system's font folder; false when it is not installed.
bool loadDisplayFont();
// Qt's own Spanish catalogue, so the toolkit's dialogs speak Spanish.
bool installTranslations(QApplication& app);
void initResources();

// Bebas Neue at a size in pixels (the Parts' sizes are logical pixels).
QFont displayFont(int pixelSize);
// The default UI font at a size in pixels, optionally bold.
QFont font(int pixelSize, bool bold = false);
// A picture of the project (":/images/..."), e.g. icon("icons/info").
QIcon icon(const QString& name);
QString imagePath(const QString& name);
} // namespace Theme
