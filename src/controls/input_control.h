#pragma once
#include "controls/field_control.h"

class QFrame;
class QHBoxLayout;
class QLineEdit;
class QSpacerItem;

// The frame of the controls with a caption and one input (text, number, calculated): two rows
// (caption, a thin grey line, the formula panel, the input) or, with `oneRow` "1", the formula
// panel, an 8-pixel gap and one row with the caption at the left half and the input. In a grid
// cell the captions and lines are left out (the one-row caption slot stays, empty).
class InputControl : public FieldControl {
    Q_OBJECT
protected:
    using FieldControl::FieldControl;

    // The input, made once; it keeps its place (and focus) whichever layout is shown.
    virtual QWidget* buildInput(QWidget* parent) = 0;
    virtual void refreshInput() = 0;
    // The 8-pixel gap above the two-row caption (the text control has it).
    virtual bool hasTopGap() const { return false; }

    void buildBody(QVBoxLayout* body) override;
    void refreshBody() override;
    // Under the input, until the next edit, the note of an edit refused for its length.
    void watchLength(QLineEdit* box);

public:
    // The note of a paste or a keystroke that would make the text longer than a value can be.
    static QString tooLongText();
    // The note shown now ("" when none).
    QString lengthNote() const;

protected:
    QLabel* _topCaption = nullptr;
    QLabel* _sideCaption = nullptr;

private:
    // The gaps are spacers, not widgets: a form makes thousands of these controls.
    QSpacerItem* _topGap = nullptr;
    QFrame* _separator = nullptr;
    QSpacerItem* _rowGap = nullptr;
    QVBoxLayout* _bodyLayout = nullptr;
    QLabel* _lengthNote = nullptr; // made at the first refusal
};
