#pragma once
#include <QString>
#include <functional>

// Plain debug lines: no levels, no files. Secrets never reach it.
namespace DebugLog {
void print(const QString& line);
// Long texts (response bodies) are written in pieces of at most 800 characters.
void printLong(const QString& text);
// Tests capture what the program prints; an empty sink restores stderr.
void setSink(std::function<void(const QString&)> sink);
} // namespace DebugLog
