/*
 * Keeps an ordered stack of pages whose last entry is the one shown, and lets a caller await the
 * closing of a page it pushed. Each entry shares a Closing record with the push that made it;
 * removing the entry stores the result there and schedules the waiters. Operations change the
 * entries first and call showTop last, so topChanged reports the final top rather than the steps
 * between.
 */
#include "ui/page_stack.h"

#include "core/guarded.h"

#include <QCoreApplication>
#include <QTimer>

namespace {
QPointer<PageStack>& mainStack() {
    static QPointer<PageStack> s;
    return s;
}
} // namespace

PageStack::PageStack(QWidget* parent) : QStackedWidget(parent) {}

PageStack::~PageStack() {
    // Waiters of pages still open learn that their page is gone.
    auto entries = std::move(_entries);
    _entries.clear();
    for (auto& e : entries) {
        if (e.page)
            disconnect(e.page, &QObject::destroyed, this, nullptr);
        finish(e.closing, {});
    }
    if (mainStack() == this)
        mainStack() = nullptr;
}

PageStack* PageStack::main() {
    return mainStack();
}
void PageStack::setMain(PageStack* stack) {
    mainStack() = stack;
}

// Takes the nearest stack among the widget and its parents. Outside any stack, or for a null
// widget, it falls back to the main one, which may be null.
PageStack* PageStack::of(const QWidget* widget) {
    for (const QObject* o = widget; o; o = o->parent()) {
        if (auto* stack = qobject_cast<PageStack*>(const_cast<QObject*>(o)))
            return stack;
    }
    return main();
}

int PageStack::indexOf(const QWidget* page) const {
    for (int i = 0; i < int(_entries.size()); ++i)
        if (_entries[i].page == page)
            return i;
    return -1;
}

bool PageStack::contains(const QWidget* page) const {
    return page && indexOf(page) >= 0;
}

QWidget* PageStack::top() const {
    return _entries.empty() ? nullptr : _entries.back().page.data();
}

QList<QWidget*> PageStack::pages() const {
    QList<QWidget*> out;
    for (const auto& e : _entries)
        out << e.page.data();
    return out;
}

std::shared_ptr<PageStack::Closing> PageStack::addPage(QWidget* page) {
    auto closing = std::make_shared<Closing>();
    _entries.push_back({page, closing});
    addWidget(page);
    // A page deleted from outside leaves the stack like a closed one.
    connect(page, &QObject::destroyed, this, [this, page] {
        const int i = indexOf(page);
        if (i >= 0) {
            auto c = _entries[i].closing;
            _entries.erase(_entries.begin() + i);
            finish(c, {});
            showTop();
        }
    });
    return closing;
}

// The first result stands; a second call changes nothing.
void PageStack::finish(const std::shared_ptr<Closing>& closing, const QVariant& result) {
    if (closing->closed)
        return;
    closing->closed = true;
    closing->result = result;
    auto waiters = std::move(closing->waiters);
    closing->waiters.clear();
    // Resumed from the event loop: the code after a push never runs inside a removal.
    for (auto h : waiters)
        QTimer::singleShot(0, QCoreApplication::instance(), [h] { h.resume(); });
}

// Leaves the display alone: the caller must call showTop once its removals are done. Deletion is
// deferred, since a page may be closing itself from its own code.
void PageStack::removeAt(int index, const QVariant& result) {
    Entry e = _entries[index];
    _entries.erase(_entries.begin() + index);
    if (e.page) {
        disconnect(e.page, &QObject::destroyed, this, nullptr);
        removeWidget(e.page);
        e.page->hide();
        e.page->deleteLater();
    }
    finish(e.closing, result);
}

void PageStack::showTop() {
    QWidget* t = top();
    if (t)
        setCurrentWidget(t);
    // Emits only on a real change, so closing a page below the top stays silent.
    if (_shownTop != t) {
        _shownTop = t;
        emit topChanged(t);
    }
}

QCoro::Task<QVariant> PageStack::push(QWidget* page) {
    auto closing = addPage(page);
    showTop();
    // The awaiter holds a bare pointer; the local shared pointer keeps the record alive after the
    // entry is gone.
    co_await ClosedAwaiter{closing.get()};
    co_return closing->result;
}

void PageStack::open(QWidget* page) {
    addPage(page);
    showTop();
}

void PageStack::replace(QWidget* page) {
    const int old = int(_entries.size()) - 1;
    // The new page goes on top before the old one leaves, so the old index stays valid and the
    // stack does not become empty in between.
    addPage(page);
    if (old >= 0)
        removeAt(old, {});
    showTop();
}

void PageStack::reset(QWidget* page) {
    addPage(page);
    // Removes the entry just below the new page until that page is alone: with A, B, C and the new
    // D, first C, then B, then A.
    while (_entries.size() > 1)
        removeAt(int(_entries.size()) - 2, {});
    showTop();
}

// Pages above the given one go first, with empty results: closing B in A, B, C, D removes D, then
// C, and then B with the result.
void PageStack::close(QWidget* page, const QVariant& result) {
    const int i = indexOf(page);
    if (i < 0)
        return;
    while (int(_entries.size()) > i + 1)
        removeAt(int(_entries.size()) - 1, {});
    removeAt(i, result);
    showTop();
}

// Tries once from the event loop and again after each change of top, until the page is on top or
// has left the stack. The connection is held in a shared pointer because the attempt must be able
// to disconnect it, yet is created before it.
void PageStack::closeWhenOnTop(QWidget* page, const QVariant& result, std::function<void()> beforeClose) {
    if (!contains(page))
        return;
    QPointer<PageStack> self(this);
    QPointer<QWidget> target(page);
    auto watch = std::make_shared<QMetaObject::Connection>();
    auto attempt = [self, target, result, beforeClose, watch] {
        if (!self || !target || !self->contains(target)) {
            QObject::disconnect(*watch);
            return;
        }
        if (self->top() != target)
            return;
        QObject::disconnect(*watch);
        if (beforeClose)
            beforeClose();
        // Checked again because beforeClose may itself have closed the page or destroyed the
        // stack.
        if (self && target && self->contains(target))
            self->close(target, result);
    };
    *watch = connect(this, &PageStack::topChanged, page,
                     [page, attempt](QWidget*) { QTimer::singleShot(0, page, attempt); });
    QTimer::singleShot(0, page, attempt);
}

// Closes without asking the page's BackGuard, unlike maybePop.
bool PageStack::pop(const QVariant& result) {
    if (!canPop())
        return false;
    close(top(), result);
    return true;
}

QCoro::Task<bool> PageStack::maybePop() {
    QPointer<PageStack> self(this);
    QPointer<QWidget> page = top();
    if (!canPop() || !page)
        co_return false;
    if (auto* guard = dynamic_cast<BackGuard*>(page.data())) {
        const bool allowed = co_await guard->willPop();
        // The stack or the page may have been destroyed while the guard was deciding, so neither
        // is used before this check.
        if (!allowed || !self || !page)
            co_return false;
    }
    // Another page may have been pushed during the wait; closing this one would then take that
    // page with it.
    if (self->top() != page)
        co_return false;
    self->close(page);
    co_return true;
}
