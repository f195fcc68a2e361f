/*
 * Draws the day picker and moves its focus and selection. The focus decides which weeks are on
 * screen, the selection which day is marked, and the two can differ. Setters, pick and the page
 * steps change the fields and then call rebuild, which makes title, colours and day buttons anew
 * from them. Signals come from pick, the page steps and the format button, not from the setters,
 * so a host can answer a signal with a setter without starting a loop.
 */
#include "screens/agenda/agenda_calendar.h"

#include "core/text_clip.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Sunday first.
QDate weekStart(QDate day) {
    // Qt counts Monday as 1 and Sunday as 7, so the remainder is the number of days since Sunday:
    // a Wednesday (3) goes back three days, a Sunday (7 % 7 = 0) stays.
    return day.addDays(-(day.dayOfWeek() % 7));
}
} // namespace

AgendaCalendar::AgendaCalendar(QDate first, QDate last, QWidget* parent)
    : QWidget(parent), _first(first), _last(last), _focused(QDate::currentDate()), _selected(_focused),
      _company(QColor::fromRgba(Theme::defaultCompanyColor)) {
    setObjectName(QStringLiteral("agendaCalendar"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(8, 4, 8, 4);
    col->setSpacing(2);

    auto* head = new QHBoxLayout();
    _title = new PlainLabel(this);
    _title->setFont(Theme::font(17));
    _prev = new QToolButton(this);
    _prev->setIcon(QIcon(QStringLiteral(":/agenda/icons/chevron_left.svg")));
    _prev->setAutoRaise(true);
    _next = new QToolButton(this);
    _next->setIcon(QIcon(QStringLiteral(":/agenda/icons/chevron_right.svg")));
    _next->setAutoRaise(true);
    _formatButton = new QToolButton(this);
    _formatButton->setObjectName(QStringLiteral("calendarFormatButton"));
    _formatButton->setStyleSheet(
        QStringLiteral("QToolButton{border:1px solid #9e9e9e;border-radius:12px;padding:2px 10px;}"));
    head->addWidget(_prev);
    head->addWidget(_title, 1, Qt::AlignCenter);
    head->addWidget(_formatButton);
    head->addWidget(_next);
    col->addLayout(head);

    auto* names = new QHBoxLayout();
    const QLocale es(QStringLiteral("es_ES"));
    for (int i = 0; i < 7; ++i) {
        // Sunday (7) first, then Monday to Saturday.
        const int dow = i == 0 ? 7 : i;
        auto* label = new PlainLabel(es.dayName(dow, QLocale::ShortFormat), this);
        label->setAlignment(Qt::AlignCenter);
        label->setFont(Theme::font(13));
        names->addWidget(label, 1);
        _weekdays << label;
    }
    col->addLayout(names);
    _grid = new QGridLayout();
    _grid->setSpacing(2);
    col->addLayout(_grid);

    connect(_prev, &QToolButton::clicked, this, &AgendaCalendar::showPrevious);
    connect(_next, &QToolButton::clicked, this, &AgendaCalendar::showNext);
    connect(_formatButton, &QToolButton::clicked, this, [this] {
        setFormat(nextFormat(_format));
        emit formatChanged(_format);
    });
    // Title, format button and grid must exist by now, because rebuild writes to them.
    rebuild();
}

QString AgendaCalendar::formatName(Format format) {
    switch (format) {
    case Format::month:
        return QStringLiteral("Mes");
    case Format::twoWeeks:
        return QStringLiteral("2 Semanas");
    case Format::week:
        return QStringLiteral("Semana");
    }
    return {};
}

AgendaCalendar::Format AgendaCalendar::nextFormat(Format format) {
    switch (format) {
    case Format::month:
        return Format::twoWeeks;
    case Format::twoWeeks:
        return Format::week;
    case Format::week:
        return Format::month;
    }
    return Format::month;
}

void AgendaCalendar::setFormat(Format format) {
    _format = format;
    rebuild();
}

void AgendaCalendar::setFocusedDay(QDate day) {
    // A day outside the range is pulled to its nearer end, so the weeks on screen hold a day that
    // can be picked.
    _focused = day < _first ? _first : (day > _last ? _last : day);
    rebuild();
}

// The day is not held to the range and the focus stays put; a selection outside the weeks on
// screen is simply not marked.
void AgendaCalendar::setSelectedDay(QDate day) {
    _selected = day;
    rebuild();
}

void AgendaCalendar::setCompanyColor(const QColor& color) {
    _company = color;
    rebuild();
}

// A month starts on the Sunday on or before its 1st: for May 2024, whose 1st is a Wednesday, that
// is 28 April.
QDate AgendaCalendar::firstShown() const {
    if (_format == Format::month)
        return weekStart(QDate(_focused.year(), _focused.month(), 1));
    return weekStart(_focused);
}

int AgendaCalendar::weeksShown() const {
    if (_format == Format::week)
        return 1;
    if (_format == Format::twoWeeks)
        return 2;
    const QDate start = firstShown();
    const QDate end = QDate(_focused.year(), _focused.month(), _focused.daysInMonth());
    // From 28 April to 31 May 2024 are 33 days; 33 / 7 gives 4 and the added one makes 5 rows.
    return int(start.daysTo(end) / 7) + 1;
}

QList<QDate> AgendaCalendar::shownDays() const {
    QList<QDate> out;
    const QDate start = firstShown();
    for (int i = 0; i < weeksShown() * 7; ++i)
        out << start.addDays(i);
    return out;
}

// Gives nullptr for a day not on screen. The pointer holds until the next rebuild, which replaces
// the buttons.
QToolButton* AgendaCalendar::dayButton(QDate day) const {
    for (const auto& [d, b] : _days)
        if (d == day)
            return b;
    return nullptr;
}

QString AgendaCalendar::titleText() const {
    return _title->text();
}

void AgendaCalendar::pick(QDate day) {
    // Both ends of the range can be picked; a day beyond them changes nothing and sends no signal.
    if (day < _first || day > _last)
        return;
    _selected = day;
    _focused = day;
    rebuild();
    emit daySelected(day);
}

void AgendaCalendar::showPrevious() {
    const QDate to = _format == Format::month ? _focused.addMonths(-1)
                                              : _focused.addDays(_format == Format::week ? -7 : -14);
    // With a range from 10 June, a week back from the 12th gives the 5th; six days on is the 11th,
    // so the step is made and setFocusedDay pulls it to the 10th. From the 10th itself nothing
    // moves.
    if (to.addDays(6) < _first && _format != Format::month)
        return;
    setFocusedDay(to);
    emit pageChanged(_focused);
}

void AgendaCalendar::showNext() {
    const QDate to =
        _format == Format::month ? _focused.addMonths(1) : _focused.addDays(_format == Format::week ? 7 : 14);
    // No stop here: past the range the focus rests on _last and pageChanged is still sent.
    setFocusedDay(to);
    emit pageChanged(_focused);
}

void AgendaCalendar::rebuild() {
    const QLocale es(QStringLiteral("es_ES"));
    QString month = es.monthName(_focused.month(), QLocale::LongFormat);
    if (!month.isEmpty())
        month[0] = month[0].toUpper();
    _title->setText(TextClip::displayCut(month + QLatin1Char(' ') + QString::number(_focused.year())));
    // Names the format a tap leads to, not the present one: while a week is shown it reads "Mes".
    _formatButton->setText(TextClip::displayCut(formatName(nextFormat(_format))));
    for (auto* label : _weekdays)
        label->setStyleSheet(QStringLiteral("color:%1;").arg(_company.name()));

    for (auto& [d, b] : _days)
        delete b;
    _days.clear();
    const auto days = shownDays();
    QColor selectedBack = _company;
    selectedBack.setAlphaF(0.5);
    const QString selectedCss =
        QStringLiteral("QToolButton{background:rgba(%1,%2,%3,128);color:black;border-radius:16px;}")
            .arg(selectedBack.red())
            .arg(selectedBack.green())
            .arg(selectedBack.blue());
    for (int i = 0; i < days.size(); ++i) {
        const QDate day = days.at(i);
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("day-") + day.toString(Qt::ISODate));
        button->setText(QString::number(day.day()));
        button->setAutoRaise(true);
        button->setMinimumSize(32, 32);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        const bool inRange = day >= _first && day <= _last;
        button->setEnabled(inRange);
        const bool weekend = day.dayOfWeek() >= 6;
        const bool outside = _format == Format::month && day.month() != _focused.month();
        // A button gets one sheet, so the order ranks them: selection before other month, other
        // month before weekend.
        if (day == _selected)
            button->setStyleSheet(selectedCss);
        else if (outside)
            button->setStyleSheet(QStringLiteral("QToolButton{color:#bdbdbd;}"));
        else if (weekend)
            button->setStyleSheet(QStringLiteral("QToolButton{color:#5c6bc0;}"));
        connect(button, &QToolButton::clicked, this, [this, day] { pick(day); });
        // Seven to a row: index 9 lands in row 1, column 2, a Tuesday.
        _grid->addWidget(button, i / 7, i % 7);
        _days.append({day, button});
    }
}
