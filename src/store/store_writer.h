#pragma once
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <functional>

// A second connection to "Pelmo.db" that writes on a thread of its own, one job after another in
// the order they were handed over, each in its own durable transaction. The UI thread hands a job
// over and waits for its commit without blocking, so a frame is never spent on the disk.
//
// Whoever reads or writes the same rows on the main connection waits for `drained()` first, so it
// sees every job handed over before.
class StoreWriter {
public:
    using Job = std::function<void(sql::Database&)>;

    // Runs the job on the writer's connection inside BEGIN IMMEDIATE ... COMMIT. Completes on the
    // calling thread once the transaction has committed; raises the job's error after rolling back.
    // The main connection is opened first, so the file and its schema exist.
    static QCoro::Task<> run(Job job);
    // Completes once every job handed over before the call has ended.
    static QCoro::Task<> drained();

    // Ends every job handed over (blocking), then closes the connection and stops the thread; the
    // next job starts them again. Runs at program exit, and before the main connection closes.
    static void close();

    // Transactions committed and rows they changed since the program started (for benchmarks).
    static long long commits();
    static long long rowsWritten();
};
