#pragma once
#include "controls/lookup_opener.h"

class SearchCatalogue;

// The real lookup opener: pushes the lookup screen of a catalogue on the stack of the control
// that asked and waits until it closes.
class LookupScreens : public LookupOpener {
public:
    QCoro::Task<> openDropdownLookup(QWidget* host, Catalogue catalogue,
                                     std::shared_ptr<PelmoDropdownField> field, QStringList items,
                                     QStringList values) override;
    QCoro::Task<> openDatasourceLookup(QWidget* host, QList<sql::Row> rows, QString valueColumn,
                                       QString displayColumn,
                                       std::shared_ptr<PelmoDatasourceField> field) override;

    // The lookup screen of a dropdown field's catalogue, over the lists the field has loaded.
    static SearchCatalogue* create(Catalogue catalogue, std::shared_ptr<PelmoDropdownField> field,
                                   QStringList items, QStringList values);
    // Registers this opener as the one controls use.
    static void install();
};
