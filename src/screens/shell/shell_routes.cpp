#include "screens/shell/shell_routes.h"

#include "records/attendance.h"
#include "ui/app_bar.h"
#include "ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

QWidget* makeNotAvailablePage(const QString& title) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("notAvailablePage"));
    page->setProperty("screenTitle", title);
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(new AppBar(title, page));
    auto* text = new QLabel(QStringLiteral("Esta pantalla aún no está disponible."), page);
    text->setAlignment(Qt::AlignCenter);
    text->setFont(Theme::font(16));
    col->addWidget(text, 1);
    return page;
}

namespace ShellRoutes {
// The configuration screen and the initial download come with their own work.
QWidget* configurationForm() { return makeNotAvailablePage(QStringLiteral("Configuracion")); }
QWidget* agenda() { return makeNotAvailablePage(QStringLiteral("Agenda")); }
QWidget* independentForms() { return makeNotAvailablePage(QStringLiteral("Forms")); }
QWidget* inOut(const Attendance& attendance) {
    auto* page = makeNotAvailablePage(QStringLiteral("In and Out"));
    page->setProperty("attendanceLocalId", attendance.localId);
    return page;
}
QWidget* reportScreen(const QString& url) {
    auto* page = makeNotAvailablePage(QStringLiteral("Reports"));
    page->setProperty("reportUrl", url);
    return page;
}
QWidget* pendingItemsToSend() { return makeNotAvailablePage(QStringLiteral("Items por enviar")); }
} // namespace ShellRoutes
