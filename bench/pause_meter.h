#pragma once
// The longest time the window's event loop went without a turn while a PauseMeter lives: a zero
// timer notes the gap between its turns.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace BenchSupport {

class PauseMeter {
public:
    PauseMeter() {
        _timer.setInterval(0);
        QObject::connect(&_timer, &QTimer::timeout,
                         [this] { _longest = std::max(_longest, _sinceTurn.restart()); });
        _sinceTurn.start();
        _timer.start();
    }
    qint64 longestMs() const { return std::max(_longest, _sinceTurn.elapsed()); }

private:
    QTimer _timer;
    QElapsedTimer _sinceTurn;
    qint64 _longest = 0;
};

} // namespace BenchSupport
