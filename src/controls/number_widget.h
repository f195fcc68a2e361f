#pragma once
#include "controls/input_control.h"

class QLineEdit;
class QToolButton;

// The control of a number field: a box that takes only digits, the point and the minus sign.
// The box keeps what the user types; the field stores the canonical number of it (or the text as
// typed when it is no number yet). A value changed elsewhere replaces the box's text.
class NumberWidget : public InputControl {
    Q_OBJECT
public:
    NumberWidget(const QString& key, std::shared_ptr<BaseField> field, bool inTable = false, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return _box; }
    QToolButton* clearButton() const { return _clear; }
    // The submission check of the box: false, with "Este campo es requerido" under it, when
    // `required` is exactly "1" and the box is empty.
    bool checkBox();
    QString boxError() const;

    // What the field stores for a box text: "" for an empty box, the canonical number, else the text.
    static QString storedText(const QString& boxText);
    // The box text with every character outside [0-9.-] dropped.
    static QString filtered(const QString& text);

protected:
    QWidget* buildInput(QWidget* parent) override;
    void refreshInput() override;

private:
    void edited(const QString& text);
    void clear();

    QString _key;
    QLineEdit* _box = nullptr;
    QToolButton* _clear = nullptr;
    QLabel* _boxError = nullptr;
};
