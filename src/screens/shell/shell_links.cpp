#include "screens/shell/shell_links.h"

namespace ShellLinks {
// The push link is not part of the program yet: it is never up and sends nothing.
void connectToServer() {}

bool pushLinkConnected() { return false; }

QCoro::Task<> sendUnsentItemsToServer() { co_return; }

// The visit upload is not part of the program yet.
QCoro::Task<> syncAllPendingVisits() { co_return; }

// The periodic synchronisation is not part of the program yet.
void startPeriodicSync() {}

// The form screens are not part of the program yet: there are no saved fields to restore.
QCoro::Task<> loadAllFormFields() { co_return; }
} // namespace ShellLinks
