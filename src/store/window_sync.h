#pragma once
#include <QCoro/QCoroTask>

namespace sql {
class Database;
}

// The window's commits do not wait for the disk. Its connection commits without syncing
// (synchronous=OFF in WAL: after any crash a commit is whole or absent, and a killed program
// loses nothing, its log frames being in the system's cache; NORMAL would still sync the log's
// header on the window's thread whenever a commit starts the log again), and a thread of this class syncs
// them moments later with a passive checkpoint on a connection of its own: the checkpoint syncs
// the log before it copies it back, and takes no write lock, so a long write of another connection
// does not hold it up. A power cut can lose the window's commits of those moments, never more; an
// answer to the server that rests on them waits for synced(). The window's connection never
// checkpoints itself (a checkpoint syncs): this thread copies the log back for it too.
class WindowSync {
public:
    // Sets the window's connection up; its commits are synced from now on.
    static void attach(sql::Database& db);
    // Before the window's connection closes: syncs what is left and closes the thread's own
    // connection, so that the window's is the store's last and folds its log back as it closes,
    // synced as any checkpoint.
    static void detach(sql::Database& db);
    // Completes once every commit of the window's connection made before the call is on the disk.
    static QCoro::Task<> synced();
    // For tests and benchmarks: the window's commits not yet on the disk, and the syncs made.
    static long long unsynced();
    static long long syncs();
};
