/*
 * Builds the individual tab's form, checks what was entered and saves it over the agenda's
 * placeholder row. The constructor starts createFields, which fills the fields behind a progress
 * circle until showContent swaps in the form. addVisit validates the fields, loads the row of
 * _localId, completes it, and goes on to createVisitForAPerson with a connection or overwriteRow
 * without one. The tab can be closed during a wait, so the coroutines hold a QPointer to it and
 * test that before they touch members again.
 */
#include "screens/agenda/add_individual_visit_activity.h"

#include "controls/calendar_widget.h"
#include "controls/dropdown_widget.h"
#include "controls/text_widget.h"
#include "core/clock.h"
#include "core/date_helper.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "forms/fields/pelmo_calendar_field.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "records/person.h"
#include "records/visit.h"
#include "screens/agenda/activity_fields.h"
#include "screens/agenda/activity_tab.h"
#include "screens/agenda/agenda_messages.h"
#include "store/user.h"
#include "ui/decorations.h"
#include "ui/message_bar.h"

#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// The fields work day first, the rows month first: 4 March at 09:05 is "04/03/2024 09:05" in a
// field and "03/04/2024 09:05" in the row. Mixing the two swaps day and month without an error for
// days up to 12.
const QString kDayTime = QStringLiteral("dd/MM/yyyy HH:mm");
const QString kStore = QStringLiteral("MM/dd/yyyy HH:mm");
const QString kKeptForLater =
    QStringLiteral("La actividad fue creada sin conexión. Se sincronizará cuando haya conexión.");

// An unset value, an empty one and "-1" all count as no choice; value_or folds the unset case into
// "-1".
bool missingChoice(const BaseField& field) {
    const QString v = ActivityFields::valueOf(field).value_or(QStringLiteral("-1"));
    return v.isEmpty() || v == QLatin1String("-1");
}

// Gives 0 for an unset value and for text that is no number, so addVisit runs missingChoice on a
// field before it reads it here.
qint64 intValue(const BaseField& field) {
    return ActivityFields::valueOf(field).value_or(QString()).toLongLong();
}

// Writes every column of the visit over the row of `localId`.
QCoro::Task<bool> overwriteRow(qint64 localId, Visit visit) {
    // A throw becomes false, which addVisit passes on, so the screen stays open with the input
    // still there.
    try {
        co_return co_await VisitDatabaseHandler::overwriteByLocalId(localId, visit);
    } catch (...) {
        DebugLog::print(QStringLiteral("Error storing the new activity: ") + currentErrorText());
        co_return false;
    }
}
} // namespace

