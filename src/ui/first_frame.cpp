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
// whichever comes first, and only while its context lives.
class WaitList {
public:
    void add(QObject* context, std::function<void()> work) {
        const quint64 id = ++_lastId;
        _waiting.insert(id, {QPointer<QObject>(context), std::move(work)});
        QTimer::singleShot(kLongestWaitMs, context, [this, id] { run(id); });
    }

    void runAll() {
        for (const quint64 id : _waiting.keys())
            run(id);
    }

private:
    struct Waiting {
        QPointer<QObject> context;
        std::function<void()> work;
    };

    void run(quint64 id) {
        const auto it = _waiting.constFind(id);
        if (it == _waiting.cend())
            return;
        const Waiting w = *it;
        _waiting.erase(it);
        if (w.context)
            w.work();
    }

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
        _waits.runAll();
    }

    bool _armed = false;
    WaitList _waits;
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
                    _waits.runAll();
                });
                break;
            }
        }
        return false;
    }

public:
    void wait(QObject* context, std::function<void()> work) { _waits.add(context, std::move(work)); }

private:
    bool _armed = false;
    bool _painted = false;
    QList<QPointer<QWidget>> _views;
    WaitList _waits;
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
    if (watcher().drawn || !anyWindowShown()) {
        QTimer::singleShot(0, context, std::move(work));
        return;
    }
    watcher().wait(context, std::move(work));
}

void usable(QWidget* view) {
    usableWatcher().add(view);
}

void afterUsable(QObject* context, std::function<void()> work) {
    if (usableWatcher().drawn || !anyWindowShown()) {
        QTimer::singleShot(0, context, std::move(work));
        return;
    }
    usableWatcher().wait(context, std::move(work));
}

bool isUsableDrawn() {
    return usableWatcher().drawn;
}
} // namespace FirstFrame
