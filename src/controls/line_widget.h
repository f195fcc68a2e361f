#pragma once
#include "controls/field_control.h"

class QFrame;

// The control of a line field: a horizontal line 2 pixels thick in the text colour; nothing at
// all in a grid cell.
class LineWidget : public FieldControl {
    Q_OBJECT
public:
    LineWidget(const QString& key, std::shared_ptr<BaseField> field, bool inTable = false,
               QWidget* parent = nullptr);
    QFrame* line() const { return _line; }

protected:
    void buildBody(QVBoxLayout* body) override;
    void refreshBody() override;
    QString errorText() const override;

private:
    QFrame* _line = nullptr;
};
