#include "ui/first_frame.h"

#include "core/debug_log.h"

#include <QApplication>
#include <QEvent>
#include <QMap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {
// A window that is never exposed (minimised at start, no compositor) must not hold the work back.
constexpr int kLongestWaitMs = 1500;

// Work waiting for a frame, each piece run once: when the frame is out or after kLongestWaitMs,
// whichever comes first, and only while its context lives. The pieces run in the order they were
// added, each in a turn of the event loop of its own: the loop (and the paints it owes) gets a turn
// between two of them, instead of all of them landing in one long turn after the frame. A piece
// added once they may run waits behind those still waiting.
class WaitList {
public:
    explicit WaitList(QObject* owner) : _owner(owner) {}

    void add(QObject* context, std::function<void()> work) {
        const quint64 id = ++_lastId;
        _waiting.insert(id, {QPointer<QObject>(context), std::move(work), _released});
        if (_released)
            scheduleNext();
        else
            QTimer::singleShot(kLongestWaitMs, context, [this, id] { makeReady(id); });
    }

    // A piece that waits for nothing but its turn.
    void addReady(QObject* context, std::function<void()> work) {
        _waiting.insert(++_lastId, {QPointer<QObject>(context), std::move(work), true});
        scheduleNext();
    }

    void release() {
        _released = true;
        for (Waiting& w : _waiting)
            w.ready = true;
        scheduleNext();
    }

private:
    struct Waiting {
        QPointer<QObject> context;
        std::function<void()> work;
        bool ready = false;
    };

    void makeReady(quint64 id) {
        const auto it = _waiting.find(id);
        if (it == _waiting.end())
            return;
        it->ready = true;
        scheduleNext();
    }

    bool anyReady() const {
        for (const Waiting& w : _waiting)
            if (w.ready)
                return true;
        return false;
    }

    void scheduleNext() {
        if (_scheduled || !anyReady())
            return;
        _scheduled = true;
        QMetaObject::invokeMethod(
            _owner,
            [this] {
                _scheduled = false;
                runFirstReady();
                scheduleNext();
            },
            Qt::QueuedConnection);
    }

    void runFirstReady() {
        for (auto it = _waiting.begin(); it != _waiting.end();) {
            // A piece whose context went is dropped and takes no turn.
            if (!it->context) {
                it = _waiting.erase(it);
                continue;
            }
            if (!it->ready) {
                ++it;
                continue;
            }
            const Waiting w = *it;
            _waiting.erase(it);
            w.work();
            return;
        }
    }

    QObject* _owner;
    bool _released = false;
    bool _scheduled = false;
    quint64 _lastId = 0;
    QMap<quint64, Waiting> _waiting;
};

class Watcher : public QObject {
public:
    bool drawn = false;

    void arm() {
        if (drawn || _armed)
            return;
        _armed = true;
        qApp->installEventFilter(this);
    }

    void wait(QObject* context, std::function<void()> work) {
        _waits.add(context, std::move(work));
        arm();
    }
    void runSoon(QObject* context, std::function<void()> work) { _waits.addReady(context, std::move(work)); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The first widget painted: a window covered by opaque children never paints itself.
        if (!drawn && event->type() == QEvent::Paint && watched->isWidgetType()) {
            drawn = true;
            // Once this paint has reached the screen.
            QTimer::singleShot(0, this, [this] { frameDone(); });
        }
        return false;
    }

private:
    void frameDone() {
        qApp->removeEventFilter(this);
        DebugLog::print(QStringLiteral("First frame drawn"));
        _waits.release();
    }

    bool _armed = false;
    WaitList _waits{this};
};

Watcher& watcher() {
    static auto* w = new Watcher; // lives as long as the program
    return *w;
}

// Watches the screens offered as usable until one of them, or a widget on it, paints.
class UsableWatcher : public QObject {
public:
    bool drawn = false;

    void add(QWidget* view) {
        if (_painted)
            return;
        _views.removeAll(QPointer<QWidget>());
        if (!_views.contains(view))
            _views.append(view);
        if (!_armed) {
            _armed = true;
            qApp->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (_painted || event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        for (const QPointer<QWidget>& view : std::as_const(_views)) {
            if (view && view->isVisible() && (view == widget || view->isAncestorOf(widget))) {
                _painted = true;
                _views.clear();
                // Once this paint has reached the screen.
                QTimer::singleShot(0, this, [this] {
                    qApp->removeEventFilter(this);
                    drawn = true;
                    DebugLog::print(QStringLiteral("Usable screen drawn"));
                    _waits.release();
                });
                break;
            }
        }
        return false;
    }

public:
    void wait(QObject* context, std::function<void()> work) { _waits.add(context, std::move(work)); }
    void runSoon(QObject* context, std::function<void()> work) { _waits.addReady(context, std::move(work)); }

private:
    bool _armed = false;
    bool _painted = false;
    QList<QPointer<QWidget>> _views;
    WaitList _waits{this};
};

UsableWatcher& usableWatcher() {
    static auto* w = new UsableWatcher; // lives as long as the program
    return *w;
}

bool anyWindowShown() {
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            return true;
    return false;
}
} // namespace

namespace FirstFrame {
void watch() {
    watcher().arm();
}

bool isDrawn() {
    return watcher().drawn;
}

void after(QObject* context, std::function<void()> work) {
    if (!watcher().drawn && !anyWindowShown())
        watcher().runSoon(context, std::move(work));
    else
        watcher().wait(context, std::move(work));
}

void usable(QWidget* view) {
    usableWatcher().add(view);
}

void afterUsable(QObject* context, std::function<void()> work) {
    if (!usableWatcher().drawn && !anyWindowShown())
        usableWatcher().runSoon(context, std::move(work));
    else
        usableWatcher().wait(context, std::move(work));
}

bool isUsableDrawn() {
    return usableWatcher().drawn;
}
} // namespace FirstFrame
