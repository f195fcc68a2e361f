#include "store/store_writer.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/event_loop_post.h"
#include "core/notices.h"
#include "store/database_handler.h"
#include "store/write_turn.h"

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <mutex>
#include <sqlite3.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

using sql::steadyNs;

const QString kNotSaved = QStringLiteral(
    "No se pudo guardar lo escrito en el formulario: el almacenamiento del equipo está lleno o "
    "bloqueado. Se volverá a intentar; libere espacio y no cierre la aplicación.");

// One waiter's end as the UI thread sees it. The writer fills `error` and `landed` before it posts
// the end; the rest is touched on the UI thread only.
struct Outcome {
    std::coroutine_handle<> waiting;
    std::exception_ptr error;
    bool landed = true;
    bool done = false;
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

// A job of one commit.
class WorkJob : public StoreWriter::Job {
public:
    WorkJob(StoreWriter::Work work, StoreWriter::Options options)
        : _work(std::move(work)), _options(options) {}
    bool writeSome(sql::Database& db, StoreWriter::Budget& budget) override {
        _work(db);
        budget.add(1, 0);
        return true;
    }
    bool keptOnFailure() const override { return _options.keptOnFailure; }
    bool dropsKeptBefore() const override { return _options.dropsKeptBefore; }

private:
    StoreWriter::Work _work;
    StoreWriter::Options _options;
};

struct Entry {
    long long number = 0; // 0: a marker of drained(), no job
    QString path;
    std::unique_ptr<StoreWriter::Job> job;
    std::vector<std::shared_ptr<Outcome>> outcomes; // its own waiter and those of the jobs it absorbed
    int failures = 0;
    Clock::time_point retryAt;
};

std::atomic<long long> committed{0};
std::atomic<long long> rowsChanged{0};
std::atomic<long long> handedOver{0};
std::atomic<int> maxRowsPerCommit{512};
std::atomic<qint64> maxBytesPerCommit{1024 * 1024};
std::atomic<int> firstPauseMs{500};
std::atomic<int> longestPauseMs{30000};
int outstanding = 0;     // waiters not yet ended; UI thread only
bool sellerTold = false; // UI thread only

std::mutex hooksMutex;
std::function<void(const StoreWriter::Commit&)> commitObserver;
StoreWriter::Work beforeEachTransaction;

// Whether trying the same writes later can succeed: the disk was full, the file locked or not
// writable for a while.
bool passing(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const sql::SqlError& e) {
        switch (e.code() & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_NOMEM:
        case SQLITE_READONLY:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
            return true;
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

// Another connection held the write lock past the wait: nothing is wrong with the storage, the
// lock ends by itself (the catalogue's replace can hold it longer than the wait).
bool locked(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const sql::SqlError& e) {
        return (e.code() & 0xff) == SQLITE_BUSY || (e.code() & 0xff) == SQLITE_LOCKED;
    } catch (...) {
        return false;
    }
}

QString textOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return currentErrorText();
    }
}

// On the UI thread: the seller hears once that what they typed is not saved, until a kept job
// lands again.
void tellSeller() {
    if (sellerTold)
        return;
    sellerTold = true;
    Notices::show(Notice{kNotSaved, NoticeKind::Error, NoticePlace::Top, 8000});
}

class Writer {
public:
    static Writer& instance() {
        static Writer writer;
        return writer;
    }
    // Ending the program by std::exit() (no application object torn down, so no post routine)
    // still writes every job handed over.
    ~Writer() {
        bool running = false;
        {
            std::lock_guard lock(_mutex);
            running = _thread.joinable();
        }
        if (running)
            stopAtExit();
    }

    // At the program's end: every job handed over is written, then those who waited for one are
    // told at once, since the event loop no longer turns: none is left suspended. What they hand
    // over in turn is written too.
    void stopAtExit() {
        for (int round = 0; round < 100; ++round) {
            stop();
            if (EventLoop::runPendingAtExit() == 0)
                return;
        }
        stop();
    }

    void hand(std::unique_ptr<Entry> entry) {
        static const bool closedAtExit = (qAddPostRoutine([] { Writer::instance().stopAtExit(); }), true);
        Q_UNUSED(closedAtExit);
        outstanding += int(entry->outcomes.size());
        std::lock_guard lock(_mutex);
        if (!entry->job && _stalled) {
            // What was handed over before waits to be tried again.
            end(*entry, nullptr, false);
            return;
        }
        if (!_thread.joinable()) {
            _stopping = false;
            _ended = false;
            _thread = std::thread([this] {
                loop();
                _ended = true;
            });
        }
        _queue.push_back(std::move(entry));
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
        WriteTurn::join(_thread, _ended); // a job may wait for the window's turn
    }

private:
    enum class Result { Landed, Kept, Failed };

