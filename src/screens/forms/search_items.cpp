/*
 * Filters and picks from a list of option texts by position: _distinct holds the candidates and
 * _shown the ones that match, both as indexes into _items, _heads and _values, so a row number
 * must be turned into a position before a text or value is read.
 */
#include "screens/forms/search_items.h"

#include "forms/fields/pelmo_dropdown_field.h"
#include "sync/socket_communication.h"

SearchItems::SearchItems(QStringList items, QStringList values, std::shared_ptr<PelmoDropdownField> field,
                         QList<qsizetype> distinct, QWidget* parent)
    : SearchCatalogue(std::move(field), Options{}, parent), _items(std::move(items)),
      _values(std::move(values)),
      _distinct(distinct.isEmpty() ? PelmoDropdownField::distinctPositions(_items) : std::move(distinct)) {
    _heads.reserve(_items.size());
    for (const QString& item : _items)
        _heads << (item.size() > TextClip::rowHead ? item.left(TextClip::rowHead) : item);
    // start() filters only when there is a retained text, so the whole list has to be in _shown
    // before it counts the rows.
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
    QList<qsizetype> shown;
    for (qsizetype i : _distinct)
        if (text.isEmpty() || LookupText::has(_heads.at(i), lowered))
            shown << i;
    _shown = std::move(shown);
}

SearchCatalogue::Choice SearchItems::choiceOf(int row) const {
    // The text's first position; an option without a value of its own (fewer values than items) is
    // written with an empty one.
    const qsizetype position = _shown.at(row);
    // With items A and B but only one value, position 1 gives B and an empty value: value()
    // returns a default past the end, while at() needs a valid position.
    return {{QStringLiteral("text"), _items.at(position)},
            {QStringLiteral("value"), _values.value(position)}};
}
