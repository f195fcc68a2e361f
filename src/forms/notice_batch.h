#pragma once
#include <QObject>
#include <functional>

// What one cascade of recomputation redraws. A keystroke that recomputes a chain of fields
// notifies each of them several times; the controls listening ask for their redraw here instead
// of redrawing at each notice, and each asked redraw runs once, reading the latest properties,
// when the outermost setProperty or update ends, or at the next turn of the event loop when that
// comes first (a cascade that waits for something lets the loop run). Outside a cascade a redraw
// runs at once, as the notice that asks for it.
class NoticeBatch {
public:
    NoticeBatch();
    // The outermost batch runs the redraws asked for meanwhile.
    ~NoticeBatch();
    NoticeBatch(const NoticeBatch&) = delete;
    NoticeBatch& operator=(const NoticeBatch&) = delete;

    // Runs `redraw` for `control` now outside a cascade, else once when the cascade ends; a later
    // ask for the same control meanwhile is the same redraw. Nothing runs once `control` is gone.
    static void redraw(QObject* control, std::function<void()> redraw);

private:
    // Runs the redraws asked for so far.
    static void flush();
};
