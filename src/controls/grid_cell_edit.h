#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

class BaseField;

// What every edit of a table grid's cell ends in, as the row editor's close: the table of the
// cell's row counts its rows again (PelmoTableField::rowsChanged), so the totals and whatever
// reads them (formulas, validations, the upload) follow the grid. Nothing for a field of the
// main form.
QCoro::Task<> gridCellEdited(std::shared_ptr<BaseField> field);

// A value typed into a grid cell: the write, then gridCellEdited, as one cascade: one write of
// the states it changed (the cell's and its table's) to the store, one redraw of the controls.
QCoro::Task<> writeGridCell(std::shared_ptr<BaseField> field, QString key, std::optional<QString> value);
