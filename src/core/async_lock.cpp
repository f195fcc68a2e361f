#include "core/async_lock.h"

#include <QCoreApplication>
#include <QTimer>

void AsyncLock::unlock() {
    if (_waiters.empty()) {
        _held = false;
        return;
    }
    // Ownership passes straight to the next waiter.
    auto next = _waiters.front();
    _waiters.pop_front();
    QTimer::singleShot(0, QCoreApplication::instance(), [next] { next.resume(); });
}
