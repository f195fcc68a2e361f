/*
 * Shows a page on which the user reports an in/out state with a comment, a share group and
 * pictures, then stores the report and starts sending it. createFields reads the last reported
 * state, works out which states may follow it, and builds four in-memory form fields. rebuild
 * draws the page from those fields and from the loading and sending flags, so a change of either
 * is followed by a call to it. addInOut reads the fields back into the attendance row, and
 * confirmResetInOutStatus clears the stored state once no further state exists. Work after a wait
 * checks that the page still exists before touching its members.
 */
#include "screens/agenda/in_out.h"

#include "controls/dropdown_type_widgets.h"
#include "controls/picture_widget.h"
#include "controls/text_widget.h"
#include "core/clock.h"
#include "core/date_helper.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "core/signal_wait.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "forms/fields/pelmo_picture_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "records/attendance_status.h"
#include "screens/agenda/screen_frame.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "sync/socket_communication.h"
#include "ui/app_bar.h"
#include "ui/decorations.h"
#include "ui/message_bar.h"
#include "ui/page_stack.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Separates the entries of a dropdown's "items" and "values" properties. It is this literal text,
// not a line break character.
const QString kNewline = QStringLiteral("&newline;");

// Fills the arguments for a field that belongs to no stored form: every id is -1 and every parent
// or row reference is empty. Only the name, the type, the form and the property list differ
// between callers.
BaseField::Args fieldArgs(const QString& name, const QString& type, const Form& form,
                          std::initializer_list<std::pair<QString, QString>> properties) {
    BaseField::Args args;
    args.actionGuid = QString();
    args.formInstanceId = -1;
    args.formLinkId = -1;
    args.internalName = name;
    args.originalFormId = -1;
    args.parentField = QString();
    args.parentFieldId = QString();
    args.parentForm = form;
    args.properties = PropertyMap::of(properties);
    args.rowNumber = QString();
    args.type = type;
    args.visitId = -1;
    return args;
}

// Reads a field's current property value. A field that has not been built yet gives a null string,
// so callers need no check of their own.
QString live(const std::shared_ptr<BaseField>& field, const QString& key) {
    return field ? field->calculatedProperties.value(key) : QString();
}

// Text that is not a whole number gives the fallback: " 12 " gives 12, while "" and "12.5" give
// the fallback. addInOut relies on this to turn an empty choice into -1.
qint64 wholeNumber(const QString& text, qint64 fallback) {
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok ? n : fallback;
}

} // namespace

// The fields need a Form as their parent, so this makes one that stands for no stored record: its
// ids and version are -1.
Form InOut::blankForm() {
    Form form;
    form._id = -1;
    form.serverId = -1;
    form.formVersion = -1;
    form.published = 0;
    form.active = 1;
    form.hasTableField = 0;
    form.originalFormId = -1;
    form.canOpenMultipleIndependentForms = 0;
    form.canShare = 0;
    form.formLinkId = -1;
    return form;
}

// Draws the loading view first and then starts the asynchronous build of the fields. Without an
// attendance row the page is still built, but addInOut returns without doing anything.
InOut::InOut(std::optional<Attendance> attendance, QWidget* parent)
    : QWidget(parent), _attendance(std::move(attendance)) {
    setObjectName(QStringLiteral("inOut"));
    setProperty("screenTitle", QStringLiteral("In and Out"));
    if (_attendance)
        setProperty("attendanceLocalId", _attendance->localId);
    const ScreenFrame frame = buildScreenFrame(this, QStringLiteral("In and Out"));
    _content = frame.content;
    _contentLayout = frame.layout;
    _bar = frame.bar;

    // A refresh token reloads the states while the page is open. The callback holds a QPointer
    // because the page may be destroyed between the subscription and the event.
    SocketCommunication::inoutRefreshStream().listen(
        [self = QPointer<InOut>(this)](const QString& token) {
            // The same token delivered twice in a row causes one reload only.
            if (!self || token == self->_lastInOutToken)
                return;
            // Stored before the deferred call, so a repeat that arrives before the timer fires is
            // dropped too.
            self->_lastInOutToken = token;
            // Moves the reload to a later turn of the event loop, outside the stream's delivery.
            // With the page as its context, the timer does not fire once the page is gone.
            QTimer::singleShot(0, self, [self] {
                if (!self)
                    return;
                // The comment being typed is the user's: it survives the rebuild.
                std::optional<QString> typed;
                // An empty optional means there was no comment field yet. A field whose text was
                // cleared still gives a value, so the stored comment does not come back over the
                // user's deletion.
                if (self->_commentField)
                    typed = live(self->_commentField, QStringLiteral("value"));
                Guarded::start(self->createFields(typed), QStringLiteral("InOut.createFields"));
            });
        },
        this);
    rebuild();
    Guarded::start(createFields(), QStringLiteral("InOut.createFields"));
}

