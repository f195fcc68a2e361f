/*
 * Shows a table field as a caption, a row count and, on request, a grid, and opens the row editor.
 * Each refreshBody schedules afterFrame, which starts prepareGridData when the field asks for new
 * grid data or this control has gathered none. The gathering loads the rows into _state, raises
 * _gridVersion if they changed and refreshes; showGridView then builds a new TableGrid whenever
 * _builtVersion differs. A generation counter and the field's refresh mark keep overlapping
 * gatherings apart. The coroutines hold the widget through a QPointer, because it may be destroyed
 * while they wait.
 */
#include "controls/table_widget.h"

#include "forms/formula_failure.h"

#include "controls/form_screen_opener.h"
#include "controls/table_grid_math.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/form_model.h"
#include "ui/line_icon.h"
#include "ui/plain_label.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QColor kLightGrey(0xBD, 0xBD, 0xBD);

QWidget* gap(QWidget* parent, int height) {
    auto* w = new QWidget(parent);
    w->setFixedHeight(height);
    return w;
}

// A thin moving progress line.
QProgressBar* progressLine(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("progressLine"));
    // An empty range makes Qt draw a busy bar that moves without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    return bar;
}

// The header's two icons: a small grid (the grid button) and a list with a pencil (the row editor).
QIcon headerIcon(bool grid, const QColor& color) {
    return lineIcon(color, [grid](QPainter& p) {
        if (grid) {
            p.drawRect(4, 5, 16, 14);
            p.drawLine(4, 10, 20, 10);
            p.drawLine(4, 15, 20, 15);
            p.drawLine(10, 5, 10, 19);
        } else {
            p.drawLine(4, 7, 14, 7);
            p.drawLine(4, 12, 12, 12);
            p.drawLine(4, 17, 9, 17);
            p.drawLine(13, 20, 20, 13);
            p.drawLine(13, 20, 12, 21);
        }
    });
}
} // namespace

// The field is copied to the base, not moved, because the cast to _table still reads it. For any
// other kind of field _table is null, and then gathering and the row editor do nothing.
TableWidget::TableWidget(std::shared_ptr<BaseField> field, QWidget* parent)
    : FieldControl(field, false, FormulaFlags::table, parent),
      _table(std::dynamic_pointer_cast<PelmoTableField>(field)) {
    // Must be read before start(), because buildBody decides by this text whether to make the
    // error block.
    _errorAtBuild = live(QStringLiteral("errorMessage"));
    start();
}

// Destroying the grid releases its scroll areas and their links.
TableWidget::~TableWidget() = default;

