/*
 * Lays out a table's fields as a framed grid: a bar with counts and a view button, a header row,
 * and a scrolling stack of data rows. Rows, column widths and per-cell keys stay in the
 * TableWidgetState the grid refers to, which must outlive it. The constructor settles the widths,
 * builds the header and one line per row, fixes the height, and then lets fillView build the cells
 * near the visible part. Later scrolls, resizes and shows of the data area run fillView again. A
 * grip drag changes the width in the state first and then passes it to the header cell and the
 * built cells.
 */
#include "controls/table_grid.h"

#include "controls/field_control.h"
#include "controls/table_grid_cells.h"
#include "controls/table_grid_math.h"
#include "core/debug_log.h"
#include "core/text_clip.h"
#include "forms/base_field.h"
#include "ui/line_icon.h"
#include "ui/plain_label.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

namespace {
const QColor kGrey(0x9E, 0x9E, 0x9E);
constexpr int kHeaderHeight = 50;
constexpr int kGripWidth = 8;

// Captions are measured in computeColumnWidths and painted by ElidedLabel with the same sized(14,
// true); if the two fonts differed, the computed widths would not fit the captions.
QFont sized(int pointSize, bool bold = false) {
    QFont f = QApplication::font();
    f.setPointSize(pointSize);
    f.setBold(bold);
    return f;
}

// The view button's two icons: a pencil (to the detailed view) and an eye (to the compact one).
QIcon viewIcon(bool pencil) {
    return lineIcon(QColor(0x61, 0x61, 0x61), [pencil](QPainter& p) {
        if (pencil) {
            p.drawLine(6, 18, 17, 7);
            p.drawLine(9, 20, 19, 10);
            p.drawLine(17, 7, 19, 10);
            p.drawLine(6, 18, 5, 21);
            p.drawLine(5, 21, 9, 20);
        } else {
            QPainterPath eye;
            // The control points at y 3 and 21 pull the lids only halfway: the curves peak at y
            // 7.5 and 16.5, which leaves room for the pupil of radius 3 around (12, 12).
            eye.moveTo(3, 12);
            eye.quadTo(12, 3, 21, 12);
            eye.quadTo(12, 21, 3, 12);
            p.drawPath(eye);
            p.setBrush(QColor(0x61, 0x61, 0x61));
            p.drawEllipse(QPointF(12, 12), 3, 3);
        }
    });
}

// A caption on one line, cut with an ellipsis at the label's width.
class ElidedLabel : public PlainLabel {
public:
    ElidedLabel(const QString& text, QWidget* parent) : PlainLabel(parent), _full(text) {
        setObjectName(QStringLiteral("headerCaption"));
        setFont(sized(14, true));
        setToolTip(plainToolTip(text));
        // An explicit minimum replaces the size hint's lower bound, so the layout may shrink the
        // caption to a narrow column and leave the cut to paintEvent.
        setMinimumWidth(1);
    }
    const QString& fullText() const { return _full; }

protected:
    // The base class was never given the text, so it is drawn here by hand. The ellipsis is worked
    // out from the current width at each paint, which lets a caption grow or shrink with a dragged
    // column.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(TextClip::lineCut(_full), Qt::ElideRight, width()));
    }
    QSize sizeHint() const override {
        // Measured on the caption's line cut: Qt shapes every character it is asked to measure.
        return {fontMetrics().horizontalAdvance(TextClip::lineCut(_full)), fontMetrics().height()};
    }

private:
    QString _full;
};

