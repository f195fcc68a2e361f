/*
 * Draws one field and sends its writes. start() builds the views and subscribes to the field; from
 * then on its notices lead to refresh(), which settles on the error view, an empty control while
 * loading, or the body, in that order. Writes go the other way: write() wraps a value in a job,
 * enqueue() queues it, and drain() runs the jobs one at a time and then refreshes the control. The
 * queue is shared with the running drain, so queued writes can outlive the control. FormulaPanel
 * shows caption and value lines in both views.
 */
#include "controls/field_control.h"

#include "controls/grid_cell_edit.h"

#include "core/guarded.h"
#include "core/text_clip.h"
#include "forms/base_field.h"
#include "forms/formula_failure.h"
#include "forms/notice_batch.h"
#include "ui/plain_label.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <deque>

namespace {
const QString kGrey = QStringLiteral("#EEEEEE");
}

FormulaPanel::FormulaPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("formulaPanel"));
    QWidget::setVisible(false);
}

void FormulaPanel::setVisible(bool visible) {
    // A null _rows marks a panel not built yet. Lines set before that are only kept in _lines, and
    // build() fills them in.
    if (visible && !_rows)
        build();
    QWidget::setVisible(visible);
}

void FormulaPanel::build() {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(kGrey));
    setPalette(p);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    auto* icon = new PlainLabel(QStringLiteral("\u0192"), this); // the function sign
    QFont f = icon->font();
    f.setPointSize(20);
    f.setItalic(true);
    icon->setFont(f);
    row->addWidget(icon, 0, Qt::AlignTop);
    _rows = new QVBoxLayout;
    _rows->setSpacing(0);
    row->addLayout(_rows, 1);
    fillRows();
}

void FormulaPanel::setLines(const Lines& lines) {
    // Refreshes pass the lines again each time; stopping on equal ones avoids deleting and
    // remaking all the labels.
    if (lines == _lines)
        return;
    _lines = lines;
    if (_rows)
        fillRows();
}

void FormulaPanel::fillRows() {
    while (auto* item = _rows->takeAt(0)) {
        // A layout item doesn't own its widget, so the label and the item taken out are deleted
        // separately.
        delete item->widget();
        delete item;
    }
    for (const auto& [caption, value] : std::as_const(_lines)) {
        auto* c = new PlainLabel(this);
        FieldControl::styleText(c, caption, Qt::black);
        auto* v = new PlainLabel(this);
        FieldControl::styleText(v, value, Qt::black);
        QFont f = v->font();
        f.setBold(true);
        v->setFont(f);
        v->setWordWrap(true);
        _rows->addWidget(c);
        _rows->addWidget(v);
    }
}

QString FormulaPanel::text() const {
    QStringList out;
    for (const auto& [caption, value] : _lines)
        out << caption + QLatin1Char(' ') + value;
    return out.join(QLatin1Char('\n'));
}

// Held by shared pointer both by the control and by a running drain(), so it stays alive when the
// control is destroyed in the middle of a write; owner then turns null.
struct FieldControl::WriteQueue {
    std::deque<std::function<QCoro::Task<>()>> jobs;
    bool running = false;
    QPointer<FieldControl> owner; // refreshed once the writes have run
};

FieldControl::FieldControl(std::shared_ptr<BaseField> field, bool inTable,
                           std::optional<FormulaFlags::Type> flagType, QWidget* parent)
    : QWidget(parent), _field(std::move(field)), _inTable(inTable), _flagType(flagType),
      _writes(std::make_shared<WriteQueue>()) {
    _writes->owner = this;
}

FieldControl::~FieldControl() = default;

namespace {
// Why the field's visibility has no answer: then it is shown, so that it can be seen and filled.
QString unseenReason(const BaseField& field) {
    return unknownValue(field, QStringLiteral("visible"));
}
} // namespace

