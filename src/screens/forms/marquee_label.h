#pragma once
#include <QWidget>

class QTimer;

// A one-line title that scrolls sideways when it is wider than its place, and stands still
// otherwise.
class MarqueeLabel : public QWidget {
    Q_OBJECT
public:
    explicit MarqueeLabel(const QString& text, QWidget* parent = nullptr);
    QString text() const { return _text; }
    bool isScrolling() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void step();
    QString _text;
    QTimer* _timer;
    int _offset = 0;
};
