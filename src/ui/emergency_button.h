#pragma once
#include <QAbstractButton>
#include <QPoint>

// The round red emergency button with a white warning triangle (a regular floating action
// button, 56 by 56). A press without movement clicks it; a press that moves drags it, reported
// as movements so that its holder can place it.
class EmergencyButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int size = 56;

    explicit EmergencyButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size, size}; }

signals:
    // Movement since the previous report, in pixels (a downward movement has a positive y).
    void dragMoved(QPoint delta);
    void dragEnded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPoint _pressGlobal;
    QPoint _lastGlobal;
    bool _dragging = false;
};
