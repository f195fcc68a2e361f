#pragma once
#include "screens/forms/search_catalogue.h"

#include <QStringList>

class PelmoDropdownField;

// Lookup of a dropdown of type "0" over the form's own option texts: each text shown once, at
// its first place; a choice writes the text, then the value at the text's first position. An
// attendance-status push closes it without a choice. Rows show, and the search reads, each text's
// head (TextClip::rowHead): an option may run to megabytes. A choice writes the whole text.
class SearchItems : public SearchCatalogue {
public:
    // `distinct`: the first position of each distinct text, when the caller knows it (the field
    // works it out apart from the window's thread); otherwise worked out here.
    SearchItems(QStringList items, QStringList values, std::shared_ptr<PelmoDropdownField> field,
                QList<qsizetype> distinct = {}, QWidget* parent = nullptr);

protected:
    int shownCount() const override { return int(_shown.size()); }
    QList<LookupLine> linesOf(int row) const override { return {{_heads.at(_shown.at(row))}}; }
    void filterShown(const QString& text) override;
    Choice choiceOf(int row) const override;
    QVariant recordOf(int row) const override { return _items.at(_shown.at(row)); }

private:
    QStringList _items;
    QStringList _values;
    // The positions of the options shown once (their first place), and each option's head.
    QList<qsizetype> _distinct;
    QStringList _heads;
    QList<qsizetype> _shown;
    QString _lastInOutToken;
};
