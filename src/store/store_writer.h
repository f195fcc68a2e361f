#pragma once
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

// A second connection to "Pelmo.db" that writes on a thread of its own, one job after another in
// the order they were handed over. The UI thread hands a job over and waits for it without
// blocking, so a frame is never spent on the disk.
//
// A large job is written in several short commits (see setCommitLimits), each durable, and between
// two of them a connection that waits for the write lock goes first: a write on the main
// connection never waits behind a whole large job.
//
// A job that fails because the disk is full or the file stays locked may be kept: it stays at the
// head of the order and is tried again after a growing pause, the seller is told once, and the
// jobs behind it wait. A lock that another connection holds for long (the catalogue's replace) is
// waited for without telling the seller: it ends by itself, and nothing is wrong with the storage.
// The jobs behind a kept one wait (a later job of field states is merged into it, its states replacing older
// ones of the same fields).
//
// Whatever reads the same rows on the main connection waits for `drained()` first; whatever
// changes them (deletes of field states, the sign-out wipe) is itself a job, so that "after" means
// after.
class StoreWriter {
public:
    // What one commit may hold before the job goes on in the next one.
    struct Budget {
        int maxRows = 0;
        qint64 maxBytes = 0;
        int rows = 0;
        qint64 bytes = 0;
        bool spent() const { return rows >= maxRows || bytes >= maxBytes; }
        void add(int r, qint64 b) {
            rows += r;
            bytes += b;
        }
    };

    class Job {
    public:
        virtual ~Job() = default;
        // Reads what the next part needs before its transaction begins: a read does not hold the
        // write lock, so a write on the main connection does not wait for it. Called again before
        // a part that failed is written again.
        virtual void beforeTransaction(sql::Database& db) { Q_UNUSED(db); }
        // Writes the next part inside the open transaction, counting it in the budget and stopping
        // once the budget is spent (after at least one step); true when nothing is left after it.
        virtual bool writeSome(sql::Database& db, Budget& budget) = 0;
        // The part written by the last writeSome has committed. Until then a failed part is
        // written again from its start.
        virtual void landed() {}
        // Takes over a later job queued right behind this one, so both are written as one; false:
        // the later job stays in the order on its own. Never called while this job runs.
        virtual bool absorb(Job& later) {
            Q_UNUSED(later);
            return false;
        }
        // A full disk or a lock held too long keeps the job queued, to be tried again; otherwise
        // its error goes to whoever waits for it.
        virtual bool keptOnFailure() const { return false; }
        // Jobs kept after a failure and queued before this one are dropped when it comes (what the
        // sign-out wipe would remove anyway); their waiters get an error.
        virtual bool dropsKeptBefore() const { return false; }
    };

    struct Options {
        bool keptOnFailure = false;
        bool dropsKeptBefore = false;
    };
    using Work = std::function<void(sql::Database&)>;

    // Runs the job on the writer's connection, in order; completes on the calling thread once its
    // last commit has landed, or raises its error (the failed commit rolled back). A kept job that
    // fails completes only once a later attempt lands. The main connection is opened first, so the
    // file and its schema exist.
    static QCoro::Task<> run(std::unique_ptr<Job> job);
    // A job of one commit.
    static QCoro::Task<> run(Work work, Options options);
    static QCoro::Task<> run(Work work);
    // Completes once every job handed over before the call has landed (true), or when one of
    // them failed and waits to be tried again (false): what it holds is not in the file yet.
    static QCoro::Task<bool> drained();

    // Ends every job handed over (blocking; a failing one is tried once more, then dropped), then
    // closes the connection and stops the thread; the next job starts them again. Runs at program
    // exit, and before the main connection closes.
    static void close();

    // Transactions committed, rows they changed and jobs handed over since the program started.
    static long long commits();
    static long long rowsWritten();
    static long long jobs();

    // One commit as it landed (for tests and benchmarks): the job it belongs to (numbered in the
    // order of hand-over), the rows it changed and the bytes its job counted.
    struct Commit {
        long long job = 0;
        long long rows = 0;
        qint64 bytes = 0;
    };
    // Called on the writer's thread after every commit; empty: none.
    static void setCommitObserver(std::function<void(const Commit&)> observer);
    // The most one commit holds (a single step larger than that is written alone).
    static void setCommitLimits(int rows, qint64 bytes);
    static int commitRowLimit();
    static qint64 commitByteLimit();
    // The pause before the first new attempt at a kept job; it doubles up to `longest`.
    static void setRetryPauses(int firstMs, int longestMs);
    // Run on the writer's connection before every transaction (tests set a page limit with it).
    static void setBeforeEachTransactionForTesting(Work work);
};