void FieldControl::start() {
    if (_flagType)
        FormulaFlags::readPreference(*_flagType);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // A field whose visibility has no answer keeps its input: the reason shows over it.
    _errorMode = !errorText().isEmpty() && unseenReason(*_field).isEmpty();
    _body = new QWidget(this);
    _body->setObjectName(QStringLiteral("normalView"));
    auto* bodyLayout = new QVBoxLayout(_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    // A control whose error view is fixed never reaches its input.
    if (!_errorMode || choosesErrorOnRefresh()) {
        // Runs before the first refresh(), because refreshBody() relies on the widgets made here.
        // When skipped, _body stays empty and refresh() keeps it hidden behind the error view.
        buildBody(bodyLayout);
        _bodyBuilt = true;
    }
    outer->addWidget(_body);
    // Must be set before the refresh() below, which does nothing while this is false.
    _started = true;
    // Redrawn once per cascade, with the field's last properties.
    connect(_field.get(), &BaseField::changed, this,
            [this] { NoticeBatch::redraw(this, [this] { refresh(); }); });
    refresh();
}

void FieldControl::makeErrorView() {
    _errorView = new QWidget(this);
    _errorView->setObjectName(QStringLiteral("errorView"));
    auto* errorLayout = new QVBoxLayout(_errorView);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    // Without a flag type there is no panel, so refresh() tests _errorPanel before using it.
    if (_flagType) {
        _errorPanel = new FormulaPanel(_errorView);
        errorLayout->addWidget(_errorPanel);
    }
    _errorLabel = new PlainLabel(_errorView);
    _errorLabel->setObjectName(QStringLiteral("errorText"));
    _errorLabel->setWordWrap(true);
    errorLayout->addWidget(_errorLabel);
    // start() gave this widget a QVBoxLayout, which makes the cast valid; it must have run first.
    // Index 0 puts the error above the body.
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, _errorView);
}

bool FieldControl::showsContent() const {
    // isVisibleTo(this) asks about the body relative to this control, so the answer doesn't change
    // when the control's own window or page is not on screen.
    return !_errorMode && _body && _body->isVisibleTo(this);
}

QString FieldControl::inputRefusal() const {
    // A hidden field asks nothing of the seller, as its own check says.
    if (_bodyBuilt || !contentVisible())
        return {};
    return errorText();
}

bool FieldControl::writesPending() const {
    return _writes->running || !_writes->jobs.empty();
}

void FieldControl::refresh() {
    if (!_started)
        return;
    // Types that don't choose again keep the mode set in start(), even if the error text changes
    // later.
    if (choosesErrorOnRefresh())
        _errorMode = !errorText().isEmpty();
    if (const QString unseen = unseenReason(*_field); !unseen.isEmpty()) {
        if (!_unseenNote) {
            _unseenNote = new PlainLabel(this);
            _unseenNote->setObjectName(QStringLiteral("visibilityReason"));
            _unseenNote->setWordWrap(true);
            static_cast<QVBoxLayout*>(layout())->insertWidget(0, _unseenNote);
        }
        styleText(_unseenNote, unseen, Qt::red);
        _unseenNote->show();
    } else if (_unseenNote) {
        _unseenNote->hide();
    }
    // The error view wins over loading and visibility: a field with both an error and isLoading
    // "1" shows the error.
    if (_errorMode) {
        if (!_errorView)
            makeErrorView();
        _body->hide();
        if (_errorPanel) {
            _errorPanel->setVisible(formulasShown());
            _errorPanel->setLines(formulaLines());
        }
        styleText(_errorLabel, errorText(), Qt::red);
        _errorView->show();
        return;
    }
    if (_errorView)
        _errorView->hide();
    if (loadingValue() == QLatin1String("1")) {
        _body->hide();
        return;
    }
    const bool shown = contentVisible();
    // Types that keep their body go on to refreshBody() even when hidden, and must hide their own
    // content there; the panels below stay up to date.
    if (!shown && !keepsBodyWhenHidden()) {
        _body->hide();
        return;
    }
    for (auto* panel : std::as_const(_panels)) {
        panel->setVisible(formulasShown());
        panel->setLines(formulaLines());
    }
    paintBackground(_body, backgroundColor());
    refreshBody();
    _body->show();
}

bool FieldControl::isVisibleValue(const QString& visible) {
    return visible.isEmpty() || visible == QLatin1String("1") || visible == QLatin1String("'1'");
}

void FieldControl::styleCaption(QLabel* label, const QString& text, const QColor& color) {
    styleText(label, text, color);
    QFont f = label->font();
    f.setBold(true);
    f.setItalic(true);
    label->setFont(f);
}

void FieldControl::styleText(QLabel* label, const QString& text, const QColor& color, int pointSize) {
    label->setTextFormat(Qt::PlainText);
    label->setText(TextClip::displayCut(text));
    QFont f = label->font();
    f.setPointSize(pointSize);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

QFrame* FieldControl::rule(QWidget* parent, const QColor& color) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, color);
    line->setPalette(p);
    return line;
}

