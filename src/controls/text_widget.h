#pragma once
#include "controls/input_control.h"
#include "controls/underlined_input.h"

class QToolButton;

// The control of a free-text field: a caption and a box whose text is the field's `value`. Every
// edit writes the whole text at once. While the box has focus its text is the user's; without
// focus it follows a value changed elsewhere.
class TextWidget : public InputControl {
    Q_OBJECT
public:
    // `key` names the box (its object name); `showFormulas` false never shows the formula panel.
    TextWidget(std::shared_ptr<BaseField> field, bool inTable = false, const QString& key = {},
               bool showFormulas = true, QWidget* parent = nullptr);

    // The whole view of one text field, for the form and for screens with fixed forms.
    static QWidget* buildWidget(QWidget* host, std::shared_ptr<BaseField> field, const QString& key,
                                bool showFormulas, bool inTable);

    // One of the two is set, by `multiline`.
    QLineEdit* lineEdit() const { return _line; }
    QPlainTextEdit* textEdit() const { return _multi; }
    QWidget* editor() const;
    QToolButton* clearButton() const { return _clear; }
    QString boxText() const;

protected:
    QWidget* buildInput(QWidget* parent) override;
    void refreshInput() override;
    bool hasTopGap() const override { return true; }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makeEditor(bool multiline);
    void setBoxText(const QString& text);
    void fitLines();
    void clear();

    QString _key;
    QWidget* _inputBox = nullptr;
    UnderlinedLineEdit* _line = nullptr;
    UnderlinedTextEdit* _multi = nullptr;
    QToolButton* _clear = nullptr;
    bool _settingText = false;
};
