/*
 * Shows a date, a time or both, and lets the user change each part with a picker. The field's
 * `value` text is the state; its `type` decides the stored pattern and which buttons appear, while
 * `calendarType` decides only how the value is shown. readValue() turns the text into a QDateTime
 * for both display and picking. pickDate() and pickTime() each replace one part, take the other
 * from the current value, and write the result back as text in the stored pattern.
 */
#include "controls/calendar_widget.h"

#include "controls/control_icons.h"
#include "controls/desktop_date_time_picker.h"
#include "core/clock.h"
#include "core/date_helper.h"
#include "core/exact_date.h"
#include "core/guarded.h"
#include "core/text_clip.h"
#include "forms/base_field.h"
#include "forms/fields/pelmo_calendar_field.h"
#include "platform/date_time_picker.h"
#include "ui/plain_label.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QString kDateTime = QStringLiteral("dd/MM/yyyy HH:mm");
const QString kDate = QStringLiteral("dd/MM/yyyy");
const QString kTime = QStringLiteral("HH:mm");

// The value on one line, cut with an ellipsis to the room its row leaves beside the buttons: a long
// stored text never makes the form wider than its window. Its text stays whole.
class ValueLine : public PlainLabel {
public:
    using PlainLabel::PlainLabel;
    // A minimum width of zero lets the layout shrink the line below its text; the height is still
    // the label's own.
    QSize minimumSizeHint() const override { return {0, PlainLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override {
        // Wrapped text, as used in table cells, is drawn by the label itself; only the single line
        // is cut.
        if (wordWrap()) {
            PlainLabel::paintEvent(event);
            return;
        }
        const QRect room = contentsRect();
        // Eliding measures only the line's cut: Qt shapes every character it is asked to measure.
        const QString shown =
            fontMetrics().elidedText(TextClip::lineCut(text()), Qt::ElideRight, room.width());
        QPainter painter(this);
        style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(), shown,
                              foregroundRole());
    }
};
} // namespace

CalendarWidget::CalendarWidget(const QString& key, std::shared_ptr<BaseField> field, bool inTable,
                               bool showFormulas, QWidget* parent)
    : FieldControl(std::move(field), inTable,
                   showFormulas ? std::optional(FormulaFlags::calendar) : std::nullopt, parent) {
    setObjectName(key.isEmpty() ? QStringLiteral("calendarField") : key);
    // The desktop dialogs answer unless other pickers were registered (tests).
    if (!DateTimePicker::hasInstance())
        DateTimePicker::setInstance(std::make_unique<DesktopDateTimePicker>());
    start();
}

// The new control is a child of host, which then owns and deletes it.
QWidget* CalendarWidget::buildWidget(QWidget* host, std::shared_ptr<BaseField> field, const QString& key,
                                     bool showFormulas, bool inTable) {
    return new CalendarWidget(key, std::move(field), inTable, showFormulas, host);
}

// The pattern in which a value of this type is stored. An unknown type gives an empty pattern,
// which readValue() replaces and the pickers avoid by checking the type first.
QString CalendarWidget::valuePattern(const QString& type) {
    if (type == QLatin1String("0"))
        return kDateTime;
    if (type == QLatin1String("1"))
        return kDate;
    if (type == QLatin1String("2"))
        return kTime;
    return {};
}

// Unlike valuePattern() this never returns an empty pattern: anything but "0" and "1", a missing
// type included, is shown as a time. A stored date and time with calendarType "2" thus appears as
// 14:30 alone.
QString CalendarWidget::displayPattern(const QString& calendarType) {
    if (calendarType == QLatin1String("0"))
        return kDateTime;
    if (calendarType == QLatin1String("1"))
        return kDate;
    return kTime;
}

QString CalendarWidget::type() const {
    return fieldType(field());
}

// A calculated type wins as soon as it is present, even when it is empty; the field's own property
// is the fallback.
QString CalendarWidget::fieldType(const BaseField& field) {
    const QString key = QStringLiteral("type");
    return field.calculatedProperties.contains(key) ? field.calculatedProperties.value(key)
                                                    : field.properties.value(key);
}

// An invalid QDateTime stands for both an empty value and one that cannot be read, so callers test
// isValid() before using any part.
QDateTime CalendarWidget::readValue(const BaseField& field) {
    const QString value = field.calculatedProperties.value(QStringLiteral("value"));
    if (value.isEmpty())
        return {};
    QString pattern = valuePattern(fieldType(field));
    if (pattern.isEmpty())
        pattern = kDateTime;
    // Read whole and exactly, as the filled form reads it: what is shown is what is sent, and a
    // value that is no date is shown as it is held.
    if (const auto date = ExactDate::read(value, pattern))
        return *date;
    // Text that does not fit the pattern exactly gets a second try by the calendar field's own
    // reader before it counts as unreadable.
    return PelmoCalendarField::readText(field, value).value_or(QDateTime());
}

