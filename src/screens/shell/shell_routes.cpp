/*
 * Makes the pages the shell opens, new and without a parent, so the caller takes them over. The
 * report is the special case: its page is a placeholder whose life is tied both ways to a separate
 * window.
 */
#include "screens/shell/shell_routes.h"

#include "records/attendance.h"
#include "screens/agenda/agenda.h"
#include "screens/agenda/in_out.h"
#include "screens/forms/independent_forms.h"
#include "screens/shell/configuration_form.h"
#include "screens/shell/pending_items_to_send.h"
#include "screens/shell/report_screen.h"
#include "ui/app_bar.h"
#include "ui/page_stack.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

QWidget* makePlaceholderPage(const QString& objectName, const QString& title, const QString& text) {
    auto* page = new QWidget;
    page->setObjectName(objectName);
    page->setProperty("screenTitle", title);
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(new AppBar(title, page));
    auto* line = new PlainLabel(text, page);
    line->setAlignment(Qt::AlignCenter);
    line->setFont(Theme::font(16));
    col->addWidget(line, 1);
    return page;
}

namespace ShellRoutes {
QWidget* configurationForm() {
    // An empty std::function counts as false, so the real form is built unless a replacement is
    // set.
    if (makeConfigurationForm)
        return makeConfigurationForm();
    return new ConfigurationForm();
}
QWidget* agenda() {
    return new Agenda();
}
QWidget* independentForms() {
    return new IndependentForms();
}
QWidget* inOut(const Attendance& attendance) {
    return new InOut(attendance);
}
// The report has a window of its own; the page left in the stack stands for it until it is closed,
// so the home screen hears of its return like any other screen's.
QWidget* reportScreen(const QString& url) {
    auto* page = makePlaceholderPage(QStringLiteral("reportPage"), QStringLiteral("Reportes"),
                                     QStringLiteral("El reporte está abierto en otra ventana."));
    page->setProperty("reportUrl", url);
    QPointer<ReportScreen> window = ReportScreen::open(url);
    QPointer<QWidget> guard(page);
    // Closing the window deletes it, and its destroyed signal takes the page off the stack, if the
    // stack still holds it.
    QObject::connect(window, &QObject::destroyed, page, [guard] {
        if (auto* stack = PageStack::of(guard); guard && stack && stack->contains(guard))
            stack->close(guard);
    });
    // The other way round: a page that goes first closes its window. Each connection has the
    // opposite side as its context and ends with it, so the two closings do not call each other in
    // a loop.
    QObject::connect(page, &QObject::destroyed, window, [window] {
        if (window)
            window->close();
    });
    return page;
}
QWidget* pendingItemsToSend() {
    return new PendingItemsToSend();
}
} // namespace ShellRoutes
