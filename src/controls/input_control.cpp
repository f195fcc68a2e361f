/*
 * Lays out one caption-and-input frame that serves both the two-row and the one-row form.
 * buildBody makes the widgets once in a fixed top-to-bottom order; refreshBody then shows, hides
 * and restyles them, so switching form does not rebuild the input. It needs the pointers buildBody
 * stores, so it must come after it.
 */
#include "controls/input_control.h"
#include "forms/formula_engine.h"
#include "ui/plain_label.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {
constexpr int kGap = 8;

// Shows or hides a gap (empty spacers take no room); the layout is redone only on a change.
void showGap(QVBoxLayout* layout, QSpacerItem* gap, bool shown) {
    const int height = shown ? kGap : 0;
    // The spacer's own height is the record of its state, 0 hidden and 8 shown, so no flag is
    // kept.
    if (gap->sizeHint().height() == height)
        return;
    gap->changeSize(0, height, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // changeSize does not tell the layout; without this the old gap would stay until something
    // else caused a new layout.
    layout->invalidate();
}
} // namespace

void InputControl::buildBody(QVBoxLayout* body) {
    auto* parent = body->parentWidget();
    _bodyLayout = body;
    _topGap = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    body->addSpacerItem(_topGap);
    _topCaption = new PlainLabel(parent);
    _topCaption->setObjectName(QStringLiteral("caption"));
    _topCaption->setWordWrap(true);
    body->addWidget(_topCaption);
    _separator = rule(parent, QColor(0xE0, 0xE0, 0xE0));
    body->addWidget(_separator);
    body->addWidget(makePanel(parent));
    _rowGap = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    body->addSpacerItem(_rowGap);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    _sideCaption = new PlainLabel(parent);
    _sideCaption->setObjectName(QStringLiteral("sideCaption"));
    _sideCaption->setWordWrap(true);
    // Equal stretches halve the row; while the side caption is hidden the input gets the full
    // width.
    row->addWidget(_sideCaption, 1);
    row->addWidget(buildInput(parent), 1);
    body->addLayout(row);
}

void InputControl::refreshBody() {
    const bool oneRow = live(QStringLiteral("oneRow"), QStringLiteral("0")) == QLatin1String("1");
    const QString label = live(QStringLiteral("label"));
    const QColor color = textColor();
    showGap(_bodyLayout, _topGap, !oneRow && !inTable() && hasTopGap());
    _topCaption->setVisible(!oneRow && !inTable());
    _separator->setVisible(!oneRow && !inTable());
    showGap(_bodyLayout, _rowGap, oneRow);
    _sideCaption->setVisible(oneRow);
    styleCaption(_topCaption, label, color);
    styleCaption(_sideCaption, inTable() ? QString() : label, color);
    refreshInput();
}

QString InputControl::tooLongText() {
    return QStringLiteral("El texto es demasiado largo: este campo admite hasta %1 caracteres")
        .arg(FormulaText::maxValueLength);
}

QString InputControl::lengthNote() const {
    // isHidden tests the note's own state, so the text is reported even while the surrounding form
    // is not on screen.
    return _lengthNote && !_lengthNote->isHidden() ? _lengthNote->text() : QString();
}

void InputControl::watchLength(QLineEdit* box) {
    connect(box, &QLineEdit::inputRejected, this, [this] {
        if (!_lengthNote) {
            _lengthNote = new PlainLabel(_bodyLayout->parentWidget());
            _lengthNote->setObjectName(QStringLiteral("lengthNote"));
            _lengthNote->setWordWrap(true);
            styleText(_lengthNote, tooLongText(), Qt::red, 12);
            _bodyLayout->addWidget(_lengthNote);
        }
        _lengthNote->show();
    });
    // textEdited comes from the user's edits only; a value set by the program leaves the note
    // standing.
    connect(box, &QLineEdit::textEdited, this, [this] {
        if (_lengthNote)
            _lengthNote->hide();
    });
}
