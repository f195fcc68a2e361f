#pragma once
#include <QColor>
#include <QFont>
#include <QList>
#include <QWidget>

class QLabel;
class QSvgRenderer;

// A horizontal dashed line one unit thick across the width it is given: dashes 4 wide, one per
// 6 units, spread so that the first starts at the left edge and the last ends at the right.
class DashedLine : public QWidget {
    Q_OBJECT
public:
    explicit DashedLine(const QColor& color, QWidget* parent = nullptr);
    QColor color() const { return _color; }
    // Where the dashes start for a width (their count is the width divided by 6, rounded down).
    static QList<double> dashOffsets(double width);
    QSize sizeHint() const override { return {60, 1}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _color;
};

// A label over a dashed line in the label's colour, as wide as the label (at most the space).
class TextWithDashedUnderline : public QWidget {
    Q_OBJECT
public:
    TextWithDashedUnderline(const QString& label, const QFont& font, const QColor& color,
                            QWidget* parent = nullptr);
    QLabel* label() const { return _label; }
    DashedLine* line() const { return _line; }
    // The underline's width for the space the widget has.
    int underlineWidth() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* _label;
    DashedLine* _line;
};

// A spinning arc: the waiting indicator.
class ProgressCircle : public QWidget {
    Q_OBJECT
public:
    ProgressCircle(int size, double strokeWidth, const QColor& color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double _stroke;
    QColor _color;
    int _angle = 0;
    int _timer = 0;
};

// A plain widget on a solid colour, painted by itself. A style sheet would do the same but would
// send every widget inside it through the style sheet engine, each polish, size and paint.
class FilledBackground : public QWidget {
    Q_OBJECT
public:
    FilledBackground(const QColor& colour, QWidget* parent = nullptr) : QWidget(parent), _colour(colour) {}
    void setColour(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _colour;
};

// A whole white page with the logo, a small spinner and a message (nothing when it is empty).
class LogoWithProgressCircle : public FilledBackground {
    Q_OBJECT
public:
    explicit LogoWithProgressCircle(const QString& message, QWidget* parent = nullptr);
    QString message() const { return _message; }
    QLabel* messageLabel() const { return _messageLabel; }

private:
    QString _message;
    QLabel* _messageLabel = nullptr;
};

// A picture of the project drawn at a height, its width following the picture's proportions.
class SvgPicture : public QWidget {
    Q_OBJECT
public:
    SvgPicture(const QString& path, int height, QWidget* parent = nullptr);
    void setPath(const QString& path);
    QString path() const { return _path; }
    void setPictureHeight(int height);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _path;
    int _height;
    QSvgRenderer* _renderer;
};
