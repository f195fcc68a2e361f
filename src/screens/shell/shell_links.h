#pragma once
#include <QCoro/QCoroTask>

// What the shell calls of the form screens.
namespace ShellLinks {
// ShowForm::loadAllFormFields (restores the signed-in person's saved form fields).
QCoro::Task<> loadAllFormFields();
} // namespace ShellLinks
