#include "core/off_thread.h"
#include "core/work_queue.h"

#include <QThreadPool>

namespace {
WorkQueue jobs;

// One pool task per job handed over; it takes the oldest waiting job (the pool's task itself
// carries nothing made on the handing thread).
void runOneJob() {
    jobs.runNext();
}
} // namespace

void OffThread::detail::start(std::function<void()> job) {
    jobs.push(std::move(job));
    QThreadPool::globalInstance()->start(&runOneJob);
}
