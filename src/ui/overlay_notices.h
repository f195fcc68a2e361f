#pragma once
#include "core/notices.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;
class QLabel;
class QRect;
class QSize;

// One notice laid over the whole window: at the bottom it goes away by itself, at the top it
// stays until the user closes it.
struct OverlayNotice {
    QString text;
    QColor background;
    QColor textColor = Qt::white;
    int textPixelSize = 14;
    QString icon; // a picture under images/icons, empty for none
    NoticePlace place = NoticePlace::Bottom;
    int durationMs = 2000;
    // A card (always at the top, as wide as the window): a light-blue header with the icon, the
    // title, the time under it (when there is one) and a close button; the text, at
    // textPixelSize, in a scrolling area a third of the window high.
    NoticeStyle style = NoticeStyle::Plain;
    QString title;
    QString time;
    int titlePixelSize = 15;
};

class OverlayNotices : public QObject {
    Q_OBJECT
public:
    static constexpr QRgb infoBlue = 0xFF1E88E5;
    static constexpr QRgb successGreen = 0xFF43A047;
    static constexpr QRgb nothingToDoOrange = 0xFFFB8C00;
    static constexpr QRgb errorRed = 0xFFE53935;

    explicit OverlayNotices(QWidget* host);
    ~OverlayNotices() override;

    // Shows a notice over the host; returns its widget (gone once the notice is).
    QWidget* show(const OverlayNotice& notice);
    // Shows a notice over the main window; without one the text is printed.
    static void showGlobal(const OverlayNotice& notice);
    static OverlayNotices* instance();
    // Takes a notice this shows off the screen, as its close button does; nothing for another.
    void close(QWidget* notice);

    static QColor colorFor(NoticeKind kind);
    static QString iconFor(NoticeKind kind);
    static OverlayNotice fromNotice(const Notice& notice);

    // How long a top notice takes to slide in from above the window.
    static constexpr int slideMs = 250;
    // True while the notice is still sliding to its place.
    static bool isSliding(const QWidget* notice);

    // Plain notices on screen at each place, at most: a later one is folded into one like it, or
    // takes the place of the newest.
    static constexpr int maxPlainNotices = 4;

    // The notices on screen, bottom ones first.
    QList<QWidget*> visibleNotices() const;
    QStringList visibleTexts() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* showCard(const OverlayNotice& notice);
    void refill(QWidget* box, const OverlayNotice& notice);
    void relayout();
    static int heightOf(QWidget* w, const QSize& room);
    void placeTop(QWidget* notice, const QRect& target);
    void dismiss(QWidget* notice);

    QWidget* _host;
    QList<QPointer<QWidget>> _bottom;
    QList<QPointer<QWidget>> _top;
};
