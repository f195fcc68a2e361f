#pragma once
#include <QCoro/QCoroTask>

// What the shell calls of the form screens, which are not part of the program yet. As they come
// in, the body becomes the real call (and the function goes away).
namespace ShellLinks {
// ShowForm::loadAllFormFields (restores the signed-in person's saved form fields).
QCoro::Task<> loadAllFormFields();
} // namespace ShellLinks