// Builds the four fields into locals and puts them into the members together at the end, so
// rebuild never sees a partly replaced set. keepComment, when given, wins over the comment of the
// attendance row.
QCoro::Task<> InOut::createFields(std::optional<QString> keepComment) {
    QPointer<InOut> self(this);
    _loading = true;
    rebuild();
    // Marks this run as the newest. If a refresh starts run 5 while run 4 is waiting, run 4 finds
    // 4 != 5 at its next check and returns, leaving the loading flag for run 5 to clear.
    const int generation = ++_buildGeneration;
    const Form form = blankForm();
    for (const char* name : {"attendanceStatus", "comment", "socialGroup", "pictures"}) {
        const QString n = QString::fromLatin1(name);
        // Existing keys are kept, so a reload uses the same field keys as the first build.
        if (!_fieldKeys.contains(n))
            _fieldKeys.insert(n, FieldKey{n, -1, -1, QString(), QString(), -1, QString(), -1});
    }

    // Each result is named: g++ 12 mishandles temporaries and conditionals around co_await.
    const std::optional<qint64> storedId = co_await User::getStatusInOutId();
    const std::optional<QString> storedName = co_await User::getStatusInOutName();
    const std::optional<QString> storedTime = co_await User::getStatusInOutDateTime();
    // -1 stands for "nothing reported yet" and selects the default states below. Any other id
    // selects the states that may follow it.
    const qint64 id = storedId.value_or(-1);
    const QString name = storedName.value_or(QString());
    const QString time = storedTime.value_or(QString());
    QList<AttendanceStateMachine> statuses;
    try {
        if (id == -1) {
            QList<AttendanceStateMachine> defaults =
                co_await AttendanceStateMachineDatabaseHandler::getDefaultStatus();
            statuses = defaults;
        } else {
            QList<AttendanceStateMachine> next =
                co_await AttendanceStateMachineDatabaseHandler::getAllNextEstatus(id);
            statuses = next;
        }
    } catch (...) {
        // A transition to a status the store lacks: nothing can be offered.
        DebugLog::print(QStringLiteral("Error reading the attendance statuses: ") + currentErrorText());
        statuses.clear();
    }
    // Nothing has been written to the status members up to here, so an outdated run leaves them as
    // they were. The check of self comes first because _buildGeneration is a member of the page.
    if (!self || generation != _buildGeneration)
        co_return;
    _currentStatusId = id;
    _currentStatusName = name;
    _currentStatusTime = time;

    // Both lists are filled in the same order, since a name and its id are matched by position.
    // States A (3) and B (5) become "A&newline;B" and "3&newline;5".
    QStringList names;
    QStringList ids;
    for (const auto& status : statuses) {
        names << status.name;
        ids << QString::number(status.serverId);
    }
    // The first offered state is chosen in advance. With no states this stays empty, which
    // addInOut would read as -1.
    const QString preselected = statuses.isEmpty() ? QString() : QString::number(statuses.first().serverId);
    _hasStatuses = !statuses.isEmpty();
    // True when a state was reported and none can follow it, which also covers a failed read of
    // the following states. It makes rebuild offer the reset button. With id -1 and no states,
    // neither upload nor reset is shown.
    _lastStatus = id != -1 && statuses.isEmpty();
    QString items = names.join(kNewline);
    QString values = ids.join(kNewline);
    // The dropdown then shows a single message in place of the states. The values stay empty, so
    // the message has no id behind it.
    if (statuses.isEmpty()) {
        values = QString();
        items = id == -1 ? QStringLiteral("No se encontró información")
                         : QStringLiteral("No hay mas estados para seleccionar");
    }

    const QString black = QStringLiteral("#000000");
    const QString white = QStringLiteral("#ffffff");
    auto status = BaseField::create<PelmoDropdownField>(
        fieldArgs(QStringLiteral("attendanceStatus"), QStringLiteral("dropdownField"), form,
                  {{QStringLiteral("_id"), QStringLiteral("attendanceStatus")},
                   {QStringLiteral("label"), QStringLiteral("Estado")},
                   {QStringLiteral("required"), QStringLiteral("1")},
                   {QStringLiteral("type"), QStringLiteral("0")},
                   {QStringLiteral("items"), items},
                   {QStringLiteral("values"), values},
                   {QStringLiteral("initialValue"), QString()},
                   {QStringLiteral("visible"), QString()},
                   {QStringLiteral("parentField"), QString()},
                   {QStringLiteral("mustPrint"), QStringLiteral("0")},
                   {QStringLiteral("textColor"), black},
                   {QStringLiteral("backgroundColor"), white}}));
    auto comment = BaseField::create<PelmoTextField>(
        fieldArgs(QStringLiteral("comment"), QStringLiteral("textField"), form,
                  {{QStringLiteral("_id"), QStringLiteral("comment")},
                   {QStringLiteral("label"), QStringLiteral("Comentarios")},
                   {QStringLiteral("required"), QStringLiteral("0")},
                   {QStringLiteral("multiline"), QStringLiteral("0")},
                   {QStringLiteral("initialText"), QString()},
                   {QStringLiteral("hint"), QString()},
                   {QStringLiteral("minLenth"), QString()},
                   {QStringLiteral("maxLength"), QString()},
                   {QStringLiteral("visible"), QString()},
                   {QStringLiteral("readonly"), QString()},
                   {QStringLiteral("parentField"), QString()},
                   {QStringLiteral("mustPrint"), QStringLiteral("0")},
                   {QStringLiteral("textColor"), black},
                   {QStringLiteral("backgroundColor"), white}}));
    auto socialGroup = BaseField::create<PelmoDropdownField>(
        fieldArgs(QStringLiteral("socialGroup"), QStringLiteral("dropdownField"), form,
                  {{QStringLiteral("_id"), QStringLiteral("socialGroup")},
                   {QStringLiteral("label"), QStringLiteral("Compartir con")},
                   {QStringLiteral("required"), QStringLiteral("0")},
                   {QStringLiteral("type"), QStringLiteral("4")},
                   {QStringLiteral("items"), QString()},
                   {QStringLiteral("values"), QString()},
                   {QStringLiteral("initialValue"), QString()},
                   {QStringLiteral("includeAllUsersFromCompany"), QStringLiteral("1")},
                   {QStringLiteral("visible"), QString()},
                   {QStringLiteral("parentField"), QString()},
                   {QStringLiteral("mustPrint"), QStringLiteral("0")},
                   {QStringLiteral("textColor"), black},
                   {QStringLiteral("backgroundColor"), white}}));
    auto pictures = BaseField::create<PelmoPictureField>(
        fieldArgs(QStringLiteral("pictures"), QStringLiteral("pictureField"), form,
                  {{QStringLiteral("_id"), QStringLiteral("pictures")},
                   {QStringLiteral("label"), QStringLiteral("Fotografias")},
                   {QStringLiteral("minNumberOfPhotos"), QString()},
                   {QStringLiteral("maxNumberOfPhotos"), QString()},
                   {QStringLiteral("canUseGallery"), QString()},
                   {QStringLiteral("mustClassify"), QStringLiteral("0")},
                   {QStringLiteral("visible"), QString()},
                   {QStringLiteral("parentField"), QString()},
                   {QStringLiteral("mustPrint"), QStringLiteral("0")},
                   {QStringLiteral("textColor"), black},
                   {QStringLiteral("backgroundColor"), white}}));

    // The screen may be gone at any wait below: only the fields and locals are used until the end.
    const std::optional<Attendance> row = _attendance;
    // The properties are set only after the fields are initialized, so that the values given below
    // are the last ones written.
    co_await status->initializeField();
    co_await comment->initializeField();
    co_await socialGroup->initializeField();
    co_await pictures->initializeField();
    co_await status->setProperty(QStringLiteral("value"), preselected);
    // Restores the group and the comment of the row. Its state is not restored: the dropdown keeps
    // the first state offered above.
    if (row) {
        co_await socialGroup->setProperty(QStringLiteral("value"), QString::number(row->socialGroupId));
        co_await comment->setProperty(QStringLiteral("value"), row->comment);
    }
    // Must come after the row's comment, since the later write is the one that stays.
    if (keepComment)
        co_await comment->setProperty(QStringLiteral("value"), *keepComment);
    // Second check, because the waits since the first one may have seen the page close or a newer
    // run start.
    if (!self || generation != _buildGeneration)
        co_return;
    // There is no wait between these assignments and the rebuild, so the four fields and the
    // cleared loading flag become visible as one step.
    _statusField = status;
    _commentField = comment;
    _socialGroupField = socialGroup;
    _picturesField = pictures;
    _loading = false;
    rebuild();
    emit fieldsBuilt();
}

