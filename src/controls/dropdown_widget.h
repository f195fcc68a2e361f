#pragma once
#include "controls/field_control.h"

class DropdownTypeWidget;

// The control of a dropdown field: by the definition's `type` one of the ten type controls on the
// definition's background colour, under the formula panel (which stays while the field is
// hidden). Any other type shows no control.
class DropdownWidget : public FieldControl {
    Q_OBJECT
public:
    DropdownWidget(const QString& key, std::shared_ptr<BaseField> field, bool inTable = false,
                   QWidget* parent = nullptr);
    // The type control shown (nullptr for an unknown type).
    DropdownTypeWidget* typeControl() const { return _typeControl; }
    // The type control of a type code ("0" to "9"), nullptr for any other.
    static DropdownTypeWidget* makeTypeControl(const QString& type, const QString& key,
                                               std::shared_ptr<BaseField> field, bool inTable,
                                               QWidget* parent);

protected:
    void buildBody(QVBoxLayout* body) override;
    void refreshBody() override;
    FormulaPanel::Lines formulaLines() const override;
    bool keepsBodyWhenHidden() const override { return true; }
    QColor backgroundColor() const override;

private:
    QString _key;
    QWidget* _content = nullptr;
    DropdownTypeWidget* _typeControl = nullptr;
};
