#pragma once
#include <QPointer>
#include <QWidget>

class EmergencyButton;

// Shows a page and, when the owner enabled it, the draggable emergency button over it. The
// button's place is kept in the settings across restarts; pressing it opens the countdown.
class EmergencyButtonWrapper : public QWidget {
    Q_OBJECT
public:
    static inline const QString leftKey = QStringLiteral("emergency_button_position_left");
    static inline const QString bottomKey = QStringLiteral("emergency_button_position_bottom");
    static constexpr double margin = 16;

    explicit EmergencyButtonWrapper(QWidget* page, QWidget* parent = nullptr);

    QWidget* page() const { return _page; }
    EmergencyButton* button() const { return _button; }
    // Distance of the button's left edge from the page's (negative: anchored 16 from the right)
    // and of its bottom edge from the page's bottom.
    double leftDistance() const { return _left; }
    double bottomDistance() const { return _bottom; }
    // Shows or hides the button after the owner preference and places it.
    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void onDragMoved(QPoint delta);
    void onDragEnded();
    void onPressed();

    QWidget* _page;
    EmergencyButton* _button;
    double _left = -1;
    double _bottom = margin;
};
