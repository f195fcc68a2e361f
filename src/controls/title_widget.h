#pragma once
#include "controls/field_control.h"

// The control of a title field: the live `titleText`, bold italic, wrapped.
class TitleWidget : public FieldControl {
    Q_OBJECT
public:
    explicit TitleWidget(std::shared_ptr<BaseField> field, QWidget* parent = nullptr);
    QLabel* title() const { return _title; }

protected:
    void buildBody(QVBoxLayout* body) override;
    void refreshBody() override;

private:
    QLabel* _title = nullptr;
};
