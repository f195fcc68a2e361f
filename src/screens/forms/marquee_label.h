#pragma once
#include <QStaticText>
#include <QWidget>

class QTimer;

// A one-line title that scrolls sideways when it is wider than its place, and stands still
// otherwise. It shows the title's line cut (TextClip::lineCut), measured and laid out once, not on
// every step of the scroll.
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
    void changeEvent(QEvent* event) override;

private:
    void step();
    void measure();
    QString _text;
    QStaticText _shown;
    int _width = 0;
    QTimer* _timer;
    int _offset = 0;
};
