#include "net/address_settings.h"

#include "store/database_handler.h"

namespace AddressSettings {
// Until the settings store is in place: the text row of app_settings.
QCoro::Task<std::optional<QString>> read(QString key) {
    auto* db = co_await DatabaseHandler::database();
    const auto rows = db->query(QStringLiteral("SELECT value FROM app_settings WHERE key = ? AND type = 'string' LIMIT 1"),
                                {key});
    if (rows.isEmpty() || !rows.first().at(0).isValid())
        co_return std::nullopt;
    co_return rows.first().at(0).toString();
}
} // namespace AddressSettings
