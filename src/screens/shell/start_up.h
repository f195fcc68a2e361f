#pragma once
#include "core/instance_lock.h"
#include "platform/foreground_task.h"
#include "ui/main_window.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QMessageBox;

// The program's start: the data directory's lock, then settings, background task configuration,
// database and periodic synchronisation, then the root view with the login screen.
namespace StartUp {
// The location interval of a stored frequency: negative counts seconds, positive minutes, 0 off.
qint64 locationIntervalMs(qint64 frequency);
// "Servicio de localizacion activo cada " + the Spanish duration of the interval + "."
QString channelDescription(qint64 intervalMs);
ForegroundTaskOptions backgroundTaskOptions(qint64 intervalMs);

inline const QString alreadyRunningText =
    QStringLiteral("Pelmo ya se está ejecutando en este equipo. Usa la ventana que está abierta.");
// Takes the data directory's lock: whether it was taken, or why not.
InstanceLock::Claim claimDataDirectory();
// What the seller is told when the start stops at the lock (`folder` is the data directory).
QString refusalText(InstanceLock::Claim claim, const QString& folder);
// Whether a dialog can be seen: a screen on a platform that shows windows (not offscreen).
bool hasScreenForDialogs();
// How long a refusal dialog waits for the seller before the program ends by itself: a virtual
// screen (xvfb-run) shows it to nobody.
inline constexpr int refusalDialogMs = 10000;
// The refusal of a start, printed on stderr. With a dialog, closing it (or its time running out)
// ends the program with status 1; without one the program ends with status 1 as soon as its event
// loop runs (null).
QMessageBox* refuseStart(InstanceLock::Claim claim, bool withDialog = hasScreenForDialogs());
// The same for any text; the dialog over `parent` when given.
QMessageBox* refuseWith(const QString& text, bool withDialog, QWidget* parent = nullptr);
// What the seller is told of a store that cannot be opened or written (`code` SQLite's, `folder`
// the data directory): what to do about it.
QString storeRefusalText(int code, const QString& error, const QString& folder);

// Everything before the login screen; never raises (each step reports its own failure). The text
// of a refusal when the store cannot be opened or written: the start goes no further.
QCoro::Task<std::optional<QString>> prepare();
// The whole start-up (a second instance only shows the refusal); the root view it shows lives until its
// window is closed.
QCoro::Task<> run();
} // namespace StartUp

// The root view: the one window, whose first screen is the login screen. Once it begins it asks
// for the location permissions and starts the background location task.
class MyApp : public MainWindow {
    Q_OBJECT
public:
    // Made once the store is open: the login screen and the permissions. The start-up begins the
    // background task once the first usable screen has drawn.
    explicit MyApp(QWidget* parent = nullptr);

    static QCoro::Task<> requestPermissions();
    static QCoro::Task<> startForegroundTask();
};
