#pragma once
#include <QString>

// Files that may be read to be sent to the server: a path held in a field is only read when it
// names a regular file that a picker returned in this run, or one under the program's own data
// directory. Anything else (a path restored from a tampered state, a device file) is refused.
namespace PickedFiles {
// The pickers call this with every path they hand to a field.
void remember(const QString& path);
bool mayRead(const QString& path);
// Forgets the picked paths (tests).
void clear();
} // namespace PickedFiles
