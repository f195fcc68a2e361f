#pragma once
#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

// Work handed to the thread an object lives on, run by that thread's event loop in the order handed
// over. Like a queued QMetaObject::invokeMethod with a function, but the work is handed over under
// a lock of this program's own: whatever the posting thread wrote before is visibly written for the
// work, to ThreadSanitizer as well (the lock of Qt's event queue is in a library it cannot see).
// The work changes nothing it captures from another thread's view: it runs and is freed there.
class ThreadWork : public QObject {
    Q_OBJECT
public:
    void post(std::function<void()> work);
    // Runs the work there and returns once it has run; on this object's own thread, at once.
    void run(std::function<void()> work);
    // Runs the next piece handed over, if there is one, on the calling thread.
    bool runNext();

private:
    // Posted by name, one call per piece, so the posted call holds nothing made on the posting
    // thread and other events keep their turns between two pieces.
    Q_INVOKABLE void runOne() { runNext(); }

    std::mutex _mutex;
    std::deque<std::function<void()>> _work;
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
