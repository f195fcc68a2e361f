#pragma once
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class PropertyMap;

// The table grid's sizes and texts, kept free of widgets so that they can be checked as tables.
namespace TableGridMath {

// What the grid knows of one field type (heights and widths in logical pixels).
struct CellType {
    int minHeight;
    int maxHeight;
    QString icon;         // the compact view's icon; empty: the type has none
    int emptyWidth;       // estimated width of a cell whose display value is empty
    int minCompactWidth;  // least column width in the compact view
    int minDetailedWidth; // least column width in the detailed view
    // The compact view's text from the live values; none: the first present common key.
    QString (*displayValue)(const PropertyMap& live) = nullptr;
    bool iconBesideValue = true; // the compact view shows the icon before a display value
};

// The row of a type code (its ControlTypes entry); the "any other" row for a code the grid does
// not know.
const CellType& cellType(const QString& typeCode);

// Height of the grid box for a number of rows on a screen `screenHeight` high.
int gridHeight(int rowCount, bool compact, int screenHeight);

// The short text a cell shows in the compact view, from the field's live values.
QString displayValue(const QString& typeCode, const PropertyMap& live);

// Width of a text on one line, in a font the caller chose.
using Measure = std::function<int(const QString&)>;

// Estimated width of a cell; `measure` measures at 11 pt.
int estimateFieldWidth(const QString& typeCode, const QString& displayValue, bool compact,
                       const Measure& measure);

// One cell as the width computation sees it.
struct CellSample {
    QString typeCode;
    QString displayValue;
};

// The width of every column: `captions` one per column, `rows` the grid's rows (only the first
// five are read); `caption` measures bold 14 pt, `value` 11 pt.
QList<int> columnWidths(const QStringList& captions, const QList<QList<CellSample>>& rows, bool compact,
                        const Measure& caption, const Measure& value);

// A column width after dragging its header grip by `delta`.
int draggedWidth(int width, int delta);
inline constexpr int minDraggedWidth = 60;
inline constexpr int maxDraggedWidth = 400;

// The canonical number of a text typed in the grid's number editor (blanks around it ignored,
// a decimal comma, "0x" hexadecimal and exponents read); nothing when it reads as no number.
std::optional<QString> numberEditorNumber(const QString& typed);
// What the grid's number editor stores: that number, else the text as typed.
QString numberEditorValue(const QString& typed);

// The row numbers of a `tableRows` text (a JSON list of integers); empty for "" or a text that
// is no such list.
QList<int> rowNumbers(const QString& tableRows);

// The key of a cell: "<internalName>_<row>_<column>", positions counted from 0 in the grid.
QString cellKey(const QString& internalName, int row, int column);

} // namespace TableGridMath
