#pragma once
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStackedWidget>
#include <QVariant>
#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

// A page that wants a say before the user leaves it with the back action.
class BackGuard {
public:
    virtual ~BackGuard() = default;
    // True lets the page close.
    virtual QCoro::Task<bool> willPop() = 0;
};

// The one stack of screens of the main window. A pushed page can be awaited until it leaves the
// stack, whichever way it leaves (closed, replaced, reset); its result is what it was closed with.
class PageStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit PageStack(QWidget* parent = nullptr);
    ~PageStack() override;

    // Shows the page on top; completes with the page's result once it has left the stack.
    QCoro::Task<QVariant> push(QWidget* page);
    // Shows the page on top without waiting for it.
    void open(QWidget* page);
    // Replaces the top page by a new one (the old one leaves with no result).
    void replace(QWidget* page);
    // Removes every page and shows this one alone.
    void reset(QWidget* page);
    // Closes the page (and every page above it) with a result.
    void close(QWidget* page, const QVariant& result = {});
    // Closes the page (with `beforeClose` run first) after the current frame, once it is on top:
    // the pages above it (a form being filled) are never taken away with it; it closes when the
    // user comes back to it. Nothing happens when it leaves the stack otherwise.
    void closeWhenOnTop(QWidget* page, const QVariant& result, std::function<void()> beforeClose = {});
    // Closes the top page unless it is the only one; false when nothing was closed.
    bool pop(const QVariant& result = {});
    // The back action: asks the top page's BackGuard, then pops.
    QCoro::Task<bool> maybePop();

    QWidget* top() const;
    int depth() const { return int(_entries.size()); }
    bool canPop() const { return depth() > 1; }
    QList<QWidget*> pages() const;
    bool contains(const QWidget* page) const;

    // The stack that holds a widget (walking up its parents), else the main window's stack.
    static PageStack* of(const QWidget* widget);
    // The stack of the main window, once there is one.
    static PageStack* main();
    static void setMain(PageStack* stack);

signals:
    // The page on top changed (a push, a pop, a replace or a reset).
    void topChanged(QWidget* page);

private:
    struct Closing {
        bool closed = false;
        QVariant result;
        std::vector<std::coroutine_handle<>> waiters;
    };
    struct Entry {
        QPointer<QWidget> page;
        std::shared_ptr<Closing> closing;
    };
    // A plain pointer (the caller's frame keeps the record): g++ 12 destroys a temporary with a
    // destructor twice when it is written inside a co_await expression.
    struct ClosedAwaiter {
        Closing* closing;
        bool await_ready() const noexcept { return closing->closed; }
        void await_suspend(std::coroutine_handle<> h) { closing->waiters.push_back(h); }
        void await_resume() const noexcept {}
    };

    std::shared_ptr<Closing> addPage(QWidget* page);
    void removeAt(int index, const QVariant& result);
    void finish(const std::shared_ptr<Closing>& closing, const QVariant& result);
    void showTop();
    int indexOf(const QWidget* page) const;

    std::vector<Entry> _entries;
    QPointer<QWidget> _shownTop;
};
