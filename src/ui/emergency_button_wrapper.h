#pragma once
#include <QPointer>
#include <QWidget>

class EmergencyButton;
class QAbstractScrollArea;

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
    // Room kept under the last control of the page's scroll areas while the button is shown: the
    // button's height and its default distance from the bottom, so that scrolled to the end nothing
    // lies under the button at its default place.
    static int roomForButton();
    // Keeps that room (none with the button hidden) at the end of the scroll area when it is one of
    // the page's bodies (a scroll area of the page not inside another one); run for every scroll
    // area shown in the page.
    void keepRoomIn(QAbstractScrollArea* area);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void keepRoomInPage();
    void onDragMoved(QPoint delta);
    void onDragEnded();
    void onPressed();

    QWidget* _page;
    EmergencyButton* _button;
    double _left = -1;
    double _bottom = margin;
    int _room = 0; // kept at the end of the page's scroll areas
};
