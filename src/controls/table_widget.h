#pragma once
#include "controls/field_control.h"
#include "controls/table_grid.h"
#include "records/state_machine.h"

#include <QPointer>
#include <optional>

class PelmoTableField;
class QToolButton;

// The control of a table field: its caption, the number of rows, a button that opens the row
// editor (the form screen for one row) and, on request, the grid of the rows' fields. It reads
// errorMessage and isLoading from the live map and shows "Preparando..." while the rows load.
class TableWidget : public FieldControl {
    Q_OBJECT
public:
    explicit TableWidget(std::shared_ptr<BaseField> field, QWidget* parent = nullptr);
    ~TableWidget() override;

    TableWidgetState& state() { return _state; }
    QToolButton* gridButton() const { return _gridButton; }
    QToolButton* rowEditorButton() const { return _editorButton; }
    QLabel* rowCountLabel() const { return _rowCount; }
    QWidget* loadingView() const { return _loadingView; }
    QWidget* normalView() const { return _normalView; }
    QWidget* errorBlock() const { return _errorBlock; }
    // The grid while it is shown; nullptr otherwise.
    TableGrid* grid() const;
    // Whether the row-editor button's icon is the light grey one.
    bool rowEditorGreyed() const { return _editorGreyed; }
    bool gathering() const { return _gathering.has_value(); }
    // How many gatherings have filled the grid data.
    int gatheringsDone() const { return _gatheringsDone; }

    // The grid button: shows or hides the grid.
    void toggleGrid();
    // The row-editor button: writes tableRows and currentRow, then opens the row editor.
    void openRowEditor();

    // Gathers the grid's rows from the table field (TableWidgetState::prepareGridData).
    QCoro::Task<> prepareGridData();
    // The fields of one row, in definition order; the registry's live fields where it has them.
    static QCoro::Task<QList<std::shared_ptr<BaseField>>>
    loadAndInitializeFieldsForRow(std::shared_ptr<PelmoTableField> table, int rowNumber);
    // The row editor's visit status-change callback: nothing to do for a row.
    static QCoro::Task<> sendVisitStatusChange(StateMachineLink link);

signals:
    // A gathering has put its rows into the grid data.
    void gridDataPrepared();

protected:
    void buildBody(QVBoxLayout* body) override;
    void refreshBody() override;
    FormulaPanel::Lines formulaLines() const override;
    // The frame's error and loading views are not used: the table shows its own.
    QString errorText() const override { return {}; }
    QString loadingValue() const override { return QStringLiteral("0"); }
    bool contentVisible() const override { return true; }
    // Shown again (the row editor above it closed): its rows may have to be gathered again.
    void showEvent(QShowEvent* event) override;

private:
    void scheduleAfterFrame();
    void afterFrame();
    void showGridView();
    static QCoro::Task<> openEditor(QPointer<TableWidget> host, std::shared_ptr<PelmoTableField> table);
    int screenHeight() const;

    std::shared_ptr<PelmoTableField> _table;
    TableWidgetState _state;
    QString _errorAtBuild; // the error block is made once, when the control is made

    QWidget* _loadingView = nullptr;
    QLabel* _loadingCaption = nullptr;
    QLabel* _loadingText = nullptr;
    QWidget* _normalView = nullptr;
    QLabel* _caption = nullptr;
    QToolButton* _gridButton = nullptr;
    QToolButton* _editorButton = nullptr;
    QWidget* _errorBlock = nullptr;
    QLabel* _errorCaption = nullptr;
    QLabel* _errorText = nullptr;
    QWidget* _gridHost = nullptr;
    QPointer<TableGrid> _grid;
    QLabel* _rowCount = nullptr;
    bool _editorGreyed = false;

    bool _afterFrameScheduled = false;
    quint64 _gatherGeneration = 0;
    int _gatheringsDone = 0;
    std::optional<quint64> _gathering; // the mark the running gathering answers
    quint64 _gridVersion = 0;          // bumped when the grid's data, view or widths change
    quint64 _builtVersion = ~quint64(0);
};
