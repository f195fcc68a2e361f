#pragma once
#include "screens/forms/search_catalogue.h"
#include "store/sqlite_db.h"

class PelmoDatasourceField;

// Lookup of a data-source field over the rows its control loaded: only the display column is
// searched; a choice writes the value column as `value`, then the display column as `text`. No
// clear button and no retained search text.
class SearchDatasources : public SearchCatalogue {
public:
    SearchDatasources(QList<sql::Row> rows, QString valueColumn, QString displayColumn,
                      std::shared_ptr<PelmoDatasourceField> field, QWidget* parent = nullptr);
    const QList<sql::Row>& filteredItems() const { return _filteredItems; }
    // A row value as text: a number in its usual form, an absent or NULL value as "".
    static QString cellText(const sql::Row& row, const QString& column);
    // The display column's head, as the row shows it and a search finds it.
    QString headOf(const sql::Row& row) const;

protected:
    int shownCount() const override { return int(_filteredItems.size()); }
    QList<LookupLine> linesOf(int row) const override;
    void filterShown(const QString& text) override;
    Choice choiceOf(int row) const override;
    QVariant recordOf(int row) const override;

private:
    QList<sql::Row> _rows;
    QString _valueColumn;
    QString _displayColumn;
    QList<sql::Row> _filteredItems;
};
