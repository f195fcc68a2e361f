#include "core/off_thread.h"

#include <QThreadPool>
#include <deque>
#include <mutex>

namespace {
std::mutex jobsMutex;
std::deque<std::function<void()>> jobs;

// One pool task per job handed over; it takes the oldest waiting job (the pool's task itself
// carries nothing made on the handing thread).
void runOneJob() {
    std::function<void()> job;
    {
        std::lock_guard lock(jobsMutex);
        if (jobs.empty())
            return;
        job = std::move(jobs.front());
        jobs.pop_front();
    }
    job();
}
} // namespace

void OffThread::detail::start(std::function<void()> job) {
    {
        std::lock_guard lock(jobsMutex);
        jobs.push_back(std::move(job));
    }
    QThreadPool::globalInstance()->start(&runOneJob);
}
