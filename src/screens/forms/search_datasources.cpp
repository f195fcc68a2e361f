#include "screens/forms/search_datasources.h"

#include "core/text_clip.h"
#include "forms/fields/pelmo_datasource_field.h"

SearchDatasources::SearchDatasources(QList<sql::Row> rows, QString valueColumn, QString displayColumn,
                                     std::shared_ptr<PelmoDatasourceField> field, QWidget* parent)
    : SearchCatalogue(std::move(field), Options{false, false}, parent), _rows(std::move(rows)),
      _valueColumn(std::move(valueColumn)), _displayColumn(std::move(displayColumn)), _filteredItems(_rows) {
    start();
}

QString SearchDatasources::cellText(const sql::Row& row, const QString& column) {
    const QVariant v = row.value(column);
    return v.isValid() && !v.isNull() ? v.toString() : QString();
}

QString SearchDatasources::headOf(const sql::Row& row) const {
    const QString text = cellText(row, _displayColumn);
    return text.size() > TextClip::rowHead ? text.left(TextClip::rowHead) : text;
}

QList<LookupLine> SearchDatasources::linesOf(int row) const {
    // A row's head, as every lookup reads its rows: the choice keeps the text whole.
    return {{headOf(_filteredItems.at(row))}};
}

void SearchDatasources::filterShown(const QString& text) {
    if (text.isEmpty()) {
        _filteredItems = _rows;
        return;
    }
    // A row without the display column has the empty text and is found by no search text.
    const QString lowered = text.toLower();
    QList<sql::Row> shown;
    for (const sql::Row& row : _rows)
        if (LookupText::has(headOf(row), lowered)) // what the row shows, no more
            shown.append(row);
    _filteredItems = std::move(shown);
}

SearchCatalogue::Choice SearchDatasources::choiceOf(int row) const {
    const sql::Row& chosen = _filteredItems.at(row);
    return {{QStringLiteral("value"), cellText(chosen, _valueColumn)},
            {QStringLiteral("text"), cellText(chosen, _displayColumn)}};
}

QVariant SearchDatasources::recordOf(int row) const {
    return QVariant::fromValue(_filteredItems.at(row));
}
