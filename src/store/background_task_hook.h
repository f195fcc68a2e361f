#pragma once
#include <QtGlobal>
#include <functional>

// The background location task lives above the store; the application connects it here at
// start-up so that saving the owner preferences can restart or stop it.
namespace BackgroundTaskHook {
using Restart = std::function<void(qint64 intervalMs)>;
using Stop = std::function<void()>;

void connect(Restart restart, Stop stop);
// Do nothing while nothing is connected.
void restart(qint64 intervalMs);
void stop();
} // namespace BackgroundTaskHook
