/*
 * Shows a data-source field as a caption, a value line and two rules, and fills the value line
 * from rows read asynchronously. A refresh raises the generation, enters the loading state and
 * queues load, which awaits requestRows and hands the rows or the error text to showAnswer. That
 * method reconciles the live value with the rows and sets the state; showState then makes the
 * widgets match it, and applyWidths cuts the text to size. Clicks on the value reach openLookup
 * through the event filter. Code that changes the state or the rows has to call showState
 * afterwards.
 */
#include "controls/datasource_widget.h"

#include "controls/control_icons.h"
#include "controls/grid_cell_edit.h"
#include "controls/lookup_opener.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "core/text_clip.h"
#include "forms/fields/pelmo_datasource_field.h"
#include "forms/row_source.h"
#include "ui/plain_label.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QString kValue = QStringLiteral("value");
const QString kText = QStringLiteral("text");
const QString kWhite = QStringLiteral("#ffffff");

// Setting a style sheet makes Qt style the widget again even when the text is the same, so an
// unchanged colour is skipped.
void colourRule(QFrame* rule, const QString& css) {
    const QString sheet = QStringLiteral("background: %1; border: none;").arg(css);
    if (rule->styleSheet() != sheet)
        rule->setStyleSheet(sheet);
}

QFrame* makeRule(QWidget* parent, const char* name) {
    auto* rule = new QFrame(parent);
    rule->setObjectName(QString::fromLatin1(name));
    rule->setFixedHeight(1);
    return rule;
}

// The text and its arrow, as one line that cuts the text with an ellipsis.
void setElided(QLabel* label, const QString& text, int width) {
    // At least 20 pixels are passed on: a 40-pixel box less its 30-pixel arrow leaves 10, which is
    // raised to 20.
    label->setText(
        label->fontMetrics().elidedText(TextClip::displayCut(text), Qt::ElideRight, std::max(20, width)));
}
} // namespace

DatasourceWidget::DatasourceWidget(const QString& key, std::shared_ptr<BaseField> field, bool inTable,
                                   QWidget* parent)
    : FieldControl(std::move(field), inTable, FormulaFlags::datasource, parent), _key(key) {
    // Called from this body and not left to the base constructor, because virtual calls made while
    // FieldControl is being constructed would not reach the overrides of this class.
    start();
}

PelmoDatasourceField& DatasourceWidget::datasource() const {
    return static_cast<PelmoDatasourceField&>(field());
}

// Sources "2" and "3" name their column in queryValue; any other text, the empty one included,
// uses valueColumn. The test must stay the same as in textColumn, since both names are used to
// read cells of the same rows.
QString DatasourceWidget::valueColumn() const {
    const QString origin = live(QStringLiteral("externalSource"));
    const bool query = origin == QLatin1String("2") || origin == QLatin1String("3");
    return live(query ? QStringLiteral("queryValue") : QStringLiteral("valueColumn"));
}

QString DatasourceWidget::textColumn() const {
    const QString origin = live(QStringLiteral("externalSource"));
    const bool query = origin == QLatin1String("2") || origin == QLatin1String("3");
    return live(query ? QStringLiteral("queryText") : QStringLiteral("textColumn"));
}

QString DatasourceWidget::errorText() const {
    return live(QStringLiteral("errorMessage"));
}

FormulaPanel::Lines DatasourceWidget::formulaLines() const {
    return {{QStringLiteral("ID:"), field().realId},
            {QStringLiteral("Tabla:"), live(QStringLiteral("tableName"))},
            {QStringLiteral("Columna valor:"), live(QStringLiteral("valueColumn"))},
            {QStringLiteral("Columna texto:"), live(QStringLiteral("textColumn"))},
            {QStringLiteral("Filtro:"), field().properties.value(QStringLiteral("filter"))},
            {QStringLiteral("Filtro calculado:"),
             PelmoDatasourceField::sanitizeWhereClause(live(QStringLiteral("filter")))},
            {QStringLiteral("value:"), live(kValue)},
            {QStringLiteral("text:"), live(kText)}};
}

