#pragma once
#include <QString>
#include <functional>

// User notices raised below the UI (a queued form sent, a push handled...). The UI installs
// the sink at start-up; tests install a recording one.
enum class NoticeKind { Info, Success, Warning, Error };
enum class NoticePlace { Bottom, Top };
// A plain notice is one line of text; a card has a header (icon, title, the time when there is
// one, close button) and its text in a scrolling body a third of the window high, and stays until
// closed.
enum class NoticeStyle { Plain, Card };

struct Notice {
    QString text;
    NoticeKind kind = NoticeKind::Info;
    NoticePlace place = NoticePlace::Bottom;
    int durationMs = 2000;
    // A picture under images/icons; empty: the kind's own.
    QString icon = {};
    NoticeStyle style = NoticeStyle::Plain;
    // Card header.
    QString title = {};
    QString time = {};
    // Card font sizes, in pixels.
    int titleSize = 15;
    int textSize = 14;
};

namespace Notices {
void show(const Notice& notice);
inline void show(const QString& text, NoticeKind kind, NoticePlace place = NoticePlace::Bottom,
                 int durationMs = 2000) {
    show(Notice{text, kind, place, durationMs});
}
void setSink(std::function<void(const Notice&)> sink);
} // namespace Notices
