#include "screens/shell/shell_links.h"

#include "forms/form_engine.h"

namespace ShellLinks {
QCoro::Task<> loadAllFormFields() { co_await FormEngine::loadAllFormFields(); }
} // namespace ShellLinks
