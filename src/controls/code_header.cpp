/*
 * Lays out a caption and two icon buttons in one row and passes the buttons' clicks on as its own
 * signals, so the owning control decides what they do. The owner calls update at each change to
 * set text, colour, icons and visibility, as the constructor leaves them unset. The free functions
 * make the divider and the busy bar that go with such a header.
 */
#include "controls/code_header.h"

#include "controls/control_icons.h"
#include "controls/field_control.h"
#include "ui/plain_label.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

CodeHeader::CodeHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("header"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _caption = new PlainLabel(this);
    _caption->setObjectName(QStringLiteral("caption"));
    _caption->setWordWrap(true);
    row->addWidget(_caption, 1);
    // With the caption visible, its stretch of 1 takes the free width and this spacer gets none.
    // With the caption hidden in a grid cell, the spacer expands instead and keeps the buttons on
    // the right.
    row->addStretch(0);
    _clear = new QToolButton(this);
    _clear->setObjectName(QStringLiteral("clearButton"));
    _clear->setAutoRaise(true);
    _clear->setIconSize(QSize(24, 24));
    row->addWidget(_clear);
    _action = new QToolButton(this);
    _action->setObjectName(QStringLiteral("actionButton"));
    _action->setAutoRaise(true);
    _action->setIconSize(QSize(24, 24));
    row->addWidget(_action);
    connect(_clear, &QToolButton::clicked, this, &CodeHeader::clearClicked);
    connect(_action, &QToolButton::clicked, this, &CodeHeader::actionClicked);
}

// This name hides QWidget::update, so a plain repaint of a CodeHeader has to be asked for as
// QWidget::update().
void CodeHeader::update(const QString& label, const QColor& color, bool inTable, bool showClear,
                        const QIcon& actionIcon) {
    _caption->setVisible(!inTable);
    FieldControl::styleCaption(_caption, label, color);
    _clear->setVisible(showClear);
    _clear->setIcon(ControlIcons::clear(color));
    _action->setIcon(actionIcon);
}

QFrame* makeCodeDivider(QWidget* parent) {
    auto* line = FieldControl::rule(parent, QColor(0xBD, 0xBD, 0xBD));
    line->setObjectName(QStringLiteral("divider"));
    return line;
}

QProgressBar* makeRunningBar(QWidget* parent, int height) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("runningBar"));
    // Equal minimum and maximum put QProgressBar in its busy state, moving without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(height);
    return bar;
}

void colourRunningBar(QProgressBar* bar, const QColor& color) {
    // HexArgb keeps the alpha, so opaque red becomes "#ffff0000". The call replaces the bar's
    // whole style sheet, track included, so it can be repeated with a new colour.
    bar->setStyleSheet(QStringLiteral("QProgressBar { background: #E0E0E0; border: none; }"
                                      "QProgressBar::chunk { background: %1; }")
                           .arg(color.name(QColor::HexArgb)));
}