// Stores the report locally first and sends it afterwards, so a failed send still leaves the row
// in the store marked as pending. Local storage goes on even if the page closes in the meantime,
// because it works on copies.
QCoro::Task<> InOut::addInOut() {
    // Ignores a second press while a report is being sent, and a press before the fields exist or
    // without a row to fill.
    if (_sending || !_attendance || !_statusField)
        co_return;
    QPointer<InOut> self(this);
    _sending = true;
    rebuild();
    // The row is copied and the fields are read before the first wait. A refresh during a later
    // wait can replace the fields without changing this report.
    Attendance row = *_attendance;
    row.comment = live(_commentField, QStringLiteral("value"));
    row.pendingToSend = 1;
    row.socialGroupId = wholeNumber(live(_socialGroupField, QStringLiteral("value")), -1);
    row.attendanceStatusId = wholeNumber(live(_statusField, QStringLiteral("value")), -1);
    // One reading of the clock serves the row and both preference entries, so they cannot fall on
    // different days around midnight.
    const QDateTime now = Clock::now();
    row.timeStamp = DateHelper::dateToString(now, QStringLiteral("MM/dd/yyyy HH:mm:ss"));
    AttendanceDatabaseHandler attendance;
    co_await attendance.update(row);
    // The store is written whether or not the page remains. Only this member needs the page.
    if (self)
        _attendance = row;
    // The name and availability come from the stored state. If the id is not found, the name is
    // empty, the id is -1 and availability is 1.
    const std::optional<AttendanceStateMachine> status =
        co_await AttendanceStateMachineDatabaseHandler::getById(row.attendanceStatusId);
    const QString statusName = status ? status->name : QString();
    const qint64 statusId = status ? status->serverId : -1;
    const qint64 available = status ? status->available : 1;
    // The new status and the day of the report land together: never a status with another's name,
    // nor a report whose day is not stored (the next home would reset it).
    auto* preferences = co_await DatabasePreferences::getInstance();
    // The state is written under two keys: one takes the id chosen in the field, the other the id
    // of the state found. They differ when the lookup fails, for example 7 and -1. The date
    // formats differ as well: 5 March gives 03/05 in the status time and 05/03 in the reset day.
    const DatabasePreferences::Values reported{
        {User::statusInOutKey, row.attendanceStatusId},
        {User::statusInOutNameKey, statusName},
        {User::statusInOutIdKey, statusId},
        {User::availableStatusInOutKey, available},
        {User::statusInOutDateTimeKey, DateHelper::dateToString(now, QStringLiteral("MM/dd/yyyy HH:mm"))},
        {QStringLiteral("lastAttendanceStatusReset"),
         DateHelper::dateToString(now, QStringLiteral("dd/MM/yyyy"))}};
    co_await preferences->setAll(reported);
    const WebserviceResult result = co_await Attendance::sendPendingItemsToServer();
    // From here on only page members are used, so a closed page ends the work. The report is
    // already stored and the send has been tried.
    if (!self)
        co_return;
    // Only success is announced. After a failed send the page closes in the same way, without a
    // message.
    if (result.success)
        showMessage(QStringLiteral("In&Out enviado exitosamente."));
    _sending = false;
    rebuild();
    // Emitted before the page is closed, while the sender is certain to exist.
    emit reportHandled();
    leaveToHome();
}

