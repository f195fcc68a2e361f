/*
 * Puts a form screen on the page stack that belongs to the host widget and suspends the caller
 * until the screen chain ends. Installation sets the shared opener, the form-mode start hook and
 * the save-dialog callback, so screens started before it would miss the hook.
 */
#include "screens/forms/show_form_opener.h"

#include "core/debug_log.h"
#include "core/signal_wait.h"
#include "platform/share.h"
#include "screens/forms/form_suggested_order.h"
#include "screens/forms/show_form.h"
#include "ui/file_dialogs.h"
#include "ui/page_stack.h"

#include <QApplication>

QCoro::Task<> ShowFormOpener::openForm(QWidget* host, ShowFormArgs args) {
    QPointer<PageStack> stack = PageStack::of(host);
    if (!stack) {
        DebugLog::print(QStringLiteral("ShowForm: no page stack to open the form on"));
        co_return;
    }
    auto chain = std::make_shared<FormScreenChain>();
    auto* screen = new ShowForm(std::move(args));
    screen->setChain(chain);
    co_await stack->push(screen);
    // The chain may already end while the push is awaited. Since end() emits its signal only once,
    // waiting for it afterwards would never resume, so the flag is tested first.
    if (!chain->hasEnded())
        co_await nextSignal(chain.get(), &FormScreenChain::ended);
}

void ShowFormOpener::install() {
    FormScreenOpener::setInstance(std::make_unique<ShowFormOpener>());
    ShowForm::setFormModeStartHook(&FormSuggestedOrder::attachTo);
    DesktopShare::setChooseDestination([](QString suggestedName, QString text) -> QCoro::Task<QString> {
        // The title is the form's name, which the server chose: the dialog cuts it for display.
        const QString chosen = co_await FileDialogs::saveFileName(QApplication::activeWindow(), text,
                                                                  DesktopShare::startPath(suggestedName),
                                                                  QStringLiteral("PNG (*.png)"));
        co_return chosen;
    });
}
