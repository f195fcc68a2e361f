/*
 * Recounts a cell's table after an edit, alone or following a write.
 */
#include "controls/grid_cell_edit.h"

#include "forms/fields/pelmo_table_field.h"
#include "forms/notice_batch.h"
#include "forms/store_batch.h"

QCoro::Task<> gridCellEdited(std::shared_ptr<BaseField> field) {
    auto table = PelmoTableField::tableOf(*field);
    if (table)
        co_await table->rowsChanged();
}

QCoro::Task<> writeGridCell(std::shared_ptr<BaseField> field, QString key, std::optional<QString> value) {
    // Both batches open before the write and live across both awaits, so the recount's changes
    // join the write's.
    StoreBatch batch;
    NoticeBatch notices;
    co_await field->setProperty(std::move(key), std::move(value));
    co_await gridCellEdited(field);
    batch.finish();
}
