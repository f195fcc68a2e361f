#include <QApplication>
#include <QMainWindow>

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "platform/foreground_service_helper.h"
#include "store/background_task_hook.h"
#include "store/database_handler.h"

namespace {
QCoro::Task<> openDatabase() {
    try {
        co_await DatabaseHandler::database();
    } catch (const std::exception& e) {
        DebugLog::print(QStringLiteral("Database initialization error: ") + errorText(e));
    }
}
} // namespace

int main(int argc, char** argv) {
    Guarded::install();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Pelmo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PELMO_VERSION));
    BackgroundTaskHook::connect(ForegroundServiceHelper::restartForegroundService,
                                ForegroundServiceHelper::stopForegroundService);
    Guarded::start(openDatabase(), QStringLiteral("start-up"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Pelmora"));
    window.resize(1024, 720);
    window.show();
    return app.exec();
}
