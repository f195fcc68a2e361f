#include "controls/grid_cell_edit.h"

#include "forms/fields/pelmo_table_field.h"

QCoro::Task<> gridCellEdited(std::shared_ptr<BaseField> field) {
    auto table = PelmoTableField::tableOf(*field);
    if (table)
        co_await table->rowsChanged();
}
