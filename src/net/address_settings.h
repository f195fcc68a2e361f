#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

// Reads the text settings that hold the server addresses.
namespace AddressSettings {
QCoro::Task<std::optional<QString>> read(QString key);
}