// Creates the widgets of both layouts, the one-row line and the tap row, just once; refreshBody
// and showState later choose between them by visibility alone. The bottom rule is a child of the
// column and not of the value area, so it stays in view while the rows are loading or have failed.
void DatasourceWidget::buildBody(QVBoxLayout* body) {
    auto* parent = body->parentWidget();
    _column = new QWidget(parent);
    _column->setObjectName(_key);
    auto* column = new QVBoxLayout(_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setAlignment(Qt::AlignLeft);
    _caption = new PlainLabel(_column);
    _caption->setObjectName(QStringLiteral("caption"));
    _caption->setWordWrap(true);
    column->addWidget(_caption);
    _topRule = makeRule(_column, "topRule");
    column->addWidget(_topRule);

    _progress = makeRule(_column, "progressLine");
    colourRule(_progress, QStringLiteral("#E0E0E0"));
    column->addWidget(_progress);
    _message = new PlainLabel(_column);
    _message->setObjectName(QStringLiteral("rowsMessage"));
    _message->setWordWrap(true);
    column->addWidget(_message);

    _valueArea = new QWidget(_column);
    _valueArea->setObjectName(QStringLiteral("valueArea"));
    auto* area = new QVBoxLayout(_valueArea);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(0);
    _panel = makePanel(_valueArea);
    area->addWidget(_panel);

    _oneRowLine = new QWidget(_valueArea);
    auto* line = new QHBoxLayout(_oneRowLine);
    line->setContentsMargins(0, 0, 0, 0);
    _rowCaption = new PlainLabel(_oneRowLine);
    _rowCaption->setObjectName(QStringLiteral("oneRowCaption"));
    _rowCaption->setWordWrap(true);
    line->addWidget(_rowCaption);
    line->addStretch(1);
    _valueBox = new QWidget(_oneRowLine);
    _valueBox->setObjectName(QStringLiteral("valueBox"));
    _valueBox->setCursor(Qt::PointingHandCursor);
    auto* box = new QHBoxLayout(_valueBox);
    box->setContentsMargins(0, 0, 0, 0);
    _boxText = new PlainLabel(_valueBox);
    _boxText->setObjectName(QStringLiteral("chosenText"));
    box->addWidget(_boxText, 1);
    _boxArrow = new PlainLabel(_valueBox);
    _boxArrow->setObjectName(QStringLiteral("arrow"));
    box->addWidget(_boxArrow);
    // The box is a bare QWidget with no click signal, so its mouse releases are caught in
    // eventFilter; the tap row below is handled alike.
    _valueBox->installEventFilter(this);
    line->addWidget(_valueBox);
    area->addWidget(_oneRowLine);

    _tapRow = new QWidget(_valueArea);
    _tapRow->setObjectName(QStringLiteral("valueRow"));
    _tapRow->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(_tapRow);
    row->setContentsMargins(0, 0, 0, 0);
    _rowText = new PlainLabel(_tapRow);
    _rowText->setObjectName(QStringLiteral("chosenText"));
    row->addWidget(_rowText, 1);
    _rowArrow = new PlainLabel(_tapRow);
    _rowArrow->setObjectName(QStringLiteral("arrow"));
    row->addWidget(_rowArrow);
    _tapRow->installEventFilter(this);
    area->addWidget(_tapRow);
    column->addWidget(_valueArea);

    _bottomRule = makeRule(_column, "bottomRule");
    column->addWidget(_bottomRule);
    body->addWidget(_column);
}

void DatasourceWidget::refreshBody() {
    const QColor color = textColor();
    const bool white = live(QStringLiteral("textColor")) == kWhite;
    const bool oneRow = live(QStringLiteral("oneRow"), QStringLiteral("0")) == QLatin1String("1");
    // With oneRow the label stands beside the value, in the caption that showState fills, so the
    // one above is hidden. In a table neither caption is shown.
    const bool captionShown = !oneRow && !inTable();
    _caption->setVisible(captionShown);
    styleCaption(_caption, live(QStringLiteral("label")), color);
    _topRule->setVisible(captionShown);
    colourRule(_topRule, white ? kWhite : QStringLiteral("#E0E0E0"));
    // White text decides first, then oneRow: a one-row field with white text gets a white rule,
    // not the light grey one.
    colourRule(_bottomRule, white    ? kWhite
                            : oneRow ? QStringLiteral("#E0E0E0")
                                     : QStringLiteral("rgba(0, 0, 0, 97)"));
    paintBackground(_column, backgroundColor());

    // A new request at every rebuild; the answers of the earlier ones are dropped.
    const quint64 generation = ++_generation;
    // The state changes before the read is queued, so the previous choice is hidden at once and
    // only the progress line shows until an answer comes.
    _state = RowsState::loading;
    showState();
    // The read starts from the event loop, after the current refresh has ended. If two refreshes
    // run in one turn with generations 4 and 5, both timers fire but the first finds 5 and stops,
    // so a single read starts. With this as the timer's context, nothing runs once the widget is
    // destroyed.
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == _generation)
            Guarded::start(load(QPointer<DatasourceWidget>(this), generation),
                           QStringLiteral("data-source rows"));
    });
}

