#pragma once
#include <QColor>
#include <QIcon>
#include <functional>

class QPainter;

// A 24-unit line icon: the painter comes with a round-capped 2-unit pen in the colour. A scale
// above 1 draws the same 24-unit picture on a larger pixmap.
QIcon lineIcon(const QColor& color, const std::function<void(QPainter&)>& paint, int scale = 1);
