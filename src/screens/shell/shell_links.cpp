#include "screens/shell/shell_links.h"

namespace ShellLinks {
// The push link is not part of the program yet: it is never up and sends nothing.
void connectToServer() {}

bool pushLinkConnected() { return false; }

QCoro::Task<> sendUnsentItemsToServer() { co_return; }

// The form screens are not part of the program yet: there are no saved fields to restore.
QCoro::Task<> loadAllFormFields() { co_return; }
} // namespace ShellLinks