// The 8-pixel grip at a header cell's right edge; dragging it across resizes the column.
class HeaderGrip : public QWidget {
public:
    HeaderGrip(std::function<void(int)> dragged, QWidget* parent)
        : QWidget(parent), _dragged(std::move(dragged)) {
        setObjectName(QStringLiteral("headerGrip"));
        setFixedWidth(kGripWidth);
        setCursor(Qt::SplitHCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(QPen(QColor(0xBD, 0xBD, 0xBD), 2));
        // In the 50-pixel header the mark runs at x 4 from y 12 to y 37, so it stays clear of the
        // cell's upper and lower edges.
        p.drawLine(width() / 2, height() / 4, width() / 2, height() * 3 / 4);
    }
    void mousePressEvent(QMouseEvent* e) override {
        // Global positions are used because the grip moves along with the column edge it drags;
        // positions relative to the grip would shift under the pointer.
        if (e->button() == Qt::LeftButton)
            _lastX = e->globalPosition().x();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!(e->buttons() & Qt::LeftButton))
            return;
        // The cast drops the fraction, but _lastX advances only by the whole pixels reported, so
        // nothing is lost. From 100.0 to 102.6 reports 2 and keeps 102.0; a further move to 103.1
        // then reports 1.
        const int delta = int(e->globalPosition().x() - _lastX);
        if (delta != 0) {
            _lastX += delta;
            _dragged(delta);
        }
    }

private:
    std::function<void(int)> _dragged;
    double _lastX = 0;
};

// The box of a detailed cell: as tall as its content between the type's two heights; taller
// content scrolls inside it.
class CellBox : public QScrollArea {
public:
    CellBox(QWidget* content, int minHeight, int maxHeight, QWidget* parent)
        : QScrollArea(parent), _min(minHeight), _max(maxHeight) {
        setObjectName(QStringLiteral("cellBox"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The content takes the box's width, so only its height can exceed the box; that is why no
        // horizontal bar is needed.
        setWidgetResizable(true);
        setWidget(content);
        // The content's own layout changes reach the box only through this filter. Without it, an
        // editor that grows or shrinks after construction would keep the height measured by the
        // first fit().
        content->installEventFilter(this);
        fit();
    }

protected:
    // The event is only observed: it goes on to QScrollArea, which watches the same widget to keep
    // its scroll range right.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget() && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show ||
                                    event->type() == QEvent::Hide))
            fit();
        return QScrollArea::eventFilter(watched, event);
    }

private:
    void fit() {
        // isHidden() asks whether the content itself is hidden; isVisible() would also be false
        // while the window is not on screen yet. With limits of 40 and 120, a hint of 90 gives 90,
        // a hint of 300 gives 120, and hidden content gives 40. The lower limit must not exceed
        // the upper one, as std::clamp requires.
        const int wanted = widget() && !widget()->isHidden() ? widget()->sizeHint().height() : 0;
        setFixedHeight(std::clamp(wanted, _min, _max));
    }
    int _min;
    int _max;
};
} // namespace

// ---------------------------------------------------------------------------------------------

QString TableWidgetState::formKeyOf(const QString& cellKey) {
    // The random key is made once per cell key and kept in the state, so a grid rebuilt over the
    // same state finds the same form key for the same cell.
    auto it = cellFormKeys.find(cellKey);
    if (it == cellFormKeys.end())
        it = cellFormKeys.insert(cellKey, QUuid::createUuid().toString(QUuid::WithoutBraces));
    return *it;
}

QString TableWidgetState::lineKeyOf(const QString& cellKey) {
    // A separate map gives the cell a second key of its own, different from the one formKeyOf
    // hands out for the same cell key.
    auto it = cellLineKeys.find(cellKey);
    if (it == cellLineKeys.end())
        it = cellLineKeys.insert(cellKey, QUuid::createUuid().toString(QUuid::WithoutBraces));
    return *it;
}

void TableWidgetState::computeColumnWidths() {
    const QFontMetrics caption(sized(14, true));
    const QFontMetrics value(sized(11));
    QList<QList<TableGridMath::CellSample>> rows;
    // Only the first five rows are sampled, so the cost does not grow with the table; a wider
    // value further down does not widen its column.
    for (int r = 0; r < std::min<qsizetype>(gridData.size(), 5); ++r) {
        QList<TableGridMath::CellSample> samples;
        for (const auto& field : gridData.at(r))
            // Measured on what a cell shows of a value: Qt shapes every character it is asked to measure.
            samples.append({field->type, TextClip::lineCut(TableGridMath::displayValue(
                                             field->type, field->calculatedProperties))});
        rows << samples;
    }
    QStringList captions;
    for (const QString& label : columnLabels)
        captions << TextClip::lineCut(label);
    // Exactly columnCount captions are passed on: with 4 columns and 2 labels two empty ones are
    // added, with 6 labels the mid() below drops the last two.
    while (captions.size() < columnCount)
        captions << QString();
    columnWidths = TableGridMath::columnWidths(
        captions.mid(0, columnCount), rows, compactView,
        [&caption](const QString& t) { return caption.horizontalAdvance(TextClip::lineCut(t)); },
        [&value](const QString& t) { return value.horizontalAdvance(TextClip::lineCut(t)); });
}