// Asks for confirmation and, on yes, puts the stored state back to "nothing reported". The dialog
// is awaited without a nested event loop, so the page can close while it is open.
QCoro::Task<> InOut::confirmResetInOutStatus() {
    QPointer<InOut> self(this);
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("resetDialog"));
    dialog->setWindowTitle(QStringLiteral("Por favor confirma"));
    // The dialog deletes itself on closing, so its result has to be kept elsewhere.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new PlainLabel(QStringLiteral("Por favor confirma"), dialog);
    title->setFont(Theme::font(18, true));
    layout->addWidget(title);
    auto* text = new PlainLabel(
        QStringLiteral(
            "Llegaste al final de los estados de In and Out. \n\nDeseas reestablecer y volver al inicio?"),
        dialog);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(dialog);
    auto* no = buttons->addButton(QStringLiteral("No"), QDialogButtonBox::RejectRole);
    auto* yes = buttons->addButton(QStringLiteral("Si, deseo reiniciar"), QDialogButtonBox::AcceptRole);
    no->setObjectName(QStringLiteral("no"));
    yes->setObjectName(QStringLiteral("yes"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Shared between this coroutine and the handler, so the answer outlives the dialog. It starts
    // as rejected, so only an explicit yes leads to the reset.
    auto result = std::make_shared<int>(QDialog::Rejected);
    // Connected before the wait below, so the answer is recorded by the time the coroutine goes
    // on.
    QObject::connect(dialog.data(), &QDialog::finished, [result](int r) { *result = r; });
    dialog->setModal(true);
    dialog->open();
    co_await nextSignal(dialog.data(), &QDialog::finished);
    if (*result != QDialog::Accepted)
        co_return;
    auto* preferences = co_await DatabasePreferences::getInstance();
    // -1 is the id that createFields treats as no report, so the default states can be offered
    // again. The stored name and time are left alone; the last report box is hidden for id -1
    // anyway.
    const DatabasePreferences::Values reset{{User::statusInOutKey, qint64(0)},
                                            {User::statusInOutIdKey, qint64(-1)}};
    co_await preferences->setAll(reset);
    // The reset itself does not depend on the page. Only leaving it does.
    if (self)
        leaveToHome();
}

// Closes this page if it lies on a page stack and does nothing otherwise. Callers run it as their
// last step, since the page may not outlive the closing.
void InOut::leaveToHome() {
    // The home screen below takes over again; a second one is not stacked on it.
    if (auto* stack = PageStack::of(this); stack && stack->contains(this))
        stack->close(this);
}

// The picture control calls this after a change. The new widgets are made from the same field
// objects, so the other entries are not reloaded from the store.
void InOut::handlePictureImageUpdate() {
    rebuild();
}

void InOut::showMessage(const QString& text) {
    _messages << text;
    MessageBar::showGlobal(text);
}

// This and the two lookups below search by object name, so the names must match those set in
// rebuild and lastInAndOutReported. The result is null while that element is not shown, for
// instance the upload button during a send.
QAbstractButton* InOut::uploadButton() const {
    return findChild<QToolButton*>(QStringLiteral("uploadButton"));
}
QAbstractButton* InOut::resetButton() const {
    return findChild<QToolButton*>(QStringLiteral("resetButton"));
}
QWidget* InOut::lastReportBox() const {
    return findChild<QFrame*>(QStringLiteral("lastReport"));
}

// The box is returned without a parent. The caller must add it to a layout, which then takes
// ownership.
QWidget* InOut::lastInAndOutReported() {
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("lastReport"));
    box->setStyleSheet(QStringLiteral("#lastReport { background: #f2f2f2; border-radius: 6px; }"));
    auto* col = new QVBoxLayout(box);
    auto* heading = new PlainLabel(QStringLiteral("Ultimo reporte"), box);
    heading->setFont(Theme::font(16, true));
    auto* text = new PlainLabel(_currentStatusName + QStringLiteral(": ") + _currentStatusTime, box);
    text->setObjectName(QStringLiteral("lastReportText"));
    text->setFont(Theme::font(15));
    col->addWidget(heading);
    col->addWidget(text);
    return box;
}

