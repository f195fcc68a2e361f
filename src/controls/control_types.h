#pragma once
#include "controls/table_grid_math.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

class BaseField;
class QWidget;

// What a control maker is given.
struct ControlArgs {
    std::shared_ptr<BaseField> field;
    QString key;     // the form-field key (controls that take one)
    QString lineKey; // the line control's own key
    QWidget* parent = nullptr;
};
using ControlMaker = QWidget* (*)(const ControlArgs&);

// What the controls know of one field type: its control on the form screen, its cell in a table
// grid and the grid's sizes, icon and compact text for it. A type code without an entry shows
// the red "<type> not implemented" box everywhere.
struct ControlType {
    QString typeCode;
    ControlMaker formControl = nullptr;
    bool takesFieldKey = false;                  // the form control answers to the form container by its key
    ControlMaker gridCell = nullptr;             // none: the grid's red box
    std::optional<TableGridMath::CellType> grid; // none: the grid's "any other" row
};

namespace ControlTypes {
// One entry per field type.
const QList<ControlType>& all();
// The entry of a type code (compared exactly); null when there is none.
const ControlType* find(const QString& typeCode);
} // namespace ControlTypes