AddIndividualVisitActivity::AddIndividualVisitActivity(qint64 localId,
                                                       AddVisitActivity::RefreshAgenda refresh,
                                                       AddVisitActivity::Register registerSave,
                                                       QWidget* parent)
    : QWidget(parent), _localId(localId), _refresh(std::move(refresh)) {
    setObjectName(QStringLiteral("individualTab"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    ActivityTab::hookUp(this, registerSave, &AddIndividualVisitActivity::refreshLists);
    // The task runs up to its first wait inside this call and shows the progress circle on the
    // way, so _layout has to exist by now.
    Guarded::start(createFields(), QStringLiteral("createFields"));
}

AddIndividualVisitActivity::~AddIndividualVisitActivity() = default;

QCoro::Task<> AddIndividualVisitActivity::createFields() {
    QPointer<AddIndividualVisitActivity> self(this);
    // Stays true until the last field is filled; meanwhile addVisit refuses to save.
    _loading = true;
    showContent();
    using ActivityFields::make;
    const QString empty;
    const ActivityFields::CommonFields common = ActivityFields::makeCommonFields();
    pointOfSaleField = common.pointOfSale;
    descriptionField = common.description;
    categoryField = common.category;
    startField = make<PelmoCalendarField>(
        QStringLiteral("calendarStart"), QStringLiteral("Inicio actividad"),
        {{"type", "0"}, {"minValue", empty}, {"maxValue", empty}, {"initialValue", empty}});
    endField = make<PelmoCalendarField>(
        QStringLiteral("calendarEnd"), QStringLiteral("Finalización actividad"),
        {{"type", "0"}, {"minValue", empty}, {"maxValue", empty}, {"initialValue", empty}});
    personField = make<PelmoDropdownField>(
        QStringLiteral("person"), QStringLiteral("Persona"),
        {{"required", "0"}, {"type", "3"}, {"items", empty}, {"values", empty}, {"initialValue", empty}});
    // Held here: the tab may close while the set-up waits.
    const QList<std::shared_ptr<BaseField>> fields{pointOfSaleField, descriptionField, categoryField,
                                                   startField,       endField,         personField};
    for (const auto& f : fields)
        co_await f->initializeField();
    const QDateTime now = Clock::now();
    // From here the fields are taken by their place in the list: 3 is the start, 4 the end, 5 the
    // person. Reordering the list would put values in the wrong fields. The end is 3600 seconds
    // after the start, so a form opened at 14:20 proposes 14:20 to 15:20, and one opened at 23:30
    // ends at 00:30 the next day.
    co_await fields.at(3)->setProperty(QStringLiteral("value"), DateHelper::dateToString(now, kDayTime));
    co_await fields.at(4)->setProperty(QStringLiteral("value"),
                                       DateHelper::dateToString(now.addSecs(3600), kDayTime));
    PersonDatabaseHandler people;
    // Without a user id the search is for -1. A person who is not found is replaced by a default
    // one, and a person without a serverId gives no value instead of a made-up number.
    const std::optional<Person> person = co_await people.getById(User::personId.value_or(-1));
    const Person p = person.value_or(Person());
    const std::optional<QString> personId =
        p.serverId ? std::optional<QString>(QString::number(*p.serverId)) : std::nullopt;
    const auto& pf = fields.at(5);
    co_await pf->setProperty(QStringLiteral("personName"), p.name);
    co_await pf->setProperty(QStringLiteral("personEmail"), p.email);
    co_await pf->setProperty(QStringLiteral("personCellPhone"), p.cellPhone);
    co_await pf->setProperty(QStringLiteral("personFixedPhone"), p.fixedPhone);
    co_await pf->setProperty(QStringLiteral("personNumber"), p.personName);
    co_await pf->setProperty(QStringLiteral("jobTitle"), p.jobTitle);
    co_await pf->setProperty(QStringLiteral("value"), personId);
    // One test is enough here, because the waits above work on local copies only; the members are
    // touched again from the next line on.
    if (!self)
        co_return;
    // This has to come before showContent, which chooses between circle and form by it. The
    // counter goes up before the signal, so a listener already reads the new number.
    _loading = false;
    ++_setups;
    showContent();
    emit setupFinished();
}

QCoro::Task<> AddIndividualVisitActivity::refreshLists() {
    QPointer<AddIndividualVisitActivity> self(this);
    // Only the dropdowns take part; the comment and the dates have no list to reload. The local
    // list also keeps the fields alive if the tab closes during the wait.
    const QList<std::shared_ptr<BaseField>> fields{pointOfSaleField, categoryField, personField};
    co_await ActivityFields::refreshKeepingValues(fields);
    if (self)
        ++_pushRefreshes;
}

void AddIndividualVisitActivity::showContent() {
    if (_content) {
        // deleteLater waits for the event loop, so without hiding it the old content would stay
        // visible beside the new one.
        _content->hide();
        _content->deleteLater();
        _content = nullptr;
    }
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
    // The widgets share the field objects with this tab, and addVisit reads the fields, never the
    // widgets.
    col->addWidget(new DropdownWidget(QStringLiteral("pointOfSale"), pointOfSaleField, false, inner));
    col->addWidget(
        TextWidget::buildWidget(inner, descriptionField, QStringLiteral("description"), false, false));
    col->addWidget(new DropdownWidget(QStringLiteral("category"), categoryField, false, inner));
    col->addWidget(
        CalendarWidget::buildWidget(inner, startField, QStringLiteral("calendarStart"), false, false));
    col->addWidget(CalendarWidget::buildWidget(inner, endField, QStringLiteral("calendarEnd"), false, false));
    col->addWidget(new DropdownWidget(QStringLiteral("person"), personField, false, inner));
    col->addStretch(1);
    // Made without a parent, inner belongs to the scroll area from here on, and is deleted with it
    // when the content is replaced.
    scroll->setWidget(inner);
    _content = scroll;
    _layout->addWidget(_content);
}

QCoro::Task<bool> AddIndividualVisitActivity::addVisit() {
    QPointer<AddIndividualVisitActivity> self(this);
    if (_loading || !categoryField)
        co_return false;
    auto fail = [](const QString& text) { AgendaMessages::show(text); };
    // The checks stop at the first failure, so the user gets one message at a time: category, then
    // person, then point of sale.
    if (missingChoice(*categoryField)) {
        fail(QStringLiteral("Por favor seleccione una categoria."));
        co_return false;
    }
    if (missingChoice(*personField)) {
        fail(QStringLiteral("Por favor seleccione quien debe realizar la actividad."));
        co_return false;
    }
    if (missingChoice(*pointOfSaleField)) {
        fail(QStringLiteral("Por favor seleccione el cliente con quien se debe realizar la actividad."));
        co_return false;
    }
    const QString startText = ActivityFields::valueOf(*startField).value_or(QString());
    const QString endText = ActivityFields::valueOf(*endField).value_or(QString());
    QString startStored;
    QString endStored;
    // The conversion doubles as the check: a text it throws on is reported as a date still to be
    // chosen.
    try {
        startStored = DateHelper::convertStringToFormat(startText, kDayTime, kStore);
        endStored = DateHelper::convertStringToFormat(endText, kDayTime, kStore);
    } catch (...) {
        fail(QStringLiteral("Por favor seleccione las fechas de la actividad."));
        co_return false;
    }
    // An unset permission counts as 0, so the past is refused by default. Only the start is
    // tested, and in the stored format.
    if (User::canAddPastExtraroute.value_or(0) == 0 && DateHelper::isVisitScheduledBeforeToday(startStored)) {
        fail(QStringLiteral("No puede adicionar extrarutas en el pasado."));
        co_return false;
    }
    // Parsed dates are compared because day-first texts sort wrongly: "31/01/2024" comes after
    // "01/02/2024" as text. An end equal to the start passes; with a start at 10:00, an end at
    // 09:59 is refused.
    if (DateHelper::parse(endText, kDayTime) < DateHelper::parse(startText, kDayTime)) {
        fail(endBeforeStartMessage);
        co_return false;
    }

    VisitDatabaseHandler handler;
    const std::optional<Visit> placeholder = co_await handler.getByLocalId(_localId);
    // If the row is gone there is nothing to complete, and the save ends without a message.
    if (!self || !placeholder)
        co_return false;
    // Starting from the stored row keeps the columns that are not set below.
    Visit visit = *placeholder;
    visit.categoryId = intValue(*categoryField);
    visit.personId = intValue(*personField);
    visit.posId = intValue(*pointOfSaleField);
    visit.startScheduled = startStored;
    visit.endScheduled = endStored;
    visit.description = ActivityFields::valueOf(*descriptionField).value_or(QString());
    // storePlaceholder leaves the row unmarked; the user's save is what marks it for upload.
    visit.pendingToSend = 1;
    visit.isSending = 0;
    visit.version = 0;
    // Until the server answers, the visit is held as one made offline is: under a placeholder of
    // its own, so that its steps and forms wait for the server's id. A number of the device's own
    // (its localId) may be a server visit's, or the id the server gives it next.
    visit.serverId = placeholder->serverId.value_or(0) < 0 ? *placeholder->serverId
                                                           : VisitDatabaseHandler::placeholderOf(_localId);
    visit.syncStatus = 0;
    visit.createdOffline = 1;

    const bool online = co_await handler.checkConnectivity();
    if (!self)
        co_return false;
    if (online)
        co_return co_await createVisitForAPerson(visit);

    // Without a connection the visit waits for the periodic upload.
    const bool stored = co_await overwriteRow(_localId, visit);
    // After a failed write the agenda is not refreshed and no success message appears.
    if (!stored || !self)
        co_return false;
    if (_refresh)
        _refresh();
    AgendaMessages::show(kKeptForLater);
    co_return true;
}

// Returns true when the server made the visit and also when no reply came, since the visit is then
// kept for later. Only a refusal by the server or an exception gives false, which keeps the screen
// open.
QCoro::Task<bool> AddIndividualVisitActivity::createVisitForAPerson(Visit visit) {
    QPointer<AddIndividualVisitActivity> self(this);
    // Written and sent by the one upload path of visits made on the device: the row takes the id
    // the server answers, and no other upload sends the visit meanwhile.
    std::optional<WebserviceResult> sent;
    try {
        sent = co_await Visit::uploadNewVisit(visit);
    } catch (...) {
        DebugLog::print(QStringLiteral("Error storing the new activity: ") + currentErrorText());
    }
    // After an exception sent is still empty, and the answer is false. If only the tab is gone,
    // the waiting caller still learns the result, but there is no refresh or message.
    if (!sent || !self)
        co_return sent && sent->success;
    const WebserviceResult& result = *sent;
    if (result.success) {
        if (_refresh)
            _refresh();
        AgendaMessages::show(QStringLiteral("La actividad fue creada."));
        co_return true;
    }
    if (!result.replied) {
        // No reply (the time limit, a broken connection): the server may have made the visit. It
        // is kept as one saved offline is and goes with the next connect, never again from here.
        if (_refresh)
            _refresh();
        AgendaMessages::show(kKeptForLater);
        co_return true;
    }
    // The server replied and refused, so its own details go into the message and the user can
    // correct the form and save again.
    AgendaMessages::show(QStringLiteral("Ocurrió un error al crear la extraruta. \n") + result.details);
    co_return false;
}
