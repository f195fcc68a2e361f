/*
 * Lets the user schedule a visit for a social group in one of the time ranges the server offers.
 * The constructor builds the fields and shows the form; from then on a change of date, group or
 * duration fetches the ranges again and drops the selection. Saving sends the start of the
 * selected range together with the field values. Fetches can overlap, so each takes a number from
 * a shared counter and only the newest may change what is shown. The coroutines watch the tab
 * through a QPointer, since it can be closed during a wait.
 */
#include "screens/agenda/add_group_visit_activity.h"

#include "controls/calendar_widget.h"
#include "controls/dropdown_widget.h"
#include "controls/text_widget.h"
#include "core/clock.h"
#include "core/date_helper.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "core/signal_wait.h"
#include "forms/fields/pelmo_calendar_field.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "net/webservice_helper.h"
#include "screens/agenda/activity_fields.h"
#include "screens/agenda/activity_tab.h"
#include "screens/agenda/agenda_messages.h"
#include "store/user.h"
#include "ui/decorations.h"
#include "ui/message_bar.h"
#include "ui/overlay_notices.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// Both duration lists are joined with this one separator, so texts and values split at the same
// places.
const QString kSeparator = QStringLiteral("&newline;");

// A range row: a tap selects it.
class RangeLabel : public PlainLabel {
public:
    RangeLabel(const QString& text, std::function<void()> onTap, QWidget* parent)
        : PlainLabel(text, parent), _onTap(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        setContentsMargins(8, 6, 8, 6);
    }

protected:
    // The tap ends in selectRange, which rebuilds the rows and discards this very label. That
    // works because the rows go through deleteLater, so the label and its callback outlive this
    // handler.
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        if (_onTap)
            _onTap();
    }

private:
    std::function<void()> _onTap;
};

// Shows the server's answer to a scheduling request, accepted or refused, for ten seconds. The
// notice is global, so it does not depend on the tab's own widgets.
void notice(const QString& text) {
    OverlayNotice n;
    n.text = text;
    n.background = QColor::fromRgba(OverlayNotices::infoBlue);
    n.textPixelSize = 14;
    n.icon = QStringLiteral("cloud_download");
    n.durationMs = 10000;
    OverlayNotices::showGlobal(n);
}
} // namespace

// Gives 32 texts, matched by position with durationValues: the fourth is "1 hora" here and "60"
// there. Both loops must keep the same bounds and step.
QString AddGroupVisitActivity::durationItems() {
    QStringList out;
    for (int m = 15; m <= 480; m += 15)
        out << ActivityFields::durationText(m);
    return out.join(kSeparator);
}

QString AddGroupVisitActivity::durationValues() {
    QStringList out;
    for (int m = 15; m <= 480; m += 15)
        out << QString::number(m);
    return out.join(kSeparator);
}

// Cuts each side of the first dash to five characters: "08:00:00-08:30:00" becomes "08:00 -
// 08:30". Text without a dash comes back unchanged.
QString AddGroupVisitActivity::rangeText(const QString& range) {
    const int dash = int(range.indexOf(QLatin1Char('-')));
    if (dash < 0)
        return range;
    return range.left(dash).left(5) + QStringLiteral(" - ") + range.mid(dash + 1).left(5);
}

// Decides which rows stand out: "09:00:00-09:30:00" has minute 0 and counts, "09:30:00-10:00:00"
// does not.
bool AddGroupVisitActivity::startsOnTheHour(const QString& range) {
    // A start that is not "HH:mm..." is shown as it is, in the normal weight.
    const QString start = range.section(QLatin1Char('-'), 0, 0);
    const QStringList parts = start.split(QLatin1Char(':'));
    if (parts.size() < 2)
        return false;
    bool okHour = false;
    bool okMinute = false;
    parts.at(0).toInt(&okHour);
    const int minute = parts.at(1).toInt(&okMinute);
    // toInt gives 0 for text that is no number, so without the okMinute check "09:xx" would pass
    // as a full hour.
    return okHour && okMinute && minute == 0;
}

