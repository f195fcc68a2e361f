#pragma once
#include <QLineEdit>
#include <QPlainTextEdit>

// The boxes of the input controls: no frame, a transparent background, 16 pt, the text and a
// 2-pixel underline in one colour. Palette and font rather than a style sheet: a sheet per box
// re-polishes it at every refresh and cost more than the rest of the control.
// A line box takes a text of any length up to the longest value the form engine takes (a bare
// QLineEdit cuts at 32,767 characters without a word); an edit that would pass it is refused whole,
// and inputRejected() says so.
// Lifts a line box's cap to the longest value the form engine takes, the same way.
void takeWholeValues(QLineEdit* box);

class UnderlinedLineEdit : public QLineEdit {
public:
    explicit UnderlinedLineEdit(QWidget* parent = nullptr);
    // The text, placeholder and underline colour; nothing happens when it is unchanged.
    void setInk(const QColor& color);
    // The height of the text and the underline, without the style's frame room.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int boxHeight() const;
};

class UnderlinedTextEdit : public QPlainTextEdit {
public:
    explicit UnderlinedTextEdit(QWidget* parent = nullptr);
    void setInk(const QColor& color);

protected:
    bool event(QEvent* event) override;
};
