#pragma once
#include "controls/control_types.h"
#include "controls/field_control.h"

#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// What a detailed grid cell's maker is given (`key`: the cell's form-field key).
using GridCellArgs = ControlArgs;

// The grid's cells over the field type codes.
namespace TableGridCells {
// The detailed cell's content: its type's grid cell (ControlTypes), else the red
// "<type> not implemented" box; may throw when a control cannot be built.
QWidget* detailedContent(const GridCellArgs& args);
// The compact, read-only cell: the type's icon and the display value, or the icon alone.
QWidget* compactCell(const BaseField& field, QWidget* parent);
// What a cell shows when its content could not be built: "Error: <type>" in red.
QWidget* errorCell(const QString& typeCode, QWidget* parent);
// The red box of a type code that has no cell.
QWidget* unsupportedBox(const QString& typeCode, QWidget* parent);
} // namespace TableGridCells

// The grid's editors: cells of the grid, with no error line, "0" while loading, always shown.
class GridEditor : public FieldControl {
protected:
    GridEditor(std::shared_ptr<BaseField> field, QWidget* parent)
        : FieldControl(std::move(field), true, std::nullopt, parent) {}
    QString errorText() const override { return {}; }
    QString loadingValue() const override { return QStringLiteral("0"); }
    bool contentVisible() const override { return true; }
};

// The grid's text editor: a small outlined box, 12 pt, of one line (three with `multiline` "1");
// every change writes the whole text to `value`. A value longer than a box lays out at once
// (ShownText::isLong) stays out of the boxes: the cell shows its head and its length, and the whole
// value opens in a window of its own when the seller asks ("Ver todo"), apart from the grid.
class GridTextEditor : public GridEditor {
    Q_OBJECT
public:
    explicit GridTextEditor(std::shared_ptr<BaseField> field, QWidget* parent = nullptr);
    // The box in use (a line box, or a three-line box for a multiline field).
    QWidget* editor() const;
    QString text() const;
    // Whether the cell shows the head of a long value instead of a box.
    bool showsHead() const;
    // The window with the whole value, for the seller to read or edit; written back on "Aceptar".
    QWidget* openWhole();

protected:
    void buildBody(QVBoxLayout* body) override;
    void refreshBody() override;

private:
    void edited(const QString& text);

    QLineEdit* _line = nullptr;
    QPlainTextEdit* _lines = nullptr;
    QWidget* _long = nullptr;
    QLabel* _head = nullptr;
    QPushButton* _open = nullptr;
    bool _setting = false;
    bool _showsHead = false;
};

// The grid's number editor: the same box with a numeric keyboard; it stores the canonical text
// of a number (TableGridMath::numberEditorValue) and keeps the text as typed, marking in red a
// text that reads as no number.
class GridNumberEditor : public GridEditor {
    Q_OBJECT
public:
    explicit GridNumberEditor(std::shared_ptr<BaseField> field, QWidget* parent = nullptr);
    QLineEdit* lineEdit() const { return _box; }
    bool isMarkedInvalid() const;

protected:
    void buildBody(QVBoxLayout* body) override;
    void refreshBody() override;

private:
    void markBox();

    QLineEdit* _box = nullptr;
};

// The outlined style of the grid's editors in a text colour.
QString gridBoxStyle(const QString& className, const QColor& color);
