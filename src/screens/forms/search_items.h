#pragma once
#include "screens/forms/search_catalogue.h"

#include <QStringList>

class PelmoDropdownField;

// Lookup of a dropdown of type "0" over the form's own option texts: each text shown once, at
// its first place; a choice writes the text, then the value at the text's first position. An
// attendance-status push closes it without a choice.
class SearchItems : public SearchCatalogue {
public:
    SearchItems(QStringList items, QStringList values, std::shared_ptr<PelmoDropdownField> field,
                QWidget* parent = nullptr);
    const QStringList& filteredItems() const { return _filteredItems; }

protected:
    int shownCount() const override { return int(_filteredItems.size()); }
    QList<LookupLine> linesOf(int row) const override { return {{_filteredItems.at(row)}}; }
    void filterShown(const QString& text) override;
    Choice choiceOf(int row) const override;
    QVariant recordOf(int row) const override { return _filteredItems.at(row); }

private:
    QStringList _items;
    QStringList _values;
    QStringList _filteredItems;
    QString _lastInOutToken;
};