void CalendarWidget::buildBody(QVBoxLayout* body) {
    auto* parent = body->parentWidget();
    _caption = new PlainLabel(parent);
    _caption->setObjectName(QStringLiteral("caption"));
    _caption->setWordWrap(true);
    _caption->setContentsMargins(0, 0, 0, 4);
    body->addWidget(_caption);
    auto* divider = rule(parent, QColor(0xE0, 0xE0, 0xE0));
    _divider = divider;
    body->addWidget(divider);
    body->addWidget(makePanel(parent));
    auto* row = new QHBoxLayout;
    _value = new ValueLine(parent);
    _value->setObjectName(QStringLiteral("calendarValue"));
    if (inTable()) {
        // A grid cell is narrower than the value and its buttons side by side: the value goes on a
        // line of its own and may wrap, so that the buttons stay inside the cell.
        _value->setWordWrap(true);
        // The label's preferred width is ignored, so a long value wraps in the cell instead of
        // widening it.
        _value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        body->addWidget(_value);
        row->addStretch(1);
    } else {
        row->addWidget(_value, 1);
    }
    _dateButton = new QToolButton(parent);
    _dateButton->setObjectName(QStringLiteral("dateButton"));
    _dateButton->setAutoRaise(true);
    connect(_dateButton, &QToolButton::clicked, this,
            [this] { Guarded::start(pickDate(), QStringLiteral("date picker")); });
    row->addWidget(_dateButton);
    _timeButton = new QToolButton(parent);
    _timeButton->setObjectName(QStringLiteral("timeButton"));
    _timeButton->setAutoRaise(true);
    // With `this` as the timer's context, the call is dropped if the control is destroyed before
    // it fires.
    connect(_timeButton, &QToolButton::clicked, this, [this] {
        // The time picker opens once the current frame has been drawn.
        QTimer::singleShot(0, this, [this] { Guarded::start(pickTime(), QStringLiteral("time picker")); });
    });
    row->addWidget(_timeButton);
    body->addLayout(row);
    _notADate = new PlainLabel(parent);
    _notADate->setObjectName(QStringLiteral("notADate"));
    _notADate->setWordWrap(true);
    body->addWidget(_notADate);
}

void CalendarWidget::refreshBody() {
    const QColor color = textColor();
    _caption->setVisible(!inTable());
    _divider->setVisible(!inTable());
    styleCaption(_caption, live(QStringLiteral("label")), color);
    const QDateTime value = readValue(field());
    // An unreadable value is shown as it is stored.
    const QString shown =
        value.isValid()
            ? DateHelper::dateToString(value, displayPattern(live(QStringLiteral("calendarType"))))
            : live(QStringLiteral("value"));
    styleText(_value, shown, color, inTable() ? 12 : 16);
    const QString notADate = PelmoCalendarField::notADateMessage(field());
    styleText(_notADate, notADate, Qt::red, inTable() ? 12 : 14);
    _notADate->setVisible(!notADate.isEmpty());
    // Type "0" shows both buttons, "1" the date button, "2" the time button, and any other type
    // neither.
    const QString t = type();
    _dateButton->setVisible(t == QLatin1String("0") || t == QLatin1String("1"));
    _timeButton->setVisible(t == QLatin1String("0") || t == QLatin1String("2"));
    _dateButton->setIcon(ControlIcons::calendar(color));
    _timeButton->setIcon(ControlIcons::clock(color));
}

// Replaces the day and keeps the time: a value at 14:30 moves to the picked day, still at 14:30. A
// field without a readable value gets the current time.
QCoro::Task<> CalendarWidget::pickDate() {
    QPointer<CalendarWidget> self(this);
    auto field = fieldPtr();
    const QDateTime start = readValue(*field);
    // The picker opens on the stored day, or on today when there is none to read.
    const QDate initial = start.isValid() ? start.date() : Clock::now().date();
    auto picked =
        co_await DateTimePicker::instance().pickDate(this, initial, QDate(1900, 1, 1), QDate(2100, 1, 1));
    // A cancelled picker changes nothing, and write() needs the control to be still there.
    if (!picked || !self)
        co_return;
    // The value may have changed while the picker was open.
    const QDateTime now = readValue(*field);
    const QTime time = now.isValid() ? now.time() : Clock::now().time();
    // The type is read again as well, since it may have changed during the wait; if the field no
    // longer holds a date, the pick is dropped.
    const QString t = fieldType(*field);
    if (t != QLatin1String("0") && t != QLatin1String("1"))
        co_return;
    // Seconds are cut off, so 14:30:45 becomes 14:30. For type "1" the pattern leaves the time out
    // altogether.
    const QString text =
        DateHelper::dateToString(QDateTime(*picked, QTime(time.hour(), time.minute())), valuePattern(t));
    write(QStringLiteral("value"), text);
}

// The counterpart of pickDate(): the time is replaced and the day kept. With an empty field of
// type "0", picking 08:15 stores today at 08:15.
QCoro::Task<> CalendarWidget::pickTime() {
    QPointer<CalendarWidget> self(this);
    auto field = fieldPtr();
    const QDateTime start = readValue(*field);
    const QTime initial = start.isValid() ? start.time() : Clock::now().time();
    auto picked = co_await DateTimePicker::instance().pickTime(this, QTime(initial.hour(), initial.minute()));
    if (!picked || !self)
        co_return;
    // Read again after the wait, so that a day changed meanwhile is not overwritten with the old
    // one.
    const QDateTime now = readValue(*field);
    const QDate date = now.isValid() ? now.date() : Clock::now().date();
    const QString t = fieldType(*field);
    if (t != QLatin1String("0") && t != QLatin1String("2"))
        co_return;
    // For type "2" the pattern holds hours and minutes only, so the day used here does not reach
    // the stored text.
    const QString text =
        DateHelper::dateToString(QDateTime(date, QTime(picked->hour(), picked->minute())), valuePattern(t));
    write(QStringLiteral("value"), text);
}
