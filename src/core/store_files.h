#pragma once
#include <QString>
#include <QStringList>

// The store's files ("Pelmo.db" and its -wal, -shm and -journal) are touched only through the
// program's own SQLite connections: a descriptor of one opened and closed beside them drops every
// lock the process holds on that file, and another process then takes the log or the shared
// memory for its own. A path from outside (a picked file, a file to upload, a share target, an
// ATTACH) is judged here by the file it reaches, not by how it is written.
namespace StoreFiles {
inline const QString fileName = QStringLiteral("Pelmo.db");
inline const QStringList suffixes = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"),
                                     QStringLiteral("-journal")};

// Whether `path` reaches one of the store's files in the data folder: the same file (device and
// inode, links followed, a hard link included), or, for one that does not exist (yet), the same
// name in the same folder, whatever the path's form (relative, through links). Without a data
// folder there is no store to reach.
bool reaches(const QString& path);
// The same against the files of a store at `storePath`.
bool reaches(const QString& path, const QString& storePath);
// Whether two paths reach the same file, by the same test.
bool sameFile(const QString& a, const QString& b);
} // namespace StoreFiles
