#include "screens/shell/shell_links.h"

namespace ShellLinks {
// No form screens yet: there are no saved fields to restore.
QCoro::Task<> loadAllFormFields() { co_return; }
} // namespace ShellLinks