// Makes the loading view and the normal view side by side; refreshBody later decides which one is
// visible, so neither is rebuilt when loading ends.
void TableWidget::buildBody(QVBoxLayout* body) {
    auto* parent = body->parentWidget();

    _loadingView = new QWidget(parent);
    _loadingView->setObjectName(QStringLiteral("tableLoading"));
    auto* loading = new QVBoxLayout(_loadingView);
    loading->setContentsMargins(0, 0, 0, 0);
    loading->addWidget(gap(_loadingView, 8));
    _loadingCaption = new PlainLabel(_loadingView);
    loading->addWidget(_loadingCaption);
    loading->addWidget(progressLine(_loadingView));
    _loadingText = new PlainLabel(_loadingView);
    _loadingText->setObjectName(QStringLiteral("preparing"));
    loading->addWidget(_loadingText);
    body->addWidget(_loadingView);

    _normalView = new QWidget(parent);
    _normalView->setObjectName(QStringLiteral("tableNormal"));
    auto* normal = new QVBoxLayout(_normalView);
    normal->setContentsMargins(0, 0, 0, 0);
    normal->setSpacing(4);
    normal->addWidget(gap(_normalView, 8));

    auto* header = new QHBoxLayout;
    _caption = new PlainLabel(_normalView);
    _caption->setObjectName(QStringLiteral("caption"));
    _caption->setWordWrap(true);
    header->addWidget(_caption, 1);
    _gridButton = new QToolButton(_normalView);
    _gridButton->setObjectName(QStringLiteral("gridButton"));
    _gridButton->setAutoRaise(true);
    connect(_gridButton, &QToolButton::clicked, this, &TableWidget::toggleGrid);
    header->addWidget(_gridButton);
    _editorButton = new QToolButton(_normalView);
    _editorButton->setObjectName(QStringLiteral("rowEditorButton"));
    _editorButton->setAutoRaise(true);
    connect(_editorButton, &QToolButton::clicked, this, &TableWidget::openRowEditor);
    header->addWidget(_editorButton);
    normal->addLayout(header);

    auto* separator = rule(_normalView, QColor(0xE0, 0xE0, 0xE0));
    normal->addWidget(separator);

    // Without an error text at construction the block's pointers stay null, which is why
    // refreshBody tests _errorCaption before styling it. An error that arrives later does not
    // create the block.
    if (!_errorAtBuild.isEmpty()) {
        _errorBlock = new QWidget(_normalView);
        _errorBlock->setObjectName(QStringLiteral("tableError"));
        auto* error = new QVBoxLayout(_errorBlock);
        error->setContentsMargins(0, 0, 0, 0);
        error->addWidget(gap(_errorBlock, 8));
        _errorCaption = new PlainLabel(_errorBlock);
        error->addWidget(_errorCaption);
        error->addWidget(progressLine(_errorBlock));
        error->addWidget(makePanel(_errorBlock));
        _errorText = new PlainLabel(_errorBlock);
        _errorText->setObjectName(QStringLiteral("errorText"));
        _errorText->setWordWrap(true);
        styleText(_errorText, _errorAtBuild, Qt::red);
        error->addWidget(_errorText);
        normal->addWidget(_errorBlock);
    }

    // A lasting holder for the grid: showGridView can delete and rebuild the grid inside it
    // without disturbing its place above the row count.
    _gridHost = new QWidget(_normalView);
    _gridHost->setObjectName(QStringLiteral("gridHost"));
    auto* host = new QVBoxLayout(_gridHost);
    host->setContentsMargins(0, 0, 0, 0);
    normal->addWidget(_gridHost);
    _rowCount = new PlainLabel(_normalView);
    _rowCount->setObjectName(QStringLiteral("rowCount"));
    normal->addWidget(_rowCount);
    normal->addWidget(makePanel(_normalView));
    body->addWidget(_normalView);
}

// The first sql line is the text from the field's definition and the second its live value. A
// field that defines no sql shows only its ID.
FormulaPanel::Lines TableWidget::formulaLines() const {
    FormulaPanel::Lines lines{{QStringLiteral("ID:"), field().realId}};
    const QString sql = field().properties.value(QStringLiteral("sql"));
    if (!sql.isEmpty()) {
        lines.append({QStringLiteral("sql:"), sql});
        lines.append({QStringLiteral("sql calculado:"), live(QStringLiteral("sql"))});
    }
    return lines;
}

void TableWidget::refreshBody() {
    // "undefined" writes black here (the colour reader gives white for it).
    const QString textText = live(QStringLiteral("textColor"), QStringLiteral("#000000"));
    const QColor text = textText == QLatin1String("undefined") ? QColor(Qt::black) : textColor();
    const QString label = live(QStringLiteral("label"));
    // A field that has no isLoading value yet counts as loading.
    const bool loading = live(QStringLiteral("isLoading"), QStringLiteral("1")) == QLatin1String("1");
    // The loading view shows whatever `visible` says.
    _loadingView->setVisible(loading);
    // A visibility without an answer shows the table.
    _normalView->setVisible(!loading && (isVisibleValue(live(QStringLiteral("visible"))) ||
                                         !unknownValue(field(), QStringLiteral("visible")).isEmpty()));
    styleCaption(_loadingCaption, label, text);
    styleText(_loadingText, QStringLiteral("Preparando..."), text);
    if (_errorCaption)
        styleCaption(_errorCaption, label, text);

    styleCaption(_caption, label, text);
    const QList<int> rows = TableGridMath::rowNumbers(live(QStringLiteral("tableRows")));
    const bool sourced = !live(QStringLiteral("sql")).isEmpty();
    _gridButton->setVisible(!rows.isEmpty());
    _gridButton->setIcon(headerIcon(true, text));
    // The same condition makes openEditor return without opening anything. Only the icon turns
    // grey here; the button stays visible.
    _editorGreyed = sourced && rows.isEmpty();
    _editorButton->setIcon(headerIcon(false, _editorGreyed ? kLightGrey : text));

    // A table with sql counts its datasource rows, not the entries of tableRows, so 12 datasource
    // rows read "12 filas" even if tableRows lists fewer.
    const qsizetype count = sourced && _table ? _table->datasourceRows.size() : rows.size();
    styleText(_rowCount, QString::number(count) + QStringLiteral(" filas"), text, 12);

    if (_state.showGrid) {
        showGridView();
        _rowCount->hide();
    } else {
        if (_grid)
            _grid->hide();
        _rowCount->show();
    }
    // Asked for on each refresh, so that a request for new grid data is noticed whichever property
    // change brought it.
    scheduleAfterFrame();
}

