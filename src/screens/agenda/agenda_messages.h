#pragma once
#include <QColor>
#include <QString>
#include <functional>

// The message-bar lines of the agenda screens. They go to the window's message bar, where they
// queue; tests read them here as they are raised.
namespace AgendaMessages {
inline std::function<void(const QString&)> observer;
void show(const QString& text, const QColor& background = QColor(), int durationMs = 4000);
} // namespace AgendaMessages