// Not a coroutine itself: it hands on the field's task, so the throw for a field of another class
// happens during the call, inside the try of load, and ends as the failed state.
QCoro::Task<QList<sql::Row>> DatasourceWidget::requestRows() {
    auto* field = qobject_cast<PelmoDatasourceField*>(&this->field());
    if (!field)
        throw PelmoError(QStringLiteral("not a data-source field"));
    return field->getDatasourceData();
}

// Static, with a QPointer instead of this, because the widget can be destroyed while the read is
// suspended. The field is held by its own shared pointer for that time. Nothing may touch self
// after the co_await before it has been tested again.
QCoro::Task<> DatasourceWidget::load(QPointer<DatasourceWidget> self, quint64 generation) {
    if (!self)
        co_return;
    // The field answers after it has settled its own choice against the rows.
    auto keep = self->fieldPtr();
    QList<sql::Row> rows;
    bool failed = false;
    QString error;
    // The handler only notes the error, so rows and failures both pass the check below before the
    // widget is touched.
    try {
        auto request = self->requestRows();
        rows = co_await std::move(request);
    } catch (...) {
        failed = true;
        error = currentErrorText();
    }
    // The null test has to come first, as the generation is read through self. When a newer
    // refresh has taken over, its own load brings the answer and ends the loading state.
    if (!self || generation != self->_generation)
        co_return;
    self->showAnswer(rows, failed, error);
}

void DatasourceWidget::showAnswer(const QList<sql::Row>& rows, bool failed, const QString& error) {
    // A failure also drops the rows of the previous answer, so neither the arrow nor a lookup
    // works from them.
    _rows = failed ? QList<sql::Row>() : rows;
    if (failed) {
        _state = RowsState::failed;
        // The message is filled here because showState only switches its visibility.
        styleText(_message, QStringLiteral("Error: ") + error, textColor());
        showState();
        return;
    }
    if (rows.isEmpty()) {
        _state = RowsState::empty;
        styleText(_message, QStringLiteral("No hay información"), textColor());
        showState();
        return;
    }
    const QString vc = valueColumn();
    const QString tc = textColumn();
    auto& liveMap = field().calculatedProperties;
    const QString value = liveMap.value(kValue);
    bool found = false;
    // Cells are compared with the live value as exact text. An empty value counts as found when
    // some row has an empty value cell, and the live text is then left alone.
    for (const sql::Row& row : rows) {
        if (RowSource::cellText(row, vc) == value) {
            found = true;
            break;
        }
    }
    // For example, a value of 7 against rows 1, 2 and 3 is not found: value and text are emptied,
    // and the test for an empty value further down then takes row 1.
    if (!found) {
        // Only the live map: no store, no dependents, no notice.
        liveMap.set(kValue, QString());
        liveMap.set(kText, QString());
    }
    // What the control shows of the chosen text: a head that displayCut gives alike (the field keeps it
    // whole).
    _chosen = liveMap.value(kText).left(TextClip::rowHead);
    const QString firstValue = RowSource::cellText(rows.first(), vc);
    // A first row whose own value cell is empty is not taken, so the field stays without a choice.
    if (liveMap.value(kValue).isEmpty() && !firstValue.isEmpty()) {
        const QString firstText = RowSource::cellText(rows.first(), tc);
        // Set ahead of the write, so the first row's text is already on screen while the live map
        // is still empty.
        _chosen = firstText.left(TextClip::rowHead);
        // Written once this frame is drawn.
        QTimer::singleShot(0, this, [this, firstValue, firstText] {
            write(kValue, firstValue);
            write(kText, firstText);
        });
    }
    _state = RowsState::shown;
    showState();
}

