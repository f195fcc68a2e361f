/*
 * Builds the window's content and connects it to the code outside it. The page stack fills the
 * central widget's layout, while the message bar and the overlay notices attach to the same widget
 * outside that layout. The window registers itself, its stack and a notice sink globally, and its
 * back shortcuts ask the stack to pop.
 */
#include "ui/main_window.h"

#include "core/guarded.h"
#include "core/notices.h"
#include "ui/message_bar.h"
#include "ui/overlay_notices.h"
#include "ui/page_stack.h"

#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

namespace {
QPointer<MainWindow>& current() {
    static QPointer<MainWindow> s;
    return s;
}
} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(title);
    resize(1024, 720);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    _pages = new PageStack(central);
    layout->addWidget(_pages);
    setCentralWidget(central);
    _messageBar = new MessageBar(central);
    _notices = new OverlayNotices(central);
    PageStack::setMain(_pages);
    current() = this;
    Notices::setSink([](const Notice& n) { OverlayNotices::showGlobal(OverlayNotices::fromNotice(n)); });

    // The back action of a pushed page.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Back)}) {
        auto* back = new QShortcut(key, this);
        connect(back, &QShortcut::activated, this, [this] {
            // The pointer is a parameter, so it is copied into the coroutine's frame and is still
            // valid there after the lambda expression is gone.
            Guarded::start(
                [](QPointer<PageStack> pages) -> QCoro::Task<> {
                    if (pages)
                        co_await pages->maybePop();
                }(_pages),
                QStringLiteral("back"));
        });
    }
}

MainWindow::~MainWindow() {
    // Only the registered window clears the globals, so destroying an earlier window leaves a
    // later one's sink in place.
    if (current() == this) {
        current() = nullptr;
        Notices::setSink({});
    }
}

MainWindow* MainWindow::instance() {
    return current();
}
