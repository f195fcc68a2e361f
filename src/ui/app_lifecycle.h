#pragma once
#include <QObject>
#include <QString>

// The application's lifecycle as the screens observe it. On the desktop the window's activation
// drives it: active is resumed, a window in the background is inactive, a minimised one hidden.
enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

class AppLifecycle : public QObject {
    Q_OBJECT
public:
    static AppLifecycle* instance();
    AppLifecycleState state() const { return _state; }
    // Moves to a state and tells the observers (the platform mapping and tests call it).
    void setState(AppLifecycleState state);

signals:
    void stateChanged(AppLifecycleState state);

private:
    AppLifecycle();
    AppLifecycleState _state = AppLifecycleState::resumed;
};
