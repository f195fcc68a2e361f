#include "screens/shell/shell_links.h"

#include "core/debug_log.h"
#include "ui/theme.h"

#include <QWidget>

namespace ShellLinks {
namespace {
void missing(const char* what) { DebugLog::print(QStringLiteral("Not in the program yet: ") + QLatin1String(what)); }
} // namespace

QCoro::Task<WebserviceResult> login(const QString&, const QString&) {
    missing("User::login");
    co_return WebserviceResult{false, QStringLiteral("El ingreso aún no está disponible"), {}};
}

QCoro::Task<> getPreferencesFromServer() {
    missing("User::getPreferencesFromServer");
    co_return;
}

QCoro::Task<int> peopleCount() {
    missing("PersonDatabaseHandler::getCount");
    co_return 1;
}

QCoro::Task<> syncAllPendingVisits() { co_return; }

QCoro::Task<int> pendingAttendanceCount() { co_return 0; }

QCoro::Task<int> pendingLocationCount() { co_return 0; }

QCoro::Task<std::optional<InOutRow>> openOrCreateAttendanceRow() {
    missing("AttendanceDatabaseHandler");
    co_return std::nullopt;
}

void connectToServer() {}

bool pushLinkConnected() { return false; }

QCoro::Task<> sendUnsentItemsToServer() { co_return; }

void startPeriodicSync() {}

QCoro::Task<> loadAllFormFields() { co_return; }

QWidget* emergencyButtonWrapper(QWidget* screen) { return screen; }

QCoro::Task<> sendLocationToServer(double, double, double, bool) { co_return; }
} // namespace ShellLinks
