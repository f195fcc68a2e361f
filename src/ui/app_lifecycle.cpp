/*
 * Translates Qt's application state changes into the screens' lifecycle states and announces each
 * real change through one shared object.
 */
#include "ui/app_lifecycle.h"

#include <QGuiApplication>

// The first call of instance() must come after the QGuiApplication exists; otherwise nothing is
// connected and only direct calls of setState move the state.
AppLifecycle::AppLifecycle() : QObject(QCoreApplication::instance()) {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            switch (s) {
            case Qt::ApplicationActive:
                setState(AppLifecycleState::resumed);
                break;
            case Qt::ApplicationInactive:
                setState(AppLifecycleState::inactive);
                break;
            case Qt::ApplicationHidden:
                setState(AppLifecycleState::hidden);
                break;
            case Qt::ApplicationSuspended:
                setState(AppLifecycleState::paused);
                break;
            }
        });
    }
}

AppLifecycle* AppLifecycle::instance() {
    static AppLifecycle* s = new AppLifecycle();
    return s;
}

void AppLifecycle::setState(AppLifecycleState state) {
    if (state == _state)
        return;
    // Stored before the signal, so a slot reading state() already gets the new value.
    _state = state;
    emit stateChanged(state);
}