// Reuses the present grid as long as its version is current and only passes it the new screen
// height. _builtVersion starts at the largest value, so it cannot match the first _gridVersion of
// 0.
void TableWidget::showGridView() {
    if (!_grid || _builtVersion != _gridVersion) {
        delete _grid;
        _grid = new TableGrid(_state, screenHeight(), _gridHost);
        _gridHost->layout()->addWidget(_grid);
        connect(_grid, &TableGrid::viewToggled, this, [this] {
            // Column minimums and caps depend on the view, so the widths are computed after the
            // flip. The raised version then makes the refresh replace the grid.
            _state.compactView = !_state.compactView;
            _state.computeColumnWidths();
            ++_gridVersion;
            refresh();
        });
        _builtVersion = _gridVersion;
    } else {
        _grid->setScreenHeight(screenHeight());
    }
    _grid->show();
}

TableGrid* TableWidget::grid() const {
    // A hidden grid is kept alive, so the pointer alone does not tell whether it is shown.
    return _state.showGrid && _grid ? _grid.data() : nullptr;
}

// The window's height counts only once it is visible, since before that it need not be the final
// one. The screen's free height stands in for it, and 800 when there is no screen.
int TableWidget::screenHeight() const {
    if (const QWidget* top = window(); top && top->isVisible())
        return top->height();
    if (const QScreen* s = screen())
        return s->availableGeometry().height();
    return 800;
}

void TableWidget::toggleGrid() {
    // Hiding does not discard the grid, so showing it again with unchanged data needs no rebuild.
    _state.showGrid = !_state.showGrid;
    refresh();
}

void TableWidget::showEvent(QShowEvent* event) {
    FieldControl::showEvent(event);
    scheduleAfterFrame();
}

// Several refreshes in one turn of the event loop lead to a single afterFrame. The timer is bound
// to this widget, so it does not fire after the widget's destruction.
void TableWidget::scheduleAfterFrame() {
    if (_afterFrameScheduled)
        return;
    _afterFrameScheduled = true;
    QTimer::singleShot(0, this, &TableWidget::afterFrame);
}

void TableWidget::afterFrame() {
    // Cleared before any return, otherwise no later refresh could schedule another pass.
    _afterFrameScheduled = false;
    if (!_table)
        return;
    // A control made after the flag was cleared (the form's list builds its entries again)
    // still gathers its own grid data once.
    const bool firstTime = _gatherGeneration == 0;
    if (!_table->gridNeedsRefresh() && !firstTime)
        return;
    // A gathering already answers this mark; a newer mark starts a newer gathering.
    if (_gathering && *_gathering == _table->gridRefreshMark())
        return;
    Guarded::start(prepareGridData(), QStringLiteral("grid data"));
}

