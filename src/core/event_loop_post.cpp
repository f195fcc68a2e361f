#include "core/event_loop_post.h"

#include <QCoreApplication>
#include <QThread>
#include <thread>
#include <utility>

void ThreadWork::post(std::function<void()> work) {
    _queue.push(std::move(work));
    QMetaObject::invokeMethod(this, "runOne", Qt::QueuedConnection);
}

void ThreadWork::run(std::function<void()> work) {
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    postAndWait([this](std::function<void()> w) { post(std::move(w)); }, work);
}

namespace {
// The thread that started the program: statics are made on it before main().
const std::thread::id startThread = std::this_thread::get_id();

ThreadWork* windowWork() {
    static ThreadWork* made = [] {
        auto* w = new ThreadWork;
        if (auto* app = QCoreApplication::instance())
            w->moveToThread(app->thread());
        return w;
    }();
    return made;
}
} // namespace

void EventLoop::post(std::function<void()> work) {
    windowWork()->post(std::move(work));
}

int EventLoop::runPendingAtExit() {
    if (std::this_thread::get_id() != startThread)
        return 0;
    int ran = 0;
    // The calls already posted for these find nothing left.
    while (windowWork()->runNext())
        ++ran;
    return ran;
}
