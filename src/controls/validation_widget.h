#pragma once
#include "controls/field_control.h"

// The control of a validation field: the definition's `message` while the rule is broken
// (`validation` "1", "'1'", empty or absent). It chooses between the error view and the message
// at every notice of the field, and ignores `visible`.
class ValidationWidget : public FieldControl {
    Q_OBJECT
public:
    explicit ValidationWidget(std::shared_ptr<BaseField> field, QWidget* parent = nullptr);
    QLabel* message() const { return _message; }

protected:
    void buildBody(QVBoxLayout* body) override;
    void refreshBody() override;
    FormulaPanel::Lines formulaLines() const override;
    bool choosesErrorOnRefresh() const override { return true; }
    bool contentVisible() const override;

private:
    QLabel* _message = nullptr;
};