// Takes its own hold on the table and a guarded pointer to the widget, since each co_await may
// outlast the widget. No member is touched after the loop until self has been checked.
QCoro::Task<> TableWidget::prepareGridData() {
    QPointer<TableWidget> self(this);
    auto table = _table;
    if (!table)
        co_return;
    // Generation and mark are both taken before the first wait. The mark handed to gridRefreshed
    // at the end is therefore the one this data answers, not a newer one set while the rows were
    // loading.
    const quint64 generation = ++_gatherGeneration;
    const quint64 mark = table->gridRefreshMark();
    _gathering = mark;

    const QList<int> rows =
        TableGridMath::rowNumbers(table->calculatedProperties.value(QStringLiteral("tableRows")));
    QList<QList<std::shared_ptr<BaseField>>> data;
    bool failed = false;
    QString error;
    try {
        // Rows load one after another in list order, so an index in the data is a position and not
        // a row number: with tableRows [3,7], index 0 holds row 3.
        for (int n : rows) {
            auto fields = co_await loadAndInitializeFieldsForRow(table, n);
            data << fields;
        }
    } catch (...) {
        // The error is only noted here and handled after the generation check, so an outdated
        // gathering that fails neither logs nor empties the grid.
        failed = true;
        error = currentErrorText();
    }
    // Only the newest gathering fills the grid.
    if (!self || generation != self->_gatherGeneration)
        co_return;
    // An outdated gathering returns above without reaching this, which leaves the newer one's mark
    // in place.
    self->_gathering.reset();
    if (failed) {
        DebugLog::print(QStringLiteral("Error preparing grid data: ") + error);
        // One failed row drops the rows already loaded too, so the grid is never filled with part
        // of the table. The mark is still reported as answered below.
        data.clear();
    }
    auto& state = self->_state;
    QStringList labels;
    if (!data.isEmpty())
        for (const auto& f : data.first())
            labels << f->calculatedProperties.value(QStringLiteral("label"));
    // The same rows of the same field objects (a return from the row editor that changed no
    // row): the grid stays as it is, its editors already show what the fields hold.
    const bool sameRows = self->_gatheringsDone > 0 && data == state.gridData && labels == state.columnLabels;
    state.gridData = data;
    // The first row alone decides the number of columns and their labels.
    state.columnCount = data.isEmpty() ? 0 : int(data.first().size());
    state.columnLabels = labels;
    table->gridRefreshed(mark);
    ++self->_gatheringsDone;
    if (!sameRows)
        ++self->_gridVersion;
    else if (self->_grid)
        self->_grid->refreshValues();
    self->refresh();
    emit self->gridDataPrepared();
}

QCoro::Task<QList<std::shared_ptr<BaseField>>>
TableWidget::loadAndInitializeFieldsForRow(std::shared_ptr<PelmoTableField> table, int rowNumber) {
    // Being static with the table passed by value, this coroutine keeps the table alive while it
    // waits and does not depend on the widget.
    const FormModel model = co_await FormModel::loadFromXmlToTable(
        table->actionGuid, table->formInstanceId, table->formLinkId, table->originalFormId,
        QString::number(rowNumber), table->visitId, table, table->parentForm,
        table->properties.value(QStringLiteral("tableXML")));
    co_return model.fields;
}

QCoro::Task<> TableWidget::sendVisitStatusChange(StateMachineLink) {
    co_return;
}

void TableWidget::openRowEditor() {
    if (!_table)
        return;
    // openEditor is static and gets the widget as a QPointer, so its property writes can finish
    // even if the widget is destroyed meanwhile.
    Guarded::start(openEditor(QPointer<TableWidget>(this), _table), QStringLiteral("row editor"));
}

QCoro::Task<> TableWidget::openEditor(QPointer<TableWidget> host, std::shared_ptr<PelmoTableField> table) {
    // A reference and not a copy, so the reads after each setProperty see the map as it stands
    // then. The table parameter keeps it alive.
    const auto& live = table->calculatedProperties;
    QList<int> rows = TableGridMath::rowNumbers(live.value(QStringLiteral("tableRows")));
    if (!live.value(QStringLiteral("sql")).isEmpty() && rows.isEmpty())
        co_return;
    if (rows.isEmpty()) {
        // A table without sql and without rows gets row 1 here, so that the editor has a row to
        // open. The list is then read back, and if it is still empty nothing opens.
        co_await table->setProperty(QStringLiteral("tableRows"), QStringLiteral("[1]"));
        rows = TableGridMath::rowNumbers(live.value(QStringLiteral("tableRows")));
    }
    if (rows.isEmpty())
        co_return;
    // The editor always opens at the first row.
    co_await table->setProperty(QStringLiteral("currentRow"), QString::number(rows.first()));
    auto* opener = FormScreenOpener::instance();
    if (!opener) {
        DebugLog::print(QStringLiteral("No form screen is registered"));
        co_return;
    }
    // Checked after the last wait before the widget is used as the host of the form screen.
    if (!host)
        co_return;
    ShowFormArgs args;
    args.form = table->parentForm;
    args.label = live.value(QStringLiteral("label"));
    args.tableField = table;
    args.localId = table->formInstanceId;
    args.actionGuid = table->actionGuid;
    args.formLinkId = table->formLinkId;
    args.originalFormId = table->originalFormId;
    args.parentFieldId = table->parentFieldId;
    args.currentRow = live.value(QStringLiteral("currentRow"), QStringLiteral("1"));
    args.visitId = table->visitId;
    args.sendVisitStatusChange = &TableWidget::sendVisitStatusChange;
    args.isNew = false;
    co_await opener->openForm(host, std::move(args));
}
