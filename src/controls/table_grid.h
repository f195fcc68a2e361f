#pragma once
#include <QFrame>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

class BaseField;
class QLabel;
class QScrollArea;
class QScrollBar;
class QToolButton;

// What the table control keeps of its grid while it stays on the screen.
struct TableWidgetState {
    bool showGrid = false;
    bool compactView = false;
    // One entry per row in the order of `tableRows`: the row's fields in definition order.
    QList<QList<std::shared_ptr<BaseField>>> gridData;
    QStringList columnLabels;
    int columnCount = 0;
    QList<int> columnWidths;
    // Cell key -> form-field key, made on first use: one for the cell controls that take a key,
    // one as the line control's own key.
    QHash<QString, QString> cellFormKeys;
    QHash<QString, QString> cellLineKeys;

    QString formKeyOf(const QString& cellKey);
    QString lineKeyOf(const QString& cellKey);
    // Computes `columnWidths` anew for the current view.
    void computeColumnWidths();
};

// The grid of a table field's rows (TableWidgetState::buildGridView): a bar with the counts and
// the view button, a header whose column grips resize the columns, and the cells, compact
// (read-only text) or detailed (editors and form controls). The header and the data scroll
// across together.
class TableGrid : public QFrame {
    Q_OBJECT
public:
    // `screenHeight` is the height the grid's own height is bounded by.
    TableGrid(TableWidgetState& state, int screenHeight, QWidget* parent = nullptr);

    bool isEmptyBox() const { return _empty; }
    QToolButton* viewButton() const { return _viewButton; }
    QScrollBar* dataAcross() const;
    QScrollBar* dataDown() const;
    QScrollBar* headerAcross() const;
    // The cell widget at a grid position (nullptr outside the grid); a row not built yet is built.
    QWidget* cell(int row, int column);
    // Whether a row's cells have been built (rows are built as they come into view).
    bool rowBuilt(int row) const { return row >= 0 && row < _cells.size() && !_cells.at(row).isEmpty(); }
    // Reads the compact cells of the built rows again (their fields' values may have changed).
    void refreshValues();
    QWidget* headerCell(int column) const;
    // Drags the grip of a column by `delta` pixels (what a mouse drag does).
    void dragGrip(int column, int delta);
    void setScreenHeight(int screenHeight);

signals:
    // The view button was pressed: the control flips the view and rebuilds.
    void viewToggled();

private:
    void buildEmpty();
    void build();
    QWidget* buildHeader();
    QWidget* buildRows();
    void buildRow(int row);
    // Builds the rows that the data area shows (and one more), leaving the others as placeholders.
    void fillView();
    QWidget* buildCell(const std::shared_ptr<BaseField>& field, int row, int column);
    QWidget* cellContent(const std::shared_ptr<BaseField>& field, int row, int column, QWidget* cell);
    void applyWidth(int column);
    static void applyWidth(QWidget* cell, int width);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void onDataScroll(int value);
    void onHeaderScroll(int value);

    TableWidgetState& _state;
    bool _empty = false;
    QToolButton* _viewButton = nullptr;
    QScrollArea* _header = nullptr;
    QScrollArea* _data = nullptr;
    QList<QWidget*> _headerCells;
    QList<QList<QWidget*>> _cells; // [row][column]; empty for a row not built yet
    QWidget* _headerRow = nullptr;
    QList<QWidget*> _rows;
    int _rowEstimate = 0; // the height of a row not built yet: that of the first row
};
