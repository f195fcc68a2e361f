#include "core/guarded.h"
#include "core/quit_on_signal.h"
#include "forms/form_engine.h"
#include "platform/foreground_service_helper.h"
#include "platform/package_info.h"
#include "screens/agenda/customer_detail.h"
#include "screens/forms/lookup_screens.h"
#include "screens/forms/show_form_opener.h"
#include "screens/shell/start_up.h"
#include "store/background_task_hook.h"
#include "store/server_sql_runner.h"
#include "ui/first_frame.h"
#include "ui/pelmo_application.h"
#include "ui/theme.h"

#include <csignal>

int main(int argc, char** argv) {
    // The same binary runs the server's statements in a process of its own: no window, no
    // application object.
    if (const auto code = ServerSqlRunner::runIfAsked(argc, argv))
        return *code;
    // A write to a closed pipe (the terminal's `tee` gone before the program's last lines) fails
    // with EPIPE instead of killing the program before its orderly end.
    ::signal(SIGPIPE, SIG_IGN);
    // The guarded zone: whatever nothing else catches is printed and the program goes on.
    Guarded::install();
    PelmoApplication::prepareWebEngine();
    PelmoApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Pelmo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PELMO_VERSION));
    PackageInfo::setCurrent(
        {QStringLiteral("Pelmo"), QStringLiteral(PELMO_VERSION), QStringLiteral(PELMO_BUILD_NUMBER)});
    BackgroundTaskHook::connect(ForegroundServiceHelper::restartForegroundService,
                                ForegroundServiceHelper::stopForegroundService);
    FormEngine::connectHooks();
    ShowFormOpener::install();
    LookupScreens::install();
    CustomerDetail::registerOpener();
    Theme::apply(app);
    QuitOnSignal::install();
    FirstFrame::watch();
    Guarded::start(StartUp::run(), QStringLiteral("start-up"));
    return app.exec();
}
