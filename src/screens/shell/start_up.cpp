#include "screens/shell/start_up.h"

#include "records/catalogue_clean_up.h"

#include "core/date_helper.h"
#include "core/debug_log.h"
#include "core/environments.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "core/instance_lock.h"
#include "core/text_clip.h"
#include "platform/app_settings_page.h"
#include "platform/device_permissions.h"
#include "screens/shell/location_task.h"
#include "screens/shell/login_page.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/sqlite_db.h"
#include "store/user.h"
#include "sync/sync_manager.h"
#include "ui/first_frame.h"
#include "ui/overlay_notices.h"
#include "ui/page_stack.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <sqlite3.h>

namespace StartUp {
qint64 locationIntervalMs(qint64 frequency) {
    if (frequency < 0)
        return -frequency * 1000;
    return frequency * 60000;
}

QString channelDescription(qint64 intervalMs) {
    return QStringLiteral("Servicio de localizacion activo cada ") +
           DateHelper::convertMillisToDuration(intervalMs) + QStringLiteral(".");
}

ForegroundTaskOptions backgroundTaskOptions(qint64 intervalMs) {
    ForegroundTaskOptions o;
    o.channelId = QStringLiteral("my_pelmo_service_channel");
    o.channelName = QStringLiteral("Pelmo");
    o.channelDescription = channelDescription(intervalMs);
    o.interval = intervalMs;
    return o;
}

QString storeRefusalText(int code, const QString& error, const QString& folder) {
    if ((code & 0xff) == SQLITE_FULL)
        return QStringLiteral("Pelmo no puede usar su base de datos: el disco de su carpeta de datos (%1) "
                              "está lleno. Libera espacio y vuelve a abrirlo.")
            .arg(folder);
    if ((code & 0xff) == SQLITE_READONLY)
        return QStringLiteral("Pelmo no puede escribir en su base de datos (%1/Pelmo.db): el archivo o su "
                              "carpeta son de solo lectura. Devuélvele el permiso de escritura a tu usuario "
                              "y vuelve a abrirlo.")
            .arg(folder);
    return QStringLiteral("Pelmo no puede abrir su base de datos en %1 (%2). Revisa que el disco tenga "
                          "espacio libre y que la carpeta y su archivo Pelmo.db sean tuyos y se puedan "
                          "escribir; luego vuelve a abrirlo.")
        .arg(folder, error);
}

QCoro::Task<std::optional<QString>> prepare() {
    // A store that cannot be opened or written cannot keep a session: said at once, and nothing
    // that would write to it starts.
    int code = SQLITE_OK;
    QString error;
    try {
        co_await DatabaseHandler::database();
    } catch (const sql::SqlError& e) {
        code = e.code();
        error = e.message();
    } catch (...) {
        code = SQLITE_CANTOPEN;
        error = currentErrorText();
    }
    if (code != SQLITE_OK) {
        DebugLog::print(QStringLiteral("Database initialization error: ") + error);
        QString folder;
        try {
            folder = QFileInfo(DatabaseHandler::databasePath()).absolutePath();
        } catch (...) {
        }
        co_return storeRefusalText(code, error, folder);
    }

    // Before anything talks to a server: the services and the push link go to the addresses of
    // the stored environment in this build's table.
    try {
        auto* preferences = co_await DatabasePreferences::getInstance();
        const auto renewed =
            Environments::renewedAddresses(preferences->getString(QStringLiteral("environment")),
                                           preferences->getString(QStringLiteral("serverUrl")),
                                           preferences->getString(QStringLiteral("initUrl")));
        // Both addresses move together: half a move would leave the services on two servers.
        DatabasePreferences::Values values;
        for (const auto& setting : renewed) {
            DebugLog::print(QStringLiteral("The setting %1 follows the environment's address: %2")
                                .arg(setting.first, setting.second));
            values << std::pair{setting.first, DatabasePreferences::Value(setting.second)};
        }
        if (!values.isEmpty())
            co_await preferences->setAll(values);
    } catch (...) {
        Guarded::report(std::current_exception(), QStringLiteral("start-up server addresses"));
    }

    // The location interval decides whether the background task is configured at all.
    qint64 frequency = 0;
    try {
        auto* preferences = co_await DatabasePreferences::getInstance();
        frequency = preferences->getInt(QStringLiteral("locationFrequency")).value_or(0);
    } catch (...) {
        Guarded::report(std::current_exception(), QStringLiteral("start-up settings"));
    }
    const qint64 interval = locationIntervalMs(frequency);
    if (interval > 0)
        ForegroundTask::instance().init(backgroundTaskOptions(interval));

    SyncManager::instance().startPeriodicSync();
    co_return std::nullopt;
}

InstanceLock::Claim claimDataDirectory() {
    try {
        return InstanceLock::acquire();
    } catch (...) {
        // No data directory at all: the database step reports that on its own.
        return InstanceLock::Claim::taken;
    }
}

QString refusalText(InstanceLock::Claim claim, const QString& folder) {
    switch (claim) {
    case InstanceLock::Claim::taken:
    case InstanceLock::Claim::heldByAnother:
        break;
    case InstanceLock::Claim::diskFull:
        return QStringLiteral("Pelmo no puede iniciar: el disco de su carpeta de datos (%1) está lleno. "
                              "Libera espacio y vuelve a abrirlo.")
            .arg(folder);
    case InstanceLock::Claim::notWritable:
        return QStringLiteral("Pelmo no puede iniciar: no puede escribir en su carpeta de datos (%1).")
            .arg(folder);
    case InstanceLock::Claim::failed:
        return QStringLiteral("Pelmo no puede iniciar: no pudo crear su archivo de bloqueo en %1.")
            .arg(folder);
    }
    return alreadyRunningText;
}

bool hasScreenForDialogs() {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return false;
    return QGuiApplication::primaryScreen() != nullptr;
}

QMessageBox* refuseStart(InstanceLock::Claim claim, bool withDialog) {
    QString folder;
    try {
        folder = QFileInfo(InstanceLock::path()).absolutePath();
    } catch (...) {
    }
    const QString text = refusalText(claim, folder);
    DebugLog::print(
        claim == InstanceLock::Claim::heldByAnother
            ? QStringLiteral("Pelmo is already running on this data directory: this instance exits")
            : QStringLiteral("Pelmo cannot take its data directory's lock: ") + text);
    return refuseWith(text, withDialog);
}

QMessageBox* refuseWith(const QString& text, bool withDialog, QWidget* parent) {
    // The terminal that started it hears why, whatever the window shows.
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::fflush(stderr);
    if (!withDialog) {
        // Nobody would see a dialog, nor close it: end once the event loop runs.
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(1); });
        return nullptr;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Pelmora"), TextClip::displayCut(text),
                                QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("alreadyRunning"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, [] { QCoreApplication::exit(1); });
    // A screen may be there with nobody at it: the refusal never waits for ever.
    QTimer::singleShot(refusalDialogMs, box, [box] { box->done(QMessageBox::Ok); });
    box->open();
    return box;
}

