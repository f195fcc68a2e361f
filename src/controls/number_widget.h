#pragma once
#include "controls/input_control.h"
#include "controls/underlined_input.h"

class QToolButton;

// The control of a number field: a box that takes only digits, the point, the comma and the minus
// sign. The box keeps what the user types; the field stores the canonical number of it (a comma
// read as the decimal point), or the text as typed while it is no number, which the box marks.
// A value changed elsewhere replaces the box's text.
class NumberWidget : public InputControl {
    Q_OBJECT
public:
    NumberWidget(const QString& key, std::shared_ptr<BaseField> field, bool inTable = false,
                 QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return _box; }
    QToolButton* clearButton() const { return _clear; }
    // The submission check of the box: false, with "Este campo es requerido" under it, when
    // `required` is exactly "1" and the box is empty.
    bool checkBox();
    // The text under the box: the required mark, or the mark of a text that is no number.
    QString boxError() const;

    // What the field stores for a box text: "" for an empty box, the canonical number, else the text.
    static QString storedText(const QString& boxText);
    // Whether a box text is empty or reads as one number.
    static bool readsAsNumber(const QString& boxText);
    // The box text with every character outside [0-9.,-] dropped.
    static QString filtered(const QString& text);

protected:
    QWidget* buildInput(QWidget* parent) override;
    void refreshInput() override;

private:
    void edited(const QString& text);
    void clear();
    void markBox(bool required);

    QString _key;
    UnderlinedLineEdit* _box = nullptr;
    QToolButton* _clear = nullptr;
    QLabel* _boxError = nullptr;
    bool _requiredMarked = false;
};
