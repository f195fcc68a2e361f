#pragma once
#include <QMainWindow>

class PageStack;
class OverlayNotices;
class MessageBar;

// The one window of the program: the page stack, the overlay notices over it (also the sink of
// the notices raised below the UI) and the message bar at the bottom of the current screen.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("Pelmora");

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    PageStack* pages() const { return _pages; }
    OverlayNotices* notices() const { return _notices; }
    MessageBar* messageBar() const { return _messageBar; }

    static MainWindow* instance();

private:
    PageStack* _pages;
    OverlayNotices* _notices;
    MessageBar* _messageBar;
};
