#include "core/event_loop_post.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace event_loop_detail {

// Takes the handed-over work on the application's thread, one piece per posted call, so other
// events keep their turns between two pieces as they did between two queued calls.
class Runner : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void runOne();
};

std::mutex queueMutex;
std::deque<std::function<void()>> queue;
// The thread that started the program: statics are made on it before main().
const std::thread::id startThread = std::this_thread::get_id();

bool takeOne(std::function<void()>& work) {
    std::lock_guard lock(queueMutex);
    if (queue.empty())
        return false;
    work = std::move(queue.front());
    queue.pop_front();
    return true;
}

Runner* runner() {
    static Runner* made = [] {
        auto* r = new Runner;
        if (auto* app = QCoreApplication::instance())
            r->moveToThread(app->thread());
        return r;
    }();
    return made;
}

void Runner::runOne() {
    std::function<void()> work;
    if (takeOne(work))
        work();
}

} // namespace event_loop_detail

void EventLoop::post(std::function<void()> work) {
    using namespace event_loop_detail;
    {
        std::lock_guard lock(queueMutex);
        queue.push_back(std::move(work));
    }
    // Posted by name: the posted call holds nothing made on this thread.
    QMetaObject::invokeMethod(runner(), "runOne", Qt::QueuedConnection);
}

int EventLoop::runPendingAtExit() {
    using namespace event_loop_detail;
    if (std::this_thread::get_id() != startThread)
        return 0;
    int ran = 0;
    std::function<void()> work;
    // The calls already posted for these find the queue empty.
    while (takeOne(work)) {
        std::exchange(work, {})();
        ++ran;
    }
    return ran;
}

#include "event_loop_post.moc"
