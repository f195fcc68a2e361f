#pragma once
#include "core/work_queue.h"

#include <QObject>
#include <functional>

// Work handed to the thread an object lives on, run by that thread's event loop in the order handed
// over. Like a queued QMetaObject::invokeMethod with a function, but the work goes through a
// WorkQueue: it runs and is freed there, seen by ThreadSanitizer as handed over.
class ThreadWork : public QObject {
    Q_OBJECT
public:
    void post(std::function<void()> work);
    // Runs the work there and returns once it has run; on this object's own thread, at once.
    void run(std::function<void()> work);
    // Runs the next piece handed over, if there is one, on the calling thread.
    bool runNext() { return _queue.runNext(); }

private:
    // Posted by name, one call per piece, so the posted call holds nothing made on the posting
    // thread and other events keep their turns between two pieces.
    Q_INVOKABLE void runOne() { runNext(); }

    WorkQueue _queue;
};

// Runs work on the event loop of the application's thread (the window's), from any thread, in
// the order handed over, as ThreadWork does.
namespace EventLoop {
void post(std::function<void()> work);
// At the program's end, when the event loop no longer turns: runs the work handed over so far (and
// what it hands over in turn) at once, on the thread that started the program; the number of
// pieces run. Called elsewhere it runs nothing. What the work resumes ends instead of being left
// suspended when the program ends.
int runPendingAtExit();
} // namespace EventLoop
