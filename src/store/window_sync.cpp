#include "store/window_sync.h"

#include "core/event_loop_post.h"
#include "store/database_handler.h"
#include "store/sqlite_db.h"
#include "store/wal_checkpoint.h"
#include "store/write_turn.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

// How long a sync waits for more commits to join it, and the longest pause between two tries of
// one that could not copy everything (a reader on an older snapshot, another checkpoint running).
constexpr auto gatherFor = std::chrono::milliseconds(5);
constexpr auto longestRetry = std::chrono::milliseconds(100);
// Tries at the program's end before the thread gives up (the store gone, a reader that stays).
constexpr int triesAtEnd = 50;
// Checkpoints in a row that could not copy everything before the log is synced by a commit instead
// (a reader that keeps an old snapshot holds every checkpoint back, and one that copies nothing
// syncs nothing).
constexpr int checkpointTries = 3;

struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
    std::atomic<bool> ended{false};
    std::atomic<bool> stopping{false};
    QString path;
    long long generation = 0; // a new window connection: the thread opens the store anew
    std::atomic<long long> committed{0};
    std::atomic<int> logFrames{0}; // the log's frames after the last commit
    long long synced = 0;
    std::atomic<long long> syncs{0};
};

State& state() {
    static State* s = new State; // outlives the statics: the end may still sync
    return *s;
}

// Window's thread only: who waits for which commit.
std::vector<std::pair<long long, std::coroutine_handle<>>>& waiters() {
    static std::vector<std::pair<long long, std::coroutine_handle<>>> w;
    return w;
}

long long syncedNow() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.synced;
}

// On the window's thread: the waiters whose commits are on the disk go on.
void resumeSynced() {
    const long long done = syncedNow();
    std::vector<std::coroutine_handle<>> ready;
    auto& all = waiters();
    for (auto it = all.begin(); it != all.end();) {
        if (it->first <= done) {
            ready.push_back(it->second);
            it = all.erase(it);
        } else {
            ++it;
        }
    }
    for (auto h : ready)
        h.resume();
}

int onCommit(void*, sqlite3*, const char*, int frames) {
    State& s = state();
    s.logFrames = frames;
    ++s.committed;
    s.wake.notify_one();
    return SQLITE_OK;
}

void loop() {
    State& s = state();
    std::unique_ptr<sql::Database> db;
    long long openedGeneration = -1;
    auto retry = gatherFor;
    int failedAtEnd = 0;
    int failed = 0; // checkpoints in a row that could not copy everything
    for (;;) {
        QString path;
        long long generation = 0;
        {
            std::unique_lock lock(s.mutex);
            s.wake.wait(lock, [&] { return s.stopping || s.committed.load() > s.synced; });
            if (s.committed.load() <= s.synced)
                return; // stopping, and everything is on the disk
            path = s.path;
            generation = s.generation;
        }
        if (!s.stopping)
            std::this_thread::sleep_for(gatherFor);
        const long long upTo = s.committed.load();
        bool done = false;
        try {
            if (!db || openedGeneration != generation) {
                db.reset();
                db = std::make_unique<sql::Database>(path);
                db->setAnnouncesLockWaits(false);
                DatabaseHandler::applyConnectionSettings(*db);
                openedGeneration = generation;
            }
            // A checkpoint that copies every page synced the log first, the window's frames with it.
            done = WalCheckpoint::runNow(db->handle());
            if (!done && ++failed >= checkpointTries) {
                // A synced commit of nothing new (page 1 with the number it holds) syncs the log
                // as a whole, the window's frames with it; it takes a turn like any writer.
                WriteTurn::Hold turn = WriteTurn::take();
                db->transaction([&] { db->setUserVersion(db->userVersion()); });
                done = true;
            }
            // Past the size at which SQLite would copy the log back, once more in a write turn: no
            // commit comes while it copies, so the next write starts the log again from its
            // beginning (a seller who saves faster than it copies would otherwise grow it).
            if (done && s.logFrames.load() >= WalCheckpoint::pagesBeforeCheckpoint) {
                WriteTurn::Hold turn = WriteTurn::take();
                WalCheckpoint::runNow(db->handle());
            }
        } catch (...) {
            db.reset();
        }
        if (!done) {
            std::unique_lock lock(s.mutex);
            if (s.stopping && ++failedAtEnd >= triesAtEnd)
                return;
            s.wake.wait_for(lock, retry);
            retry = std::min<std::chrono::milliseconds>(retry * 2, longestRetry);
            continue;
        }
        retry = gatherFor;
        failed = 0;
        ++s.syncs;
        {
            std::lock_guard lock(s.mutex);
            s.synced = std::max(s.synced, upTo);
        }
        EventLoop::post(&resumeSynced);
    }
}

void stop() {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (!s.thread.joinable())
            return;
        s.stopping = true;
    }
    s.wake.notify_one();
    WriteTurn::join(s.thread, s.ended);
    s.thread = std::thread();
}

} // namespace

void WindowSync::attach(sql::Database& db) {
    State& s = state();
    // Its commits write the log and return; the sync comes from the thread. OFF rather than
    // NORMAL: this connection never checkpoints (the thread does, synced) until detach(), so the
    // only sync OFF leaves out is that of the log's header when a commit starts the log again
    // after a checkpoint copied it whole. Lost at a power cut, that header takes only the commits
    // after it with it: the store itself was synced by that checkpoint.
    db.exec(QStringLiteral("PRAGMA synchronous=OFF"));
    // Replaces SQLite's automatic checkpoint on this connection (a checkpoint syncs).
    sqlite3_wal_hook(db.handle(), &onCommit, nullptr);
    std::lock_guard lock(s.mutex);
    s.path = db.path();
    ++s.generation;
    if (!s.thread.joinable()) {
        s.stopping = false;
        s.ended = false;
        s.thread = std::thread([] {
            loop();
            state().ended = true;
        });
        static const bool stopsAtExit = (qAddPostRoutine(&stop), true);
        Q_UNUSED(stopsAtExit);
    }
}

void WindowSync::detach(sql::Database& db) {
    stop();
    // Its checkpoint as it closes syncs the store before the log goes.
    try {
        db.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    } catch (...) {
    }
}

QCoro::Task<> WindowSync::synced() {
    const long long target = state().committed.load();
    struct Awaiter {
        long long target;
        bool await_ready() const { return syncedNow() >= target; }
        void await_suspend(std::coroutine_handle<> h) {
            waiters().emplace_back(target, h);
            // The sync may have landed between the look and now.
            EventLoop::post(&resumeSynced);
        }
        void await_resume() const noexcept {}
    };
    Awaiter until{target}; // named: g++ 12 destroys a temporary in co_await twice
    co_await until;
}

long long WindowSync::unsynced() {
    return state().committed.load() - syncedNow();
}

long long WindowSync::syncs() {
    return state().syncs.load();
}