// Replaces the whole body and the bar's actions according to the current flags: the loading view,
// or the form with a progress circle, an upload button or a reset button. The entries live in the
// shared fields and not in the widgets, so they survive this.
void InOut::rebuild() {
    if (_body) {
        // Deletion is deferred because the call may come from a widget inside the old body, as
        // with a picture change. Hiding it at once keeps it from taking up space next to the new
        // body until then.
        _body->hide();
        _body->deleteLater();
        _body = nullptr;
    }
    // The bar's actions.
    for (auto* old : _bar->findChildren<QWidget*>(QStringLiteral("inOutActions")))
        old->deleteLater();
    auto* actions = new QWidget(_bar);
    actions->setObjectName(QStringLiteral("inOutActions"));
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    _body = new FilledBackground(Qt::white, _content);
    _body->setObjectName(QStringLiteral("inOutBody"));
    _contentLayout->addWidget(_body, 1);
    auto* layout = new QVBoxLayout(_body);

    // Checking one field is enough, since createFields sets all four together.
    if (_loading || !_statusField) {
        _bar->hide();
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new LogoWithProgressCircle(QString(), _body));
        // The empty action row was never handed to the bar on this path, so it is dropped here.
        actions->deleteLater();
        return;
    }
    _bar->show();
    // The progress circle takes the place of the upload button, so a running report cannot be
    // started again from the bar.
    if (_sending) {
        actionRow->addWidget(new ProgressCircle(20, 2, Qt::white, actions));
    } else if (_hasStatuses) {
        auto* upload = new QToolButton(actions);
        upload->setObjectName(QStringLiteral("uploadButton"));
        upload->setIcon(Theme::icon(QStringLiteral("icons/cloud_upload")));
        upload->setIconSize(QSize(24, 24));
        upload->setAutoRaise(true);
        upload->setToolTip(QStringLiteral("Enviar"));
        connect(upload, &QToolButton::clicked, this, [self = QPointer<InOut>(this)] {
            if (self)
                Guarded::start(self->addInOut(), QStringLiteral("InOut.addInOut"));
        });
        actionRow->addWidget(upload);
    }
    // Offered only at the end of the states, where _hasStatuses is false and there is no upload
    // button.
    if (_lastStatus) {
        auto* reset = new QToolButton(actions);
        reset->setObjectName(QStringLiteral("resetButton"));
        reset->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
        reset->setIconSize(QSize(24, 24));
        reset->setAutoRaise(true);
        reset->setToolTip(QStringLiteral("Reiniciar"));
        connect(reset, &QToolButton::clicked, this, [self = QPointer<InOut>(this)] {
            if (self)
                Guarded::start(self->confirmResetInOutStatus(), QStringLiteral("InOut.reset"));
        });
        actionRow->addWidget(reset);
    }
    _bar->addActionWidget(actions);

    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(_body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Created without a parent, because the scroll area takes ownership in setWidget below.
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(16, 12, 16, 24);
    // The last report is shown only if there is one; -1 means that none is stored.
    if (_currentStatusId != -1)
        col->addWidget(lastInAndOutReported());
    col->addWidget(new DropdownTypeDropdownWidget(
        _fieldKeys.value(QStringLiteral("attendanceStatus")).fieldId, _statusField, false, page));
    col->addWidget(TextWidget::buildWidget(
        page, _commentField, _fieldKeys.value(QStringLiteral("comment")).fieldId, false, false));
    // The callback holds a QPointer, as a picture may be delivered after the page has closed.
    col->addWidget(
        PictureWidget::buildWidget(page, _picturesField, false, false, [self = QPointer<InOut>(this)] {
            if (self)
                self->handlePictureImageUpdate();
        }));
    col->addWidget(new DropdownTypeSocialGroupWidget(_fieldKeys.value(QStringLiteral("socialGroup")).fieldId,
                                                     _socialGroupField, false, page));
    col->addStretch();
    scroll->setWidget(page);
    layout->addWidget(scroll);
}