QCoro::Task<> run() {
    // Before anything touches the store: a second instance would write into the same tables.
    const InstanceLock::Claim claim = claimDataDirectory();
    if (claim != InstanceLock::Claim::taken) {
        refuseStart(claim);
        co_return;
    }
    // The store opens before the window shows: its first frame is the login page (or home), not a
    // loading view drawn for the few milliseconds the opening takes.
    const std::optional<QString> unusable = co_await prepare();
    if (unusable) {
        // No window, nor a login page, over a store that cannot keep a session.
        refuseWith(*unusable, hasScreenForDialogs());
        co_return;
    }
    auto* root = new MyApp();
    root->setAttribute(Qt::WA_DeleteOnClose);
    root->show();
    // The background task's notice is a card of its own to build, measure and draw: it follows the
    // first screen the seller can use instead of holding that screen back. A sign-out meanwhile (a
    // refused device) stopped the task already: it is not started after it.
    FirstFrame::afterUsable(root, [session = User::Session()] {
        if (!session.ended())
            Guarded::start(MyApp::startForegroundTask(), QStringLiteral("startForegroundTask"));
    });
    // A catalogue whose clean-up a kill cut short: its old rows go now, off the window's thread.
    FirstFrame::afterUsable(root, [] { catalogue::resumeCleanUp(); });
}
} // namespace StartUp

MyApp::MyApp(QWidget* parent) : MainWindow(parent) {
    pages()->open(new LoginPage());
    Guarded::start(requestPermissions(), QStringLiteral("requestPermissions"));
}

QCoro::Task<> MyApp::requestPermissions() {
    auto& permissions = DevicePermissions::instance();
    const PermissionStatus status = co_await permissions.request(DevicePermission::location);
    if (status == PermissionStatus::granted) {
        const PermissionStatus always = co_await permissions.request(DevicePermission::locationAlways);
        if (always == PermissionStatus::denied || always == PermissionStatus::permanentlyDenied)
            co_await AppSettingsPage::open();
    } else if (status == PermissionStatus::denied || status == PermissionStatus::permanentlyDenied) {
        co_await AppSettingsPage::open();
    }
}

QCoro::Task<> MyApp::startForegroundTask() {
    auto* preferences = co_await DatabasePreferences::getInstance();
    const int frequency = preferences->getInt(QStringLiteral("locationFrequency")).value_or(0);
    if (frequency == 0) {
        DebugLog::print(QStringLiteral("Location frequency is 0: the foreground task is not started"));
        co_return;
    }
    DebugLog::print(QStringLiteral("Starting foreground task"));
    OverlayNotice notice;
    notice.icon = QStringLiteral("cloud");
    notice.textPixelSize = 14;
    try {
        co_await ForegroundTask::instance().startService(
            QStringLiteral("Pelmo Location Service"),
            QStringLiteral("Servicio de localizacion en segundo plano activa"), startCallback);
        DebugLog::print(QStringLiteral("Foreground service started"));
        notice.text = QStringLiteral("Servicio de localizacion iniciado");
        notice.background = OverlayNotices::colorFor(NoticeKind::Info);
    } catch (...) {
        const QString error = currentErrorText();
        DebugLog::print(QStringLiteral("Error starting foreground service: ") + error);
        notice.text = QStringLiteral("Error: ") + error;
        notice.background = OverlayNotices::colorFor(NoticeKind::Error);
    }
    OverlayNotices::showGlobal(notice);
}