void DatasourceWidget::showState() {
    _progress->setVisible(_state == RowsState::loading);
    _message->setVisible(_state == RowsState::failed || _state == RowsState::empty);
    const bool shown = _state == RowsState::shown;
    _valueArea->setVisible(shown);
    // The widgets of a hidden value area are left as they were; the next shown state sets all of
    // them again.
    if (!shown)
        return;
    _panel->setVisible(formulasShown());
    // Read after showAnswer has corrected the live map, so a value that was just emptied is listed
    // as empty.
    _panel->setLines(formulaLines());
    const QColor color = textColor();
    const bool oneRow = live(QStringLiteral("oneRow"), QStringLiteral("0")) == QLatin1String("1");
    _oneRowLine->setVisible(oneRow);
    _tapRow->setVisible(!oneRow);
    _rowCaption->setVisible(oneRow && !inTable());
    styleCaption(_rowCaption, live(QStringLiteral("label")), color);
    // The arrow needs at least two rows to choose from; a click opens the lookup without it too.
    const bool arrow = _rows.size() >= 2;
    const QPixmap arrowPixmap = ControlIcons::dropdownArrow(color).pixmap(24, 24);
    for (QLabel* a : {_boxArrow, _rowArrow}) {
        a->setVisible(arrow);
        a->setPixmap(arrowPixmap);
    }
    for (QLabel* t : {_boxText, _rowText})
        styleText(t, _chosen, color);
    // Must come last: styleText was given the whole text, and the elided one is measured with the
    // label's font and put over it.
    applyWidths();
}

void DatasourceWidget::applyWidths() {
    // A resize can arrive before buildBody has made the widgets, and in the other states the value
    // area is hidden.
    if (!_valueArea || _state != RowsState::shown)
        return;
    const int windowWidth = window()->width();
    _rowCaption->setFixedWidth(std::max(0, windowWidth / 2));
    // A window 400 wide gives a box of 168, or 368 in a table; with the arrow's 30 taken off, the
    // text gets 138 or 338. A window of 100 would give 18, which is raised to 40.
    const int boxWidth = std::max(40, inTable() ? windowWidth - 32 : windowWidth / 2 - 32);
    _valueBox->setFixedWidth(boxWidth);
    const int arrowWidth = _rows.size() >= 2 ? 30 : 0;
    setElided(_boxText, _chosen, boxWidth - arrowWidth);
    setElided(_rowText, _chosen, std::max(width(), 60) - arrowWidth);
}

void DatasourceWidget::resizeEvent(QResizeEvent* event) {
    FieldControl::resizeEvent(event);
    // The text is cut again from the stored choice and not from the label, so widening the control
    // brings back what was elided.
    applyWidths();
}

bool DatasourceWidget::showsArrow() const {
    return _state == RowsState::shown && _rows.size() >= 2;
}

bool DatasourceWidget::eventFilter(QObject* watched, QEvent* event) {
    // Acts on the release of the left button and ends the event there; everything else goes on to
    // the base filter.
    if ((watched == _tapRow || watched == _valueBox) && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        openLookup();
        return true;
    }
    return FieldControl::eventFilter(watched, event);
}

namespace {
// The lookup, then, for a grid cell, the recount of its table.
QCoro::Task<> lookUp(LookupOpener* opener, QWidget* host, QList<sql::Row> rows, QString valueColumn,
                     QString textColumn, std::shared_ptr<PelmoDatasourceField> field, bool gridCell) {
    // The rows, column names and field are held by this coroutine itself, so what follows the
    // lookup reads nothing from the widget, which may be gone by then.
    co_await opener->openDatasourceLookup(host, std::move(rows), std::move(valueColumn),
                                          std::move(textColumn), field);
    if (gridCell)
        co_await gridCellEdited(field);
}
} // namespace

void DatasourceWidget::openLookup() {
    auto* opener = LookupOpener::instance();
    // The cast gives null for a field of another class; that case and a missing opener both end in
    // the log line, and the click has no other effect.
    auto field = std::dynamic_pointer_cast<PelmoDatasourceField>(fieldPtr());
    if (!opener || !field) {
        DebugLog::print(QStringLiteral("No lookup screen is registered"));
        return;
    }
    // The lookup writes the chosen row; the field's notice rebuilds this control.
    Guarded::start(lookUp(opener, this, _rows, valueColumn(), textColumn(), field, inTable()),
                   QStringLiteral("data-source lookup"));
}