void FieldControl::setIcon(QAbstractButton* button, const QIcon& icon) {
    // Cache keys match for copies of one icon, not for two icons loaded separately from the same
    // picture, so callers need to reuse their icon for this to save anything.
    if (button->icon().cacheKey() != icon.cacheKey())
        button->setIcon(icon);
}

FormulaPanel::Lines FieldControl::formulaLines() const {
    return {{QStringLiteral("ID:"), _field->realId}};
}

QString FieldControl::errorText() const {
    return _field->properties.value(QStringLiteral("errorMessage"));
}

QString FieldControl::loadingValue() const {
    // A field with no isLoading entry counts as loading: the fallback "1" makes refresh() hide the
    // body until another value is there.
    return _field->properties.value(QStringLiteral("isLoading"), QStringLiteral("1"));
}

bool FieldControl::contentVisible() const {
    // The reason overrides the value: if visibility has no answer, the field shows even where the
    // live text alone would hide it.
    return isVisibleValue(live(QStringLiteral("visible"))) || !unseenReason(*_field).isEmpty();
}

bool FieldControl::formulasShown() const {
    return _flagType && FormulaFlags::get(*_flagType);
}

FormulaPanel* FieldControl::makePanel(QWidget* parent) {
    auto* panel = new FormulaPanel(parent); // hidden when made
    _panels << panel;
    return panel;
}

QString FieldControl::live(const QString& key, const QString& fallback) const {
    // The fallback stands in only for a missing key; a key that holds an empty text returns that
    // empty text.
    return _field->calculatedProperties.value(key, fallback);
}

QColor FieldControl::textColor() const {
    return BaseField::parseColor(live(QStringLiteral("textColor"), QStringLiteral("#000000")));
}

QColor FieldControl::backgroundColor() const {
    return BaseField::parseColor(live(QStringLiteral("backgroundColor"), QStringLiteral("#ffffff")));
}

void FieldControl::paintBackground(QWidget* widget, const QColor& color) {
    // Set before the early return, since a palette that already has the right colour still isn't
    // painted without it. The return itself spares a needless palette change on each refresh.
    widget->setAutoFillBackground(true);
    QPalette p = widget->palette();
    if (p.color(QPalette::Window) == color)
        return;
    p.setColor(QPalette::Window, color);
    widget->setPalette(p);
}

namespace {
// A grid cell (inTable) ends each write as the row editor's close does.
QCoro::Task<> writeField(std::shared_ptr<BaseField> field, QString key, std::optional<QString> value,
                         bool gridCell) {
    if (gridCell)
        co_await writeGridCell(std::move(field), std::move(key), std::move(value));
    else
        co_await field->setProperty(std::move(key), std::move(value));
}
} // namespace

void FieldControl::write(const QString& key, std::optional<QString> value) {
    // Captures the shared field and copies of the values, not this, so a queued write still works
    // after the control is gone.
    enqueue([field = _field, key, value, gridCell = _inTable]() {
        return writeField(field, key, value, gridCell);
    });
}

void FieldControl::enqueue(std::function<QCoro::Task<>()> job) {
    _writes->jobs.push_back(std::move(job));
    // Only one drain runs at a time. A job added while one is running is picked up by its loop,
    // which is what keeps the writes in order.
    if (!_writes->running)
        Guarded::start(drain(_writes), QStringLiteral("field write"));
}

QCoro::Task<> FieldControl::drain(std::shared_ptr<WriteQueue> queue) {
    queue->running = true;
    while (!queue->jobs.empty()) {
        // The job is taken off the queue before it runs, so it may queue more work itself. It
        // stays in this local until the await ends, because a coroutine lambda reads its captures
        // from the function object.
        auto job = std::move(queue->jobs.front());
        queue->jobs.pop_front();
        // A failing job is reported and the loop goes on, so one failed write doesn't block those
        // queued behind it.
        try {
            auto task = job();
            co_await std::move(task);
        } catch (...) {
            Guarded::report(std::current_exception(), QStringLiteral("field write"));
        }
    }
    // Cleared before the refresh, so that writesPending() is already false there and a write
    // queued by the refresh starts a new drain instead of waiting for this finished one.
    queue->running = false;
    if (queue->owner)
        queue->owner->refresh();
}
