#include "forms/notice_batch.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <vector>

namespace {
struct Pending {
    QPointer<QObject> control;
    std::function<void()> redraw;
};

int depth = 0;
std::vector<Pending> pending;
QHash<const QObject*, size_t> asked; // where each control's redraw waits in `pending`
bool posted = false;
} // namespace

NoticeBatch::NoticeBatch() {
    ++depth;
}

NoticeBatch::~NoticeBatch() {
    if (--depth == 0)
        flush();
}

void NoticeBatch::redraw(QObject* control, std::function<void()> redraw) {
    if (depth == 0) {
        redraw();
        return;
    }
    const auto it = asked.constFind(control);
    // The same address may belong to a new control once the one that asked is gone.
    if (it != asked.cend() && pending[*it].control == control)
        return;
    asked.insert(control, pending.size());
    pending.push_back({control, std::move(redraw)});
    if (!posted && QCoreApplication::instance()) {
        posted = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                posted = false;
                flush();
            },
            Qt::QueuedConnection);
    }
}

void NoticeBatch::flush() {
    // A redraw that notifies again asks anew.
    std::vector<Pending> now;
    now.swap(pending);
    asked.clear();
    for (auto& p : now)
        if (p.control)
            p.redraw();
}
