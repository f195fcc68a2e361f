#pragma once
#include <QColor>
#include <QIcon>

// The lookups' own small icons, drawn in a given colour.
namespace LookupIcons {
QIcon search(const QColor& color);
// A cross-hair with an open centre: "look for what is near me".
QIcon locationSearching(const QColor& color);
} // namespace LookupIcons
