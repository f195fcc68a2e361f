#include "controls/input_control.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
QWidget* gap(QWidget* parent, int height) {
    auto* w = new QWidget(parent);
    w->setFixedHeight(height);
    return w;
}
} // namespace

void InputControl::buildBody(QVBoxLayout* body) {
    auto* parent = body->parentWidget();
    _topGap = gap(parent, 8);
    body->addWidget(_topGap);
    _topCaption = new QLabel(parent);
    _topCaption->setObjectName(QStringLiteral("caption"));
    _topCaption->setWordWrap(true);
    body->addWidget(_topCaption);
    _separator = new QFrame(parent);
    _separator->setFixedHeight(1);
    _separator->setStyleSheet(QStringLiteral("background: #E0E0E0;"));
    body->addWidget(_separator);
    body->addWidget(makePanel(parent));
    _rowGap = gap(parent, 8);
    body->addWidget(_rowGap);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    _sideCaption = new QLabel(parent);
    _sideCaption->setObjectName(QStringLiteral("sideCaption"));
    _sideCaption->setWordWrap(true);
    row->addWidget(_sideCaption, 1);
    row->addWidget(buildInput(parent), 1);
    body->addLayout(row);
}

void InputControl::refreshBody() {
    const bool oneRow = live(QStringLiteral("oneRow"), QStringLiteral("0")) == QLatin1String("1");
    const QString label = live(QStringLiteral("label"));
    const QColor color = textColor();
    _topGap->setVisible(!oneRow && !inTable() && hasTopGap());
    _topCaption->setVisible(!oneRow && !inTable());
    _separator->setVisible(!oneRow && !inTable());
    _rowGap->setVisible(oneRow);
    _sideCaption->setVisible(oneRow);
    styleCaption(_topCaption, label, color);
    styleCaption(_sideCaption, inTable() ? QString() : label, color);
    refreshInput();
}
