#pragma once
#include <QCoro/QCoroTask>

// Opens the system's settings page of the application (where a refused permission is granted).
// The desktop has no such page: nothing opens and the answer is false.
namespace AppSettingsPage {
QCoro::Task<bool> open();
}
