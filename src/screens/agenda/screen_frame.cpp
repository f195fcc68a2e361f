/*
 * Stacks an app bar over an initially empty content column, puts that column inside an emergency
 * button wrapper and hands the parts back for the caller to fill.
 */
#include "screens/agenda/screen_frame.h"

#include "sync/socket_communication.h"
#include "ui/app_bar.h"
#include "ui/emergency_button_wrapper.h"

#include <QPointer>
#include <QVBoxLayout>

ScreenFrame buildScreenFrame(QWidget* screen, const QString& title) {
    auto* outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new AppBar(title, content);
    bar->setBackground(CustomAppBar::getConnectionBackgroundColor());
    layout->addWidget(bar);
    outer->addWidget(new EmergencyButtonWrapper(content, screen));

    // The bar is watched through a QPointer, so a refresh that arrives after its destruction does
    // nothing.
    SocketCommunication::connectedRefreshStream().listen(
        [bar = QPointer<AppBar>(bar)](bool) {
            if (bar)
                bar->setBackground(CustomAppBar::getConnectionBackgroundColor());
        },
        screen);
    return {content, layout, bar};
}