    // Posts the end of an entry's waiters to the UI thread; what the job captured is freed here.
    static void end(Entry& entry, std::exception_ptr error, bool landed) {
        entry.job.reset();
        EventLoop::post([outcomes = std::move(entry.outcomes), error, landed] {
            for (const auto& outcome : outcomes) {
                --outstanding;
                outcome->error = error;
                outcome->landed = landed;
                outcome->done = true;
                if (auto h = std::exchange(outcome->waiting, {}))
                    h.resume();
            }
        });
    }

    // The jobs right behind the head that it can take over (the head is not running: this runs on
    // the writer's thread between two jobs).
    void mergeLocked() {
        Entry& head = *_queue.front();
        while (_queue.size() > 1) {
            Entry& next = *_queue[1];
            if (!next.job || !head.job->absorb(*next.job))
                return;
            for (auto& outcome : next.outcomes)
                head.outcomes.push_back(std::move(outcome));
            next.job.reset();
            _queue.erase(_queue.begin() + 1);
        }
    }

    // A job queued behind a stalled head that drops what was kept before it: those go now.
    void dropKeptLocked() {
        if (!_stalled || _queue.empty())
            return;
        std::size_t until = 0;
        while (until < _queue.size() && !(_queue[until]->job && _queue[until]->job->dropsKeptBefore()))
            ++until;
        if (until == 0 || until == _queue.size())
            return;
        const auto dropped = std::make_exception_ptr(PelmoError(
            QStringLiteral("Field states not written: the store was emptied before they could be")));
        for (std::size_t i = 0; i < until; ++i)
            end(*_queue[i], _queue[i]->job ? dropped : nullptr, false);
        _queue.erase(_queue.begin(), _queue.begin() + qsizetype(until));
        _stalled = false;
    }