// ---------------------------------------------------------------------------------------------

TableGrid::TableGrid(TableWidgetState& state, int screenHeight, QWidget* parent)
    : QFrame(parent), _state(state) {
    // The order below matters: buildHeader reads one width per column, and fillView falls back on
    // the grid's height, which setScreenHeight has to fix first.
    setObjectName(QStringLiteral("tableGrid"));
    // On this path _header, _data and the view button stay null, which is why the scroll bar
    // getters and fillView test for it.
    if (_state.columnCount == 0 || _state.gridData.isEmpty()) {
        buildEmpty();
        return;
    }
    // Widths that match the column count are kept, so columns the user has dragged survive a
    // rebuild of the grid over the same state.
    if (_state.columnWidths.size() != _state.columnCount)
        _state.computeColumnWidths();
    build();
    setScreenHeight(screenHeight);
    fillView();
}

void TableGrid::setScreenHeight(int screenHeight) {
    // The empty box keeps the fixed height of 200 set in buildEmpty.
    if (_empty)
        return;
    setFixedHeight(TableGridMath::gridHeight(int(_state.gridData.size()), _state.compactView, screenHeight));
}

void TableGrid::buildEmpty() {
    _empty = true;
    setStyleSheet(QStringLiteral("#tableGrid { border: 1px solid #BDBDBD; }"));
    setFixedHeight(200);
    auto* layout = new QVBoxLayout(this);
    auto* text = new PlainLabel(this);
    text->setObjectName(QStringLiteral("gridEmpty"));
    FieldControl::styleText(text, QStringLiteral("No hay datos para mostrar en la tabla"), kGrey, 16);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
}

