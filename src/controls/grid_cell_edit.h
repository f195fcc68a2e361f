#pragma once
#include <QCoro/QCoroTask>
#include <memory>

class BaseField;

// What every edit of a table grid's cell ends in, as the row editor's close: the table of the
// cell's row counts its rows again (PelmoTableField::rowsChanged), so the totals and whatever
// reads them (formulas, validations, the upload) follow the grid. Nothing for a field of the
// main form.
QCoro::Task<> gridCellEdited(std::shared_ptr<BaseField> field);
