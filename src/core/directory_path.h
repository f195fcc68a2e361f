#pragma once
#include <QString>

// Where the system keeps its files: the per-user application support directory.
class DirectoryPath {
public:
    // Asked of the platform at each call; raises (after printing) when it has none.
    static QString getApplicationDocumentsDirectoryPath();
};
