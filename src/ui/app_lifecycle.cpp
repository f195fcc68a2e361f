#include "ui/app_lifecycle.h"

#include <QGuiApplication>

QString lifecycleStateName(AppLifecycleState state) {
    switch (state) {
    case AppLifecycleState::resumed: return QStringLiteral("resumed");
    case AppLifecycleState::inactive: return QStringLiteral("inactive");
    case AppLifecycleState::hidden: return QStringLiteral("hidden");
    case AppLifecycleState::paused: return QStringLiteral("paused");
    case AppLifecycleState::detached: return QStringLiteral("detached");
    }
    return {};
}

AppLifecycle::AppLifecycle() : QObject(QCoreApplication::instance()) {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            switch (s) {
            case Qt::ApplicationActive: setState(AppLifecycleState::resumed); break;
            case Qt::ApplicationInactive: setState(AppLifecycleState::inactive); break;
            case Qt::ApplicationHidden: setState(AppLifecycleState::hidden); break;
            case Qt::ApplicationSuspended: setState(AppLifecycleState::paused); break;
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
    _state = state;
    emit stateChanged(state);
}
