#include "controls/capture_parts.h"

#include <QFrame>
#include <QLabel>
#include <QToolButton>

namespace CaptureParts {
QLabel* caption(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("caption"));
    label->setWordWrap(true);
    return label;
}

QToolButton* headerButton(QWidget* parent, const QString& objectName) {
    auto* b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setAutoRaise(true);
    b->setIconSize(QSize(24, 24));
    return b;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: #BDBDBD;"));
    return line;
}
} // namespace CaptureParts
