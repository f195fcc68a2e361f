#pragma once
#include "controls/field_control.h"

class QCheckBox;

// The control of a checkbox field: a box and the caption beside it. A tap on the box or its row
// writes value, textValue and booleanValue, in that order, each awaited.
class CheckboxWidget : public FieldControl {
    Q_OBJECT
public:
    CheckboxWidget(std::shared_ptr<BaseField> field, bool inTable = false, QWidget* parent = nullptr);

    QCheckBox* box() const { return _box; }
    QLabel* caption() const { return _caption; }
    // The tap (does nothing while `readonly` is "1").
    void toogleCheckBoxValue();

protected:
    void buildBody(QVBoxLayout* body) override;
    void refreshBody() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* _row = nullptr;
    QCheckBox* _box = nullptr;
    QLabel* _caption = nullptr;
};
