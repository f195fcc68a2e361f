#pragma once
#include <QColor>
#include <QIcon>

// Line icons of the capture controls, drawn in the given colour.
namespace CaptureIcons {
QIcon camera(const QColor& color);
QIcon gallery(const QColor& color);
QIcon paperClip(const QColor& color);
QIcon trash(const QColor& color);
QIcon rotateRight(const QColor& color);
QIcon pencil(const QColor& color);
QIcon save(const QColor& color);
} // namespace CaptureIcons
