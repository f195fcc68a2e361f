/*
 * Passes the shell's call on to ShowForm and awaits it.
 */
#include "screens/shell/shell_links.h"

#include "screens/forms/show_form.h"

namespace ShellLinks {
QCoro::Task<> loadAllFormFields() {
    co_await ShowForm::loadAllFormFields();
}
} // namespace ShellLinks
