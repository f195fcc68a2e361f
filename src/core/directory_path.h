#pragma once
#include <QString>

// Where the system keeps its files: the per-user application support directory.
class DirectoryPath {
public:
    // Asked of the platform at each call; raises (after printing) when it has none. A directory
    // that does not exist yet is created readable by its owner only (0700).
    static QString getApplicationDocumentsDirectoryPath();
    // Leaves a file (0600) or directory (0700) to its owner alone; nothing when it does not exist.
    static void makePrivate(const QString& path, bool directory);
};
