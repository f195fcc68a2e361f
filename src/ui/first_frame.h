#pragma once
#include <QObject>

class QWidget;
#include <functional>

// The program's first drawn frame. Start-up work that the first screen does not need (the push
// link with its TLS set-up) waits for it, so that it does not hold back what the user sees first.
namespace FirstFrame {
// Starts watching for the first frame of a window; the frame prints "First frame drawn".
void watch();
bool isDrawn();
// Runs `work` on the event loop once a window has drawn its first frame (at a next turn when one
// has, or when no window is shown at all), and at the latest after a short wait (a window that is
// never exposed). The pieces run in the order given, each in a turn of the event loop of
// its own, so that what waited for the frame does not land in one long turn after it. Dropped
// when `context` is destroyed first.
void after(QObject* context, std::function<void()> work);
// `view` is the first screen the seller can use (the login form, the home menu): once it has drawn,
// "Usable screen drawn" is printed, once per run, for whichever such screen draws first.
void usable(QWidget* view);
bool isUsableDrawn();
// As `after`, for the usable screen: work the seller does not wait for (the push link, the
// version report) does not hold that screen back.
void afterUsable(QObject* context, std::function<void()> work);
} // namespace FirstFrame
