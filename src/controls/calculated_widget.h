#pragma once
#include "controls/input_control.h"
#include "controls/underlined_input.h"

class QToolButton;

// The control of a calculated field: the computed value, which the user may type over unless the
// field is read-only. The typed text is the field's override `userModifiedText`, kept in the
// live map and stored with the field's state at once (without notifying anyone); undo drops it
// and recomputes the value.
class CalculatedWidget : public InputControl {
    Q_OBJECT
public:
    CalculatedWidget(std::shared_ptr<BaseField> field, bool inTable = false, QWidget* parent = nullptr);

    QLineEdit* editor() const { return _editor; }
    QLabel* plainValue() const { return _plain; }
    QToolButton* undoButton() const { return _undo; }
    // The text shown for the field: the override when set, else `value` without its quotes.
    static QString displayText(const BaseField& field);
    void undo();

protected:
    QWidget* buildInput(QWidget* parent) override;
    void refreshInput() override;
    FormulaPanel::Lines formulaLines() const override;
    QString errorText() const override;
    QString loadingValue() const override;
    bool choosesErrorOnRefresh() const override { return true; }

private:
    void typed(const QString& text);

    UnderlinedLineEdit* _editor = nullptr;
    QToolButton* _undo = nullptr;
    QLabel* _plain = nullptr;
};
