#pragma once
#include <QColor>
#include <QIcon>

// The small icons of the controls, drawn in a given colour.
namespace ControlIcons {
QIcon clear(const QColor& color);
QIcon undo(const QColor& color);
QIcon calendar(const QColor& color);
QIcon clock(const QColor& color);
QIcon dropdownArrow(const QColor& color);
QIcon phone(const QColor& color);
} // namespace ControlIcons
