#include "screens/forms/search_items.h"

#include "forms/fields/pelmo_dropdown_field.h"
#include "sync/socket_communication.h"

#include <QSet>

SearchItems::SearchItems(QStringList items, QStringList values, std::shared_ptr<PelmoDropdownField> field,
                         QWidget* parent)
    : SearchCatalogue(std::move(field), Options{}, parent), _items(std::move(items)),
      _values(std::move(values)) {
    filterShown(QString());
    SocketCommunication::inoutRefreshStream().listen(
        [this](const QString& token) {
            if (token.isEmpty() || token == _lastInOutToken || isBusy() || isClosing())
                return;
            _lastInOutToken = token;
            closeAfterFrame(QVariant());
        },
        this);
    start();
}

void SearchItems::filterShown(const QString& text) {
    const QString lowered = text.toLower();
    QSet<QString> seen;
    QStringList shown;
    for (const QString& item : _items) {
        if (seen.contains(item))
            continue;
        if (!text.isEmpty() && !LookupText::has(item, lowered))
            continue;
        seen.insert(item);
        shown.append(item);
    }
    _filteredItems = std::move(shown);
}

SearchCatalogue::Choice SearchItems::choiceOf(int row) const {
    const QString& chosen = _filteredItems.at(row);
    // An option without a value of its own (fewer values than items) is written with an empty one.
    const qsizetype position = _items.indexOf(chosen);
    return {{QStringLiteral("text"), chosen}, {QStringLiteral("value"), _values.value(position)}};
}
