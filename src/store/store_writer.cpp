#include "store/store_writer.h"

#include "store/database_handler.h"

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <mutex>
#include <sqlite3.h>
#include <thread>

namespace {

// One job's end as the UI thread sees it. The writer sets `error` before it posts the end; the
// rest is touched on the UI thread only.
struct Outcome {
    std::coroutine_handle<> waiting;
    std::exception_ptr error;
    bool done = false;
};

struct Item {
    QString path;
    StoreWriter::Job job; // none: only marks a place in the order
    std::shared_ptr<Outcome> outcome;
};

struct Waiter {
    std::shared_ptr<Outcome> outcome;
    bool await_ready() const noexcept { return outcome->done; }
    void await_suspend(std::coroutine_handle<> h) { outcome->waiting = h; }
    void await_resume() const {
        if (outcome->error)
            std::rethrow_exception(outcome->error);
    }
};

std::atomic<long long> committed{0};
std::atomic<long long> rowsChanged{0};
int outstanding = 0; // UI thread only

// Receives the ends of jobs on the UI thread; made there by the first hand-over.
QObject* receiver() {
    static QObject* object = new QObject;
    return object;
}

class Writer {
public:
    static Writer& instance() {
        static Writer writer;
        return writer;
    }
    ~Writer() { stop(); }

    void hand(Item item) {
        receiver();
        static const bool closedAtExit = (qAddPostRoutine(&StoreWriter::close), true);
        Q_UNUSED(closedAtExit);
        ++outstanding;
        std::lock_guard lock(_mutex);
        if (!_thread.joinable()) {
            _stopping = false;
            _thread = std::thread([this] { loop(); });
        }
        _queue.push_back(std::move(item));
        _wake.notify_one();
    }

    void stop() {
        {
            std::lock_guard lock(_mutex);
            if (!_thread.joinable())
                return;
            _stopping = true; // after the jobs already queued
            _wake.notify_one();
        }
        _thread.join();
    }

private:
    void loop() {
        std::unique_ptr<sql::Database> db;
        for (;;) {
            Item item;
            {
                std::unique_lock lock(_mutex);
                _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
                if (_queue.empty())
                    break;
                item = std::move(_queue.front());
                _queue.pop_front();
            }
            if (item.job) {
                try {
                    if (!db || db->path() != item.path) {
                        db.reset();
                        auto opened = std::make_unique<sql::Database>(item.path);
                        DatabaseHandler::applyConnectionSettings(*opened);
                        db = std::move(opened);
                    }
                    const int before = sqlite3_total_changes(db->handle());
                    db->transaction([&] { item.job(*db); });
                    ++committed;
                    rowsChanged += sqlite3_total_changes(db->handle()) - before;
                } catch (...) {
                    item.outcome->error = std::current_exception();
                }
            }
            item.job = nullptr; // what it captured goes here, not on the UI thread
            QMetaObject::invokeMethod(
                receiver(),
                [outcome = std::move(item.outcome)] {
                    --outstanding;
                    outcome->done = true;
                    if (auto h = std::exchange(outcome->waiting, {}))
                        h.resume();
                },
                Qt::QueuedConnection);
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Item> _queue;
    std::thread _thread;
    bool _stopping = false;
};

} // namespace

QCoro::Task<> StoreWriter::run(Job job) {
    if (job)
        co_await DatabaseHandler::database();
    auto outcome = std::make_shared<Outcome>();
    Writer::instance().hand({DatabaseHandler::databasePath(), std::move(job), outcome});
    Waiter waiter{outcome};
    co_await waiter;
}

QCoro::Task<> StoreWriter::drained() {
    if (outstanding == 0)
        co_return;
    co_await run(nullptr);
}

void StoreWriter::close() {
    Writer::instance().stop();
}

long long StoreWriter::commits() {
    return committed.load();
}

long long StoreWriter::rowsWritten() {
    return rowsChanged.load();
}
