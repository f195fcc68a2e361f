#pragma once
#include <QIcon>
#include <QWidget>

class QLabel;
class QToolButton;
class QProgressBar;
class QFrame;

// The header of the barcode, NFC and location controls: the caption on the left (left out in a
// grid cell), on the right a clear button (only while there is a value) and the action button,
// both in the text colour.
class CodeHeader : public QWidget {
    Q_OBJECT
public:
    explicit CodeHeader(QWidget* parent);
    void update(const QString& label, const QColor& color, bool inTable, bool showClear,
                const QIcon& actionIcon);

    QLabel* caption() const { return _caption; }
    QToolButton* clearButton() const { return _clear; }
    QToolButton* actionButton() const { return _action; }

signals:
    void clearClicked();
    void actionClicked();

private:
    QLabel* _caption;
    QToolButton* _clear;
    QToolButton* _action;
};

// The grey divider under a header.
QFrame* makeCodeDivider(QWidget* parent);
// A running progress bar of the given height in the colour, on a grey track.
QProgressBar* makeRunningBar(QWidget* parent, int height);
void colourRunningBar(QProgressBar* bar, const QColor& color);