void TableGrid::build() {
    setStyleSheet(
        QStringLiteral("#tableGrid { border: 1px solid #BDBDBD; border-radius: 8px; background: white; }"
                       "#gridCell { border-right: 1px solid #E0E0E0; }"
                       "#headerCell { border-right: 1px solid #E0E0E0; background: #EEEEEE; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(2);

    auto* bar = new QHBoxLayout;
    auto* counts = new PlainLabel(this);
    counts->setObjectName(QStringLiteral("gridCounts"));
    FieldControl::styleText(
        counts, QStringLiteral("%1 filas, %2 columnas").arg(_state.gridData.size()).arg(_state.columnCount),
        kGrey, 12);
    bar->addWidget(counts, 1);
    _viewButton = new QToolButton(this);
    _viewButton->setObjectName(QStringLiteral("viewButton"));
    _viewButton->setAutoRaise(true);
    // The icon and tooltip stand for the view a click leads to, not the current one: the compact
    // grid shows the pencil.
    _viewButton->setIcon(viewIcon(_state.compactView));
    _viewButton->setToolTip(_state.compactView ? QStringLiteral("Cambiar a vista detallada (permite editar)")
                                               : QStringLiteral("Cambiar a vista compacta (solo lectura)"));
    connect(_viewButton, &QToolButton::clicked, this, &TableGrid::viewToggled);
    bar->addWidget(_viewButton);
    layout->addLayout(bar);

    _header = new QScrollArea(this);
    _header->setObjectName(QStringLiteral("gridHeader"));
    _header->setFrameShape(QFrame::NoFrame);
    _header->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _header->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _header->setWidget(buildHeader());
    // The bar is permanently shown, so its height is added; otherwise it would cover the lower
    // part of the 50-pixel cells.
    _header->setFixedHeight(kHeaderHeight + _header->horizontalScrollBar()->sizeHint().height());
    layout->addWidget(_header);

    _data = new QScrollArea(this);
    _data->setObjectName(QStringLiteral("gridData"));
    _data->setFrameShape(QFrame::NoFrame);
    _data->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Permanently shown, so the width it takes is constant and the header's right margin can match
    // it. With 900 pixels of columns, 600 of room and a 15-pixel bar, the data scrolls 900 - 585 =
    // 315 and the header 915 - 600 = 315.
    _data->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _data->setWidgetResizable(true);
    _data->setWidget(buildRows());
    layout->addWidget(_data, 1);
    // The header leaves room for the data's vertical bar, so both scroll across the same range.
    _headerRow->layout()->setContentsMargins(0, 0, _data->verticalScrollBar()->sizeHint().width(), 0);

    if (_state.gridData.size() > 6) {
        auto* more = new PlainLabel(this);
        more->setObjectName(QStringLiteral("gridMoreRows"));
        FieldControl::styleText(more, QStringLiteral("Desplázate para ver más filas"), kGrey, 11);
        QFont f = more->font();
        f.setItalic(true);
        more->setFont(f);
        more->setAlignment(Qt::AlignCenter);
        layout->addWidget(more);
    }

    // Connected last, once both areas hold their content, so building them does not set off scroll
    // handling. The two horizontal handlers call each other; their comparison of values ends the
    // exchange.
    connect(_data->horizontalScrollBar(), &QScrollBar::valueChanged, this, &TableGrid::onDataScroll);
    connect(_data->verticalScrollBar(), &QScrollBar::valueChanged, this, &TableGrid::fillView);
    // The viewport gets its size only when the grid is laid out, after the constructor's fillView;
    // the filter catches that moment and later resizes.
    _data->viewport()->installEventFilter(this);
    connect(_header->horizontalScrollBar(), &QScrollBar::valueChanged, this, &TableGrid::onHeaderScroll);
}

QWidget* TableGrid::buildHeader() {
    _headerRow = new QWidget;
    _headerRow->setObjectName(QStringLiteral("headerRow"));
    auto* row = new QHBoxLayout(_headerRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The row is always as wide as its cells and margin ask, also after a grip drag or a change of
    // margin: a narrower row would squeeze the cells' places while each keeps its width, so that
    // each would start left of its column and hide the grip of the one before.
    row->setSizeConstraint(QLayout::SetFixedSize);
    for (int c = 0; c < _state.columnCount; ++c) {
        auto* cell = new QFrame(_headerRow);
        cell->setObjectName(QStringLiteral("headerCell"));
        cell->setFixedHeight(kHeaderHeight);
        auto* inner = new QHBoxLayout(cell);
        // No right margin, so the grip sits directly on the column's edge.
        inner->setContentsMargins(6, 0, 0, 0);
        inner->setSpacing(0);
        inner->addWidget(new ElidedLabel(_state.columnLabels.value(c), cell), 1);
        // The index is captured by value, since each grip has to report its own column long after
        // the loop has ended.
        inner->addWidget(new HeaderGrip([this, c](int delta) { dragGrip(c, delta); }, cell));
        row->addWidget(cell);
        _headerCells << cell;
    }
    row->addStretch(1);
    // at() needs a width for each column; the constructor has made sure of that before build()
    // runs.
    for (int c = 0; c < _state.columnCount; ++c)
        _headerCells.at(c)->setFixedWidth(_state.columnWidths.at(c));
    return _headerRow;
}

QWidget* TableGrid::buildRows() {
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("gridRows"));
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Every row gets its line now; its cells only once it comes into view, so that a long table
    // does not build thousands of controls that nobody looks at.
    for (int r = 0; r < _state.gridData.size(); ++r) {
        auto* line = new QWidget(rows);
        line->setObjectName(QStringLiteral("gridRow"));
        // Without this the palette's Window colour would not be painted and the alternating
        // stripes would not show.
        line->setAutoFillBackground(true);
        QPalette p = line->palette();
        p.setColor(QPalette::Window, r % 2 == 0 ? QColor(Qt::white) : QColor(0xF5, 0xF5, 0xF5));
        line->setPalette(p);
        column->addWidget(line);
        // _rows and _cells grow in step, so one index serves both; an empty cell list is what
        // rowBuilt reads as not built yet.
        _rows << line;
        _cells << QList<QWidget*>();
    }
    column->addStretch(1);
    // The first row is built for real to give the others a height to stand in with. There is at
    // least one, as the constructor sends empty data to buildEmpty.
    buildRow(0);
    // At least 1, so that placeholders take up some room and fillView still advances across them.
    _rowEstimate = std::max(1, _rows.first()->sizeHint().height());
    for (int r = 1; r < _rows.size(); ++r)
        _rows.at(r)->setFixedHeight(_rowEstimate);
    return rows;
}

void TableGrid::buildRow(int r) {
    // A row is built at most once, so fillView and cell() may ask for it repeatedly; indexes out
    // of range are ignored.
    if (r < 0 || r >= _rows.size() || rowBuilt(r))
        return;
    QWidget* line = _rows.at(r);
    // Lifts the fixed placeholder height; otherwise a row taller than the first would be cut off
    // at the first row's height.
    line->setMinimumHeight(0);
    line->setMaximumHeight(QWIDGETSIZE_MAX);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QList<QWidget*> cells;
    const auto& fields = _state.gridData.at(r);
    for (int c = 0; c < _state.columnCount; ++c) {
        QWidget* cell = nullptr;
        if (c < fields.size()) {
            cell = buildCell(fields.at(c), r, c);
        } else {
            // A row with fewer fields than columns gets bare frames, which keep the column lines
            // complete. They have no layout, and refreshValues skips them for that reason.
            cell = new QFrame;
            cell->setObjectName(QStringLiteral("gridCell"));
        }
        cell->setParent(line);
        // The width is applied after the content exists, because applyWidth has to find the cell's
        // box to narrow it as well.
        applyWidth(cell, _state.columnWidths.value(c));
        row->addWidget(cell, 0, Qt::AlignTop);
        cells << cell;
    }
    row->addStretch(1);
    _cells[r] = cells;
    // Widgets put under a parent already on screen start hidden, so cells built while scrolling
    // are shown here; in a line not visible yet they appear together with it.
    if (line->isVisible())
        for (QWidget* cell : std::as_const(cells))
            cell->show();
}

// Walks the rows from the top, with y as the running upper edge of row r. With rows of 40, a
// scroll position of 400 and a viewport of 200, bottom is 640 and rows 9 (y 360) to 16 (y 640) get
// built. Rows above are only counted.
void TableGrid::fillView() {
    if (!_data || _rows.isEmpty())
        return;
    const int top = _data->verticalScrollBar()->value();
    // Before the grid is laid out its viewport has no size yet: the grid's own height bounds it.
    const int shown = _data->viewport()->isVisible() ? _data->viewport()->height() : height();
    const int bottom = top + shown + _rowEstimate;
    int y = 0;
    for (int r = 0; r < _rows.size() && y <= bottom; ++r) {
        if (!rowBuilt(r) && y + _rowEstimate >= top)
            buildRow(r);
        // A built row is measured by its size hint, since the layout may not have given a row just
        // built its final height yet.
        y += rowBuilt(r) ? _rows.at(r)->sizeHint().height() : _rowEstimate;
    }
}

bool TableGrid::eventFilter(QObject* watched, QEvent* event) {
    if (_data && watched == _data->viewport() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        fillView();
    return QFrame::eventFilter(watched, event);
}

QWidget* TableGrid::buildCell(const std::shared_ptr<BaseField>& field, int row, int column) {
    auto* cell = new QFrame;
    cell->setObjectName(QStringLiteral("gridCell"));
    auto* layout = new QVBoxLayout(cell);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(cellContent(field, row, column, cell));
    return cell;
}

// Builds what goes inside a cell's frame; buildCell uses it for a new cell and refreshValues to
// replace the content of an existing one. The field must not be null.
QWidget* TableGrid::cellContent(const std::shared_ptr<BaseField>& field, int row, int column, QWidget* cell) {
    QWidget* content = nullptr;
    try {
        if (_state.compactView) {
            content = TableGridCells::compactCell(*field, cell);
        } else {
            // The key combines the field's name with its grid position, so the same field name in
            // two rows leads to separate form keys.
            const QString key = TableGridMath::cellKey(field->internalName, row, column);
            // The content starts without a parent; the CellBox takes ownership of it through
            // setWidget.
            GridCellArgs args{field, _state.formKeyOf(key), _state.lineKeyOf(key), nullptr};
            QWidget* inner = TableGridCells::detailedContent(args);
            const auto& type = TableGridMath::cellType(field->type);
            content = new CellBox(inner, type.minHeight, type.maxHeight, cell);
        }
    } catch (...) {
        DebugLog::print(QStringLiteral("Error building grid cell ") + field->type);
        delete content;
        content = TableGridCells::errorCell(field->type, cell);
    }
    return content;
}

void TableGrid::refreshValues() {
    if (_empty || !_state.compactView)
        return; // the detailed cells follow their fields themselves
    // Rows not built yet have an empty cell list and are passed over; they read the current values
    // when buildRow reaches them.
    for (int r = 0; r < _cells.size(); ++r) {
        const auto& fields = _state.gridData.value(r);
        for (int c = 0; c < _cells.at(r).size() && c < fields.size(); ++c) {
            QWidget* cell = _cells.at(r).at(c);
            QLayout* layout = cell->layout();
            if (!layout)
                continue;
            // takeAt hands over the layout item but not its widget, so both are deleted. The frame
            // itself stays, and with it the column width and pointers obtained from cell().
            while (QLayoutItem* item = layout->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            QWidget* content = cellContent(fields.at(c), r, c, cell);
            layout->addWidget(content);
            // The cell may already be on screen, where a newly added child does not show by
            // itself.
            content->show();
        }
    }
}

void TableGrid::applyWidth(QWidget* cell, int width) {
    // Fixing the frame alone would not be enough for a detailed cell: its box gets its own width,
    // 112 in a column of 120, and never less than 0. Compact cells have no such box.
    cell->setFixedWidth(width);
    // A detailed cell's content is 8 pixels narrower than its column.
    if (auto* box = cell->findChild<QScrollArea*>(QStringLiteral("cellBox"), Qt::FindDirectChildrenOnly))
        box->setFixedWidth(std::max(0, width - 8));
}

void TableGrid::applyWidth(int column) {
    const int width = _state.columnWidths.value(column);
    if (column < _headerCells.size())
        _headerCells.at(column)->setFixedWidth(width);
    // Rows without cells need nothing here: buildRow takes the width from the state when their
    // turn comes.
    for (const auto& cells : std::as_const(_cells))
        if (column < cells.size())
            applyWidth(cells.at(column), width);
}

void TableGrid::dragGrip(int column, int delta) {
    if (column < 0 || column >= _state.columnWidths.size())
        return;
    // The state is changed before the widgets, because applyWidth(column) reads the new width from
    // there.
    _state.columnWidths[column] = TableGridMath::draggedWidth(_state.columnWidths.at(column), delta);
    applyWidth(column);
}

void TableGrid::onDataScroll(int value) {
    if (!_header->isVisible() || !_data->isVisible())
        return;
    // The comparison stops the echo: the header's bar reports the new value to onHeaderScroll,
    // which finds the data already there.
    if (_header->horizontalScrollBar()->value() != value)
        _header->horizontalScrollBar()->setValue(value);
}

void TableGrid::onHeaderScroll(int value) {
    if (!_header->isVisible() || !_data->isVisible())
        return;
    if (_data->horizontalScrollBar()->value() != value)
        _data->horizontalScrollBar()->setValue(value);
}

QScrollBar* TableGrid::dataAcross() const {
    return _data ? _data->horizontalScrollBar() : nullptr;
}
QScrollBar* TableGrid::dataDown() const {
    return _data ? _data->verticalScrollBar() : nullptr;
}
QScrollBar* TableGrid::headerAcross() const {
    return _header ? _header->horizontalScrollBar() : nullptr;
}

QWidget* TableGrid::cell(int row, int column) {
    // Building first means a row far outside the view can be asked for too; a bad row index passes
    // through here unharmed and is turned into nullptr below.
    buildRow(row);
    if (row < 0 || row >= _cells.size() || column < 0 || column >= _cells.at(row).size())
        return nullptr;
    return _cells.at(row).at(column);
}

QWidget* TableGrid::headerCell(int column) const {
    // value() yields a null pointer for a column outside the header, also in the empty box.
    return _headerCells.value(column);
}
