/*
 * Answers a request for the settings page with a debug-log line and false.
 */
#include "platform/app_settings_page.h"

#include "core/debug_log.h"

namespace AppSettingsPage {
QCoro::Task<bool> open() {
    DebugLog::print(QStringLiteral("This platform has no settings page for the application"));
    co_return false;
}
} // namespace AppSettingsPage