// The layout must exist before createFields starts: a QCoro task runs at once up to its first
// wait, and showContent already adds the progress circle to the layout in that stretch.
AddGroupVisitActivity::AddGroupVisitActivity(qint64 localId, AddVisitActivity::RefreshAgenda refresh,
                                             AddVisitActivity::Register registerSave, QWidget* parent)
    : QWidget(parent), _localId(localId), _refresh(std::move(refresh)) {
    setObjectName(QStringLiteral("groupTab"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    ActivityTab::hookUp(this, registerSave, &AddGroupVisitActivity::refreshLists);
    Guarded::start(createFields(), QStringLiteral("createFields"));
}

AddGroupVisitActivity::~AddGroupVisitActivity() = default;

// Runs on each change of date, group or duration. It stays quiet while refreshLists writes values
// back, because a fetch would clear the user's selected range.
void AddGroupVisitActivity::startFetch() {
    if (_quietFields)
        return;
    Guarded::start(fetchAvailableTimeRanges(), QStringLiteral("fetchAvailableTimeRanges"));
}

// Shows the progress circle, makes and initializes the fields, then swaps in the form and fetches
// the first ranges.
QCoro::Task<> AddGroupVisitActivity::createFields() {
    QPointer<AddGroupVisitActivity> self(this);
    _loading = true;
    showContent();
    using ActivityFields::make;
    const QString empty;
    const ActivityFields::CommonFields common = ActivityFields::makeCommonFields();
    pointOfSaleField = common.pointOfSale;
    descriptionField = common.description;
    categoryField = common.category;
    dateField = make<PelmoCalendarField>(
        QStringLiteral("calendarEnd"), QStringLiteral("Fecha actividad"),
        {{"type", "1"}, {"minValue", empty}, {"maxValue", empty}, {"initialValue", empty}});
    socialGroupField = make<PelmoDropdownField>(
        QStringLiteral("socialGroup"), QStringLiteral("Grupo Social"),
        {{"required", "0"}, {"type", "4"}, {"items", empty}, {"values", empty}, {"initialValue", empty}});
    durationField = make<PelmoDropdownField>(QStringLiteral("duration"), QStringLiteral("Duración"),
                                             {{"required", "0"},
                                              {"type", "0"},
                                              {"items", durationItems()},
                                              {"values", durationValues()},
                                              {"initialValue", empty}});
    // Connected before initialization, so a change signalled during it may already start a fetch.
    // The fetch at the end takes a higher number and outdates such early ones.
    for (BaseField* watched :
         {static_cast<BaseField*>(dateField.get()), static_cast<BaseField*>(socialGroupField.get()),
          static_cast<BaseField*>(durationField.get())})
        connect(watched, &BaseField::changed, this, &AddGroupVisitActivity::startFetch);
    // This local list keeps the fields alive through the waits below, even if the tab is closed
    // meanwhile. The date field must stay at index 3, where the default date is set.
    const QList<std::shared_ptr<BaseField>> fields{pointOfSaleField, descriptionField, categoryField,
                                                   dateField,        socialGroupField, durationField};
    for (const auto& f : fields)
        co_await f->initializeField();
    // The default is one hour from now: at 14:20 the field gets 15:20 of the same day. It goes
    // through the list and not the member, because the tab is checked only after this wait.
    co_await fields.at(3)->setProperty(
        QStringLiteral("value"),
        DateHelper::dateToString(Clock::now().addSecs(3600), QStringLiteral("dd/MM/yyyy HH:mm")));
    if (!self)
        co_return;
    _loading = false;
    ++_setups;
    showContent();
    emit setupFinished();
    co_await fetchAvailableTimeRanges();
}

// Runs on an agenda push. Date and comments are left out, as they have no option lists to reload.
QCoro::Task<> AddGroupVisitActivity::refreshLists() {
    QPointer<AddGroupVisitActivity> self(this);
    // The user's choices stay, so the ranges and the selection stay too.
    _quietFields = true;
    const QList<std::shared_ptr<BaseField>> fields{pointOfSaleField, categoryField, socialGroupField,
                                                   durationField};
    try {
        co_await ActivityFields::refreshKeepingValues(fields);
    } catch (...) {
        // The flag has to be cleared on the failure path too, or later field changes would no
        // longer fetch ranges. The error is then passed on to the caller.
        if (self)
            _quietFields = false;
        throw;
    }
    if (!self)
        co_return;
    _quietFields = false;
    ++_pushRefreshes;
}

// Old ranges, error and selection are cleared before the first wait, so addVisit cannot send a
// start time that belonged to earlier field values.
QCoro::Task<> AddGroupVisitActivity::fetchAvailableTimeRanges() {
    QPointer<AddGroupVisitActivity> self(this);
    // With fetch 1 still waiting, a field change starts fetch 2 and the counter becomes 2; when
    // the answer to 1 arrives, 1 differs from 2 and it is dropped.
    const int tag = ++_rangeTag;
    _rangesLoading = true;
    _ranges.clear();
    _rangeError = false;
    _rangeErrorText.clear();
    _selected.reset();
    showRanges();
    // Cut short when the tab closes, so a closed screen does not keep its fields waiting.
    co_await nextSignal(this, &QObject::destroyed, std::chrono::milliseconds(rangesDelayMs));
    if (!self)
        co_return;
    // The values are read after the delay, so the request carries what the fields hold now and not
    // what they held when the fetch began.
    const auto date = dateField ? ActivityFields::valueOf(*dateField) : std::nullopt;
    const auto group = socialGroupField ? ActivityFields::valueOf(*socialGroupField) : std::nullopt;
    const auto duration = durationField ? ActivityFields::valueOf(*durationField) : std::nullopt;
    // With one of the three missing or empty there is nothing to ask the server, and the section
    // shows that no ranges are available.
    if (!date || date->isEmpty() || !group || group->isEmpty() || !duration || duration->isEmpty()) {
        // Only the newest fetch may end the loading state; an older one would hide the progress
        // circle of a fetch still under way.
        if (tag == _rangeTag) {
            _rangesLoading = false;
            showRanges();
        }
        ++_fetches;
        co_return;
    }
    QStringList ranges;
    QString error;
    bool failed = false;
    // The outcome is kept in locals, because neither the tab nor the number has been checked again
    // yet.
    try {
        ranges = co_await WebServiceHelper::getTimeRanges(*date, *group, *duration);
    } catch (const RemoteException& e) {
        failed = true;
        error = e.toString();
    } catch (...) {
        failed = true;
        error = currentErrorText();
    }
    if (!self)
        co_return;
    // Counts every fetch that ends with the tab open, including outdated and incomplete ones.
    ++_fetches;
    // A later fetch was started meanwhile: its answer is the one shown.
    if (tag != _rangeTag)
        co_return;
    if (failed) {
        _rangeError = true;
        _rangeErrorText = error;
    } else {
        _ranges = ranges;
        _selected.reset();
    }
    _rangesLoading = false;
    showRanges();
}

// Redraws all rows, so the row selected before loses its colour.
void AddGroupVisitActivity::selectRange(const QString& range) {
    _selected = range;
    showRanges();
}

// Empty while ranges load; an error or an empty result gives a single row with its message.
QStringList AddGroupVisitActivity::rangeSectionTexts() const {
    QStringList out;
    for (auto* row : _rangeRows)
        out << row->text();
    return out;
}

// Replaces the whole content according to the loading state: the progress circle at first, the
// form once the fields are ready.
void AddGroupVisitActivity::showContent() {
    // deleteLater waits for the event loop, so the old content is hidden at once. The pointers
    // into it are reset as well, or showRanges would fill a box about to be destroyed.
    if (_content) {
        _content->hide();
        _content->deleteLater();
        _content = nullptr;
        _info = nullptr;
        _rangeBox = nullptr;
        _rangeHolder = nullptr;
        _rangeRows.clear();
    }
    // No range box exists in this state, so showRanges only emits its signal.
    if (_loading) {
        _content = new LogoWithProgressCircle(QString(), this);
        _layout->addWidget(_content);
        return;
    }
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    auto* col = new QVBoxLayout(inner);
    col->setContentsMargins(8, 8, 8, 8);
    _info = new PlainLabel(
        QStringLiteral("Esta opción permite asignar una visita a una persona de un grupo. La persona será "
                       "seleccionada según lo establecido por el administrador de ") +
            User::companyLogin.value_or(QString()).toUpper() + QLatin1Char('.'),
        inner);
    _info->setObjectName(QStringLiteral("groupInfo"));
    _info->setWordWrap(true);
    _info->setFont(Theme::font(14));
    _info->setStyleSheet(QStringLiteral("background:#e1f5fe;color:black;padding:8px;"));
    col->addWidget(_info);
    col->addSpacing(8);
    col->addWidget(new DropdownWidget(QStringLiteral("pointOfSale"), pointOfSaleField, false, inner));
    col->addWidget(new DropdownWidget(QStringLiteral("category"), categoryField, false, inner));
    col->addWidget(
        CalendarWidget::buildWidget(inner, dateField, QStringLiteral("calendarEnd"), false, false));
    col->addWidget(new DropdownWidget(QStringLiteral("socialGroup"), socialGroupField, false, inner));
    col->addWidget(new DropdownWidget(QStringLiteral("duration"), durationField, false, inner));
    col->addWidget(
        TextWidget::buildWidget(inner, descriptionField, QStringLiteral("description"), false, false));
    col->addSpacing(8);
    auto* section = new FilledBackground(Qt::white, inner);
    section->setObjectName(QStringLiteral("rangeSection"));
    auto* sectionCol = new QVBoxLayout(section);
    sectionCol->setContentsMargins(0, 0, 0, 0);
    auto* heading = new PlainLabel(QStringLiteral("Seleccione una hora:"), section);
    QFont hf = Theme::font(16, true);
    hf.setItalic(true);
    heading->setFont(hf);
    heading->setStyleSheet(QStringLiteral("color:black;"));
    sectionCol->addWidget(heading);
    // Only this holder is refilled when the ranges change; the field widgets above it stay as they
    // are.
    _rangeHolder = new QWidget(section);
    _rangeBox = new QVBoxLayout(_rangeHolder);
    _rangeBox->setContentsMargins(0, 0, 0, 0);
    sectionCol->addWidget(_rangeHolder);
    col->addWidget(section);
    col->addStretch(1);
    scroll->setWidget(inner);
    _content = scroll;
    _layout->addWidget(_content);
    showRanges();
}

// Shows one state, in this order of precedence: loading, error, no ranges, the ranges. The signal
// goes out first, even without a form, so directly connected slots run before the rows are
// rebuilt.
void AddGroupVisitActivity::showRanges() {
    emit rangesChanged();
    if (!_rangeBox)
        return;
    // takeAt hands over the layout item but does not delete its widget, so both are disposed of
    // here. The widget goes later because its own tap may have led to this call.
    while (auto* item = _rangeBox->takeAt(0)) {
        if (auto* w = item->widget())
            w->deleteLater();
        delete item;
    }
    _rangeRows.clear();
    if (_rangesLoading) {
        auto* circle = new ProgressCircle(24, 3, QColor::fromRgba(Theme::primaryBlue), _rangeHolder);
        circle->setObjectName(QStringLiteral("rangesLoading"));
        circle->setFixedSize(24, 24);
        _rangeBox->addWidget(circle, 0, Qt::AlignHCenter);
        return;
    }
    auto addRow = [this](QLabel* label) {
        _rangeRows << label;
        _rangeBox->addWidget(label);
    };
    if (_rangeError) {
        // Works on a copy with the technical prefix removed: "Exception: sin datos" is shown as
        // "sin datos".
        auto* label =
            new PlainLabel(QString(_rangeErrorText).remove(QStringLiteral("Exception: ")), _rangeHolder);
        label->setWordWrap(true);
        label->setFont(Theme::font(15));
        label->setStyleSheet(QStringLiteral("color:red;"));
        addRow(label);
        return;
    }
    if (_ranges.isEmpty()) {
        auto* label = new PlainLabel(QStringLiteral("No hay rangos de tiempo disponibles."), _rangeHolder);
        label->setFont(Theme::font(15));
        label->setStyleSheet(QStringLiteral("color:grey;"));
        addRow(label);
        return;
    }
    QPointer<AddGroupVisitActivity> self(this);
    // Each callback keeps its own copy of the range, since _ranges may be cleared before the tap.
    for (const QString& range : _ranges) {
        auto* label = new RangeLabel(
            rangeText(range),
            [self, range] {
                if (self)
                    self->selectRange(range);
            },
            _rangeHolder);
        const bool onHour = startsOnTheHour(range);
        label->setFont(Theme::font(onHour ? 16 : 15, onHour));
        // The selection colour wins over the full-hour colour, while size and weight depend on the
        // hour alone. With nothing selected, the comparison is false for every row.
        const QString color = _selected == range
                                  ? QStringLiteral("#1e88e5")
                                  : (onHour ? QStringLiteral("black") : QStringLiteral("#212121"));
        label->setStyleSheet(QStringLiteral("color:%1;").arg(color));
        label->setProperty("rangeBold", onHour);
        label->setProperty("rangeSelected", _selected == range);
        addRow(label);
    }
}

// Run by the screen's upload; true means the server accepted the visit. A selection is required
// first, and as each fetch clears it, nothing can be sent while ranges are loading.
QCoro::Task<bool> AddGroupVisitActivity::addVisit() {
    QPointer<AddGroupVisitActivity> self(this);
    if (!_selected) {
        AgendaMessages::show(QStringLiteral("Por favor seleccione una hora."));
        co_return false;
    }
    if (_loading || !dateField)
        co_return false;
    const auto date = ActivityFields::valueOf(*dateField);
    const auto group = ActivityFields::valueOf(*socialGroupField);
    const auto duration = ActivityFields::valueOf(*durationField);
    const auto pos = ActivityFields::valueOf(*pointOfSaleField);
    const auto description = ActivityFields::valueOf(*descriptionField);
    const auto category = ActivityFields::valueOf(*categoryField);
    // Taken before the wait, since a new fetch could reset the selection meanwhile.
    // "09:00:00-09:30:00" sends "09:00:00", not the shortened text of the row.
    const QString start = _selected->section(QLatin1Char('-'), 0, 0);
    // Only an absent value stops the save; an empty text passes, for instance for comments left
    // blank.
    if (!date || !group || !duration || !pos || !description || !category) {
        AgendaMessages::show(QStringLiteral("Por favor complete todos los campos."));
        co_return false;
    }
    QString error;
    try {
        const ScheduleVisitResult result = co_await WebServiceHelper::scheduleVisit(
            *date, *group, *duration, start, *pos, *description, *category);
        // If the tab was closed during the request, the caller still learns the result, but no
        // notice is shown and the agenda is not reloaded from here.
        if (!self)
            co_return result.success;
        // A reply without a message takes the error path below, whatever its success flag says, so
        // the message can be read freely after this check.
        if (!result.message)
            throw PelmoError(QStringLiteral("la respuesta del servidor no trae mensaje"));
        if (result.success) {
            notice(*result.message);
            if (_refresh)
                _refresh();
            co_return true;
        }
        notice(QStringLiteral("Error: ") + *result.message);
        co_return false;
    } catch (...) {
        // Only the text is taken here; the message is shown below, and only if the tab is still
        // open.
        error = currentErrorText();
    }
    if (self)
        AgendaMessages::show(QStringLiteral("Error al programar la visita: ") + error);
    co_return false;
}
