/*
 * Builds bare header pieces for the capture controls; the caption's text, the button's icon and
 * click handler, and the place in a layout are left to the caller.
 */
#include "controls/capture_parts.h"

#include "controls/field_control.h"
#include "ui/plain_label.h"

#include <QFrame>
#include <QLabel>
#include <QToolButton>

namespace CaptureParts {
QLabel* caption(QWidget* parent) {
    auto* label = new PlainLabel(parent);
    label->setObjectName(QStringLiteral("caption"));
    label->setWordWrap(true);
    return label;
}

QToolButton* headerButton(QWidget* parent, const QString& objectName) {
    auto* b = new QToolButton(parent);
    b->setObjectName(objectName);
    // Auto-raise draws the button's frame only while the mouse is over it, which keeps the header
    // flat.
    b->setAutoRaise(true);
    b->setIconSize(QSize(24, 24));
    return b;
}

QFrame* divider(QWidget* parent) {
    return FieldControl::rule(parent, QColor(0xBD, 0xBD, 0xBD));
}
} // namespace CaptureParts