    // When a connection that takes no turn (another process's) waited for the write lock during the
    // commit that started at `since`, the writer pauses until it has had its go (it looks every
    // millisecond), at most a few frames.
    static void letLockWaitersGo(qint64 since) {
        if (sql::Database::lastLockWaitNs() < since)
            return;
        const qint64 giveUp = steadyNs() + 100'000'000;
        while (steadyNs() - sql::Database::lastLockWaitNs() < 3'000'000 && steadyNs() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    Result attempt(Entry& entry, std::unique_ptr<sql::Database>& db, std::exception_ptr& error) {
        try {
            if (!db || db->path() != entry.path) {
                db.reset();
                auto opened = std::make_unique<sql::Database>(entry.path);
                opened->setAnnouncesLockWaits(false);
                DatabaseHandler::applyConnectionSettings(*opened);
                db = std::move(opened);
            }
            for (;;) {
                {
                    std::lock_guard lock(hooksMutex);
                    if (beforeEachTransaction)
                        beforeEachTransaction(*db);
                }
                const qint64 started = steadyNs();
                entry.job->beforeTransaction(*db);
                StoreWriter::Budget budget{maxRowsPerCommit.load(), maxBytesPerCommit.load()};
                const long long before = sqlite3_total_changes64(db->handle());
                // In the program's turn at the lock: a write of the window's waits for the commit
                // without blocking, rather than inside SQLite on the window's thread; the next in
                // line goes before this job's next transaction.
                WriteTurn::Hold turn = WriteTurn::take();
                const bool done = db->transaction([&] { return entry.job->writeSome(*db, budget); });
                turn.release();
                entry.job->landed();
                ++committed;
                const long long rows = sqlite3_total_changes64(db->handle()) - before;
                rowsChanged += rows;
                {
                    std::lock_guard lock(hooksMutex);
                    if (commitObserver)
                        commitObserver({entry.number, rows, budget.bytes});
                }
                letLockWaitersGo(started);
                if (done)
                    return Result::Landed;
            }
        } catch (...) {
            error = std::current_exception();
            db.reset(); // opened afresh for the next job or attempt
            if (entry.job->keptOnFailure() && !_stopping && passing(error))
                return Result::Kept;
            return Result::Failed;
        }
    }

    void loop() {
        std::unique_ptr<sql::Database> db;
        for (;;) {
            Entry* entry = nullptr;
            {
                std::unique_lock lock(_mutex);
                for (;;) {
                    dropKeptLocked();
                    if (_queue.empty()) {
                        if (_stopping)
                            break;
                        _wake.wait(lock);
                        continue;
                    }
                    Entry& head = *_queue.front();
                    if (!head.job) {
                        end(head, nullptr, true);
                        _queue.pop_front();
                        continue;
                    }
                    mergeLocked();
                    if (head.failures > 0 && !_stopping && Clock::now() < head.retryAt) {
                        _wake.wait_until(lock, head.retryAt);
                        continue;
                    }
                    entry = &head;
                    break;
                }
            }
            if (!entry)
                break;
            std::exception_ptr error;
            const Result result = attempt(*entry, db, error);
            std::lock_guard lock(_mutex);
            if (result == Result::Kept) {
                const bool lockHeld = locked(error);
                // A lock is tried again soon, as each attempt waits for it already; a full disk
                // after a growing pause.
                const int pause = lockHeld ? firstPauseMs.load()
                                           : std::min(longestPauseMs.load(),
                                                      firstPauseMs.load() << std::min(entry->failures, 16));
                ++entry->failures;
                entry->retryAt = Clock::now() + std::chrono::milliseconds(pause);
                _stalled = true;
                // Whoever waits for what was handed over before hears now that it is not written.
                for (auto it = _queue.begin() + 1; it != _queue.end();) {
                    if ((*it)->job) {
                        ++it;
                        continue;
                    }
                    end(**it, nullptr, false);
                    it = _queue.erase(it);
                }
                const QString text = textOf(error);
                EventLoop::post([text, pause, lockHeld] {
                    if (lockHeld) {
                        DebugLog::print(QStringLiteral("Field states wait for the store's lock (%1); "
                                                       "trying again in %2 ms")
                                            .arg(text)
                                            .arg(pause));
                        return;
                    }
                    DebugLog::print(QStringLiteral("Field states not written (%1); trying again in %2 ms")
                                        .arg(text)
                                        .arg(pause));
                    tellSeller();
                });
                continue;
            }
            const bool kept = entry->job->keptOnFailure();
            const bool wasStalled = std::exchange(_stalled, false);
            end(*entry, result == Result::Landed ? nullptr : error, result == Result::Landed);
            _queue.pop_front();
            if (kept && (wasStalled || result == Result::Failed))
                EventLoop::post([landed = result == Result::Landed] {
                    if (landed) {
                        if (std::exchange(sellerTold, false))
                            DebugLog::print(QStringLiteral("Field states written again"));
                    } else {
                        tellSeller();
                    }
                });
        }
        db.reset();
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::unique_ptr<Entry>> _queue;
    std::thread _thread;
    std::atomic<bool> _ended = false; // set by the thread as its last step
    std::atomic<bool> _stopping = false;
    bool _stalled = false; // the head failed and waits to be tried again
};

QCoro::Task<bool> hand(std::unique_ptr<StoreWriter::Job> job) {
    if (job)
        co_await DatabaseHandler::fileReady(); // at once when open: the order of hand-over holds
    auto entry = std::make_unique<Entry>();
    auto outcome = std::make_shared<Outcome>();
    entry->outcomes.push_back(outcome);
    if (job) {
        entry->number = ++handedOver;
        entry->path = DatabaseHandler::databasePath();
        entry->job = std::move(job);
    }
    Writer::instance().hand(std::move(entry));
    Waiter waiter{outcome};
    co_await waiter;
    co_return outcome->landed;
}

} // namespace

QCoro::Task<> StoreWriter::run(std::unique_ptr<Job> job) {
    co_await hand(std::move(job));
}

QCoro::Task<> StoreWriter::run(Work work, Options options) {
    co_await hand(std::make_unique<WorkJob>(std::move(work), options));
}

QCoro::Task<> StoreWriter::run(Work work) {
    co_await hand(std::make_unique<WorkJob>(std::move(work), Options{}));
}

QCoro::Task<bool> StoreWriter::drained() {
    if (outstanding == 0)
        co_return true;
    const bool landed = co_await hand(nullptr);
    co_return landed;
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

long long StoreWriter::jobs() {
    return handedOver.load();
}

void StoreWriter::setCommitObserver(std::function<void(const Commit&)> observer) {
    std::lock_guard lock(hooksMutex);
    commitObserver = std::move(observer);
}

void StoreWriter::setCommitLimits(int rows, qint64 bytes) {
    maxRowsPerCommit = std::max(rows, 1);
    maxBytesPerCommit = std::max<qint64>(bytes, 1);
}

int StoreWriter::commitRowLimit() {
    return maxRowsPerCommit.load();
}

qint64 StoreWriter::commitByteLimit() {
    return maxBytesPerCommit.load();
}

void StoreWriter::setRetryPauses(int firstMs, int longestMs) {
    firstPauseMs = std::max(firstMs, 1);
    longestPauseMs = std::max(longestMs, firstMs);
}

void StoreWriter::setBeforeEachTransactionForTesting(Work work) {
    std::lock_guard lock(hooksMutex);
    beforeEachTransaction = std::move(work);
}
