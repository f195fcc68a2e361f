#pragma once
#include <QString>
#include <functional>

namespace catalogue {
// At a start: what a program killed during a catalogue download or its clean-up left (the old
// rows, rows staged and never swapped in, free pages past one catalogue's) goes, on the download
// worker, off the window's thread. catalogue::tidied() waits for it too.
void resumeCleanUp();

// Tests: called on the worker after a swap, before the old table (named) goes.
void setTidyHookForTesting(std::function<void(const QString& outgoing)> hook);
} // namespace catalogue
