#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

// Pieces of work handed from one thread to another under a lock of this program's own: whatever
// the handing thread wrote before is visibly written for the piece, to ThreadSanitizer as well
// (the locks of Qt's event queue and thread pool are in libraries it cannot see). Whoever hands
// a piece over also tells the other thread to run one (a queued call, a pool task) with nothing
// of the piece in that call.
class WorkQueue {
public:
    void push(std::function<void()> work) {
        std::lock_guard lock(_mutex);
        _work.push_back(std::move(work));
    }
    // Runs the oldest piece on the calling thread and frees what it holds there; false when none
    // was waiting.
    bool runNext() {
        std::function<void()> work;
        {
            std::lock_guard lock(_mutex);
            if (_work.empty())
                return false;
            work = std::move(_work.front());
            _work.pop_front();
        }
        work();
        return true;
    }

private:
    std::mutex _mutex;
    std::deque<std::function<void()>> _work;
};

// Hands `work` over with `post` (to another thread's WorkQueue) and blocks until it has run there.
inline void postAndWait(const std::function<void(std::function<void()>)>& post,
                        const std::function<void()>& work) {
    std::mutex doneMutex;
    std::condition_variable ended;
    bool done = false;
    post([&] {
        work();
        std::lock_guard lock(doneMutex);
        done = true;
        ended.notify_one();
    });
    std::unique_lock lock(doneMutex);
    ended.wait(lock, [&] { return done; });
}
