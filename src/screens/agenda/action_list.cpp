/*
 * Shows the actions a visit can take from its current node and carries out the one the user taps.
 * A tap goes through verifyActionLocationPrerequisite(), executeAction() for the prerequisites and
 * runLink() for the action type, and usually ends in sendVisitStatusChange(), which takes over the
 * changed visit and loads the next actions. The view is always rebuilt whole from _visit, _links
 * and _loading, so a change to these needs a rebuild() to be seen. The steps are coroutines on the
 * widget's thread of control, and the page may be destroyed while one is suspended; they therefore
 * check a QPointer before touching the page again. Agenda events and moved visit ids arrive from
 * outside and update the same state.
 */
#include "screens/agenda/action_list.h"

#include "controls/form_screen_opener.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "core/notices.h"
#include "core/text_clip.h"
#include "platform/location_provider.h"
#include "platform/url_launcher.h"
#include "records/executed_action.h"
#include "records/form.h"
#include "records/form_field.h"
#include "records/form_instance.h"
#include "records/link_heads.h"
#include "records/visit_references.h"
#include "screens/agenda/screen_frame.h"
#include "screens/agenda/visit_status_change.h"
#include "screens/shell/home.h"
#include "store/user.h"
#include "sync/socket_communication.h"
#include "ui/app_bar.h"
#include "ui/decorations.h"
#include "ui/message_bar.h"
#include "ui/page_stack.h"
#include "ui/theme.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/signal_wait.h"
#include "ui/plain_label.h"

namespace {

// Event names that close the page in handleAgendaEvent(). They are compared exactly, so the letter
// case matters.
const QString closingActions[] = {QStringLiteral("createOrUpdateStateNode"),
                                  QStringLiteral("createOrUpdateVisitCategory"), QStringLiteral("delete")};

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Whether the visit has taken the link (the server's list is fetched first by the handler).
QCoro::Task<bool> prerequisiteMet(qint64 visitId, QString guid) {
    // GUIDs are compared without regard to case, so a recorded "AB-1" satisfies a prerequisite
    // "ab-1". One match is enough; how often the action was executed does not matter.
    ExecutedActionDatabaseHandler executed;
    const QList<ExecutedAction> actions = co_await executed.getByVisitId(visitId);
    for (const auto& action : actions)
        if (action.linkGuid.compare(guid, Qt::CaseInsensitive) == 0)
            co_return true;
    co_return false;
}

// The name a prerequisite is shown by; its GUID when the link is not in the store.
QCoro::Task<QString> prerequisiteName(QString guid) {
    // The GUID stands in only when no link is found. A link that is found but has no name gives an
    // empty string.
    const auto link = co_await StateMachineLinkDatabaseHandler::getByGUID(guid);
    co_return link ? link->name.value_or(QString()) : guid;
}

// Both arguments are taken by value, so the coroutine frame owns them for as long as it is
// suspended. If the page is gone, the task finishes without sending anything.
QCoro::Task<> forwardStatusChange(QPointer<SearchActions> self, StateMachineLink link) {
    if (self)
        co_await self->sendVisitStatusChange(std::move(link));
}

// Messages for action types that are known but not carried out. The keys must be lower case,
// because runLink() lowers the type before it looks here; a key with a capital letter would never
// match.
const QHash<QString, QString>& refusedTypes() {
    static const QHash<QString, QString> messages{
        {QStringLiteral("order"), QStringLiteral("Las acciones que abren pedidos no estan habilitadas")},
        {QStringLiteral("comment"),
         QStringLiteral("Las acciones que registran comentarios no estan habilitadas")},
        {QStringLiteral("change actor"),
         QStringLiteral("Las acciones que cambien quien las ejecuta no estan habilitadas")},
        {QStringLiteral("web service"),
         QStringLiteral("Las acciones que abren servicios web no estan habilitadas")},
        {QStringLiteral("waze"),
         QStringLiteral("Las acciones que abren aplicaciones de navegacion no estan habilitadas")},
        {QStringLiteral("prices"),
         QStringLiteral("Las acciones que muestran precios del cliente no estan habilitadas")},
        {QStringLiteral("recaudo"), QStringLiteral("Las acciones que realizan recaudo no estan habilitadas")},
        {QStringLiteral("apk"),
         QStringLiteral("Las acciones que abren otras aplicaciones no estan habilitadas")},
    };
    return messages;
}

} // namespace

SearchActions::SearchActions(std::optional<Visit> visit, DetailReload detailReload,
                             RefreshAgenda refreshAgenda, QWidget* parent)
    : QWidget(parent), _visit(std::move(visit)), _detailReload(std::move(detailReload)),
      _refreshAgenda(std::move(refreshAgenda)) {
    setObjectName(QStringLiteral("searchActions"));
    const ScreenFrame frame = buildScreenFrame(this, QString());
    _content = frame.content;
    _contentLayout = frame.layout;
    _bar = frame.bar;

    // The hold on the visit's id is taken before the page starts to listen for moves and events.
    followVisit();
    connect(VisitReferences::instance(), &VisitReferences::moved, this, [this](qint64 from, qint64 to) {
        // Only this page's own visit: another visit's move says nothing about it.
        if (_visit && _visit->serverId == from)
            followVisit(to);
    });
    // The listener is tied to this page through the last argument and also checks its own QPointer
    // before calling in.
    SocketCommunication::agendaRefreshStream().listen(
        [self = QPointer<SearchActions>(this)](const VisitNotification& event) {
            if (self)
                self->handleAgendaEvent(event);
        },
        this);
    rebuild();
    // Started rather than awaited, since a constructor cannot suspend. The page shows its blank
    // view until the links arrive.
    Guarded::start(loadActions(), QStringLiteral("SearchActions.loadActions"));
}

// Brings the page's visit to its present id and keeps a hold on that id. The id comes from the
// move just announced or, without one, from a lookup. For example, a visit with id -5 that is told
// of a move to 812 becomes 812, is marked as synchronised, and 812 is held. A visit without a
// server id has nothing to hold, so an earlier hold is dropped.
void SearchActions::followVisit(std::optional<qint64> movedTo) {
    if (!_visit || !_visit->serverId) {
        _visitHold.reset();
        return;
    }
    const qint64 now = movedTo.value_or(VisitReferences::current(*_visit->serverId));
    if (now != *_visit->serverId) {
        // As the move stored it: the row has the server's id and is no longer due for upload.
        _visit->serverId = now;
        _visit->syncStatus = 2;
        _visit->pendingToSend = 0;
    }
    // The new hold is obtained before the assignment replaces the old one.
    _visitHold = VisitReferences::hold(now);
}

QCoro::Task<> SearchActions::loadActions() {
    QPointer<SearchActions> self(this);
    _loading = true;
    rebuild();
    // Loads can overlap, and only the latest may publish its result. If load 1 is suspended when
    // load 2 starts, the counter becomes 2; load 1 then resumes with 1, sees the difference and
    // leaves without touching the links or the loading view, which now belong to load 2.
    const int generation = ++_loadGeneration;
    // A missing visit or category is looked up as -1, and a missing node as an empty string.
    const qint64 categoryId = _visit ? _visit->categoryId.value_or(-1) : -1;
    const QString node = _visit ? _visit->nodeGUID.value_or(QString()) : QString();
    const QList<StateMachineLink> links = co_await LinkHeads::at(categoryId, node, TextClip::rowHead);
    if (!self || generation != _loadGeneration)
        co_return;
    // From here on _links holds a value, even if the list is empty, and rebuild() leaves the blank
    // page behind.
    _links = links;
    _loading = false;
    rebuild();
    emit loaded();
}

// Groups keep the order in which their names first appear, and links keep their order within a
// group. Links with groups A, none, A, B give A with two links, the unnamed group with one and B
// with one. A missing group name and an empty one fall into the same group.
SearchActions::Groups SearchActions::groupActionsByGroupName(const QList<StateMachineLink>& links) {
    Groups groups;
    for (const auto& link : links) {
        const QString name = link.groupName.value_or(QString());
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == name; });
        if (it == groups.end())
            groups.append({name, {link}});
        else
            it->second.append(link);
    }
    return groups;
}

// The entry point for a tap. Despite the name it checks no location: it logs that positions are
// not supported, fetches the full link and runs it.
QCoro::Task<> SearchActions::verifyActionLocationPrerequisite(StateMachineLink link) {
    // The action that is starting runs alone; a second tap is not a second run.
    if (_running)
        co_return;
    QPointer<SearchActions> self(this);
    // Set before the first suspension, so that a second tap arriving while this one waits already
    // finds it.
    _running = true;
    DebugLog::print(LocationProvider::notSupportedText);
    // Failures from the later steps that nobody handled end here. Letting one escape would skip
    // the reset of _running below, and the page would ignore further taps.
    try {
        // The list holds heads: what the action records is the link as the store holds it.
        const std::optional<StateMachineLink> whole =
            co_await LinkHeads::whole(std::move(link), TextClip::rowHead);
        // When the full link can't be had, nothing runs, but the action still counts as finished
        // below.
        if (self && whole)
            co_await executeAction(*whole);
    } catch (...) {
        Guarded::report(std::current_exception(), QStringLiteral("SearchActions.executeAction"));
    }
    if (!self)
        co_return;
    _running = false;
    // Emitted after a run, a refusal and a reported failure alike, so it does not tell whether the
    // action succeeded.
    emit actionDone();
}

// Checks the link's prerequisites and goes on to runLink() only if they hold. An unmet
// prerequisite ends the action with a message and leaves the visit as it was.
QCoro::Task<> SearchActions::executeAction(StateMachineLink link) {
    QPointer<SearchActions> self(this);
    const QString linkGuid = link.linkGUID.value_or(QString());
    const QString actionName = link.name.value_or(QString());
    const qint64 visitId = _visit ? _visit->serverId.value_or(-1) : -1;
    const QList<LinkPrerequisite> prerequisites =
        co_await LinkPrerequisiteDatabaseHandler::getAllPrerequisitesOfLink(linkGuid);
    if (!self)
        co_return;
    // Only "any", in whatever letter case, asks for a single prerequisite. Every other value, and
    // no value at all, asks for all of them.
    const bool anyMode = link.restrictionType && link.restrictionType->toLower() == QLatin1String("any");
    if (anyMode) {
        // With no prerequisites the loop never runs, so the action has to count as allowed from
        // the start.
        bool met = prerequisites.isEmpty();
        QStringList missing;
        // Stops at the first one that is met. With P1 not executed and P2 executed, P1 goes into
        // the missing list, P2 sets met, and the list is dropped without a message.
        for (const auto& prerequisite : prerequisites) {
            const bool done = co_await prerequisiteMet(visitId, prerequisite.prerequisiteLinkGUID);
            if (done) {
                met = true;
                break;
            }
            // A prerequisite whose link the store lacks still counts as missing.
            const QString name = co_await prerequisiteName(prerequisite.prerequisiteLinkGUID);
            missing << name;
        }
        if (!self)
            co_return;
        if (!met) {
            showMessage(QStringLiteral("Para ejecutar ") + quoted(actionName) +
                        QStringLiteral(", al menos uno de los siguientes prerequisitos debe cumplirse: ") +
                        missing.join(QStringLiteral(", ")));
            co_return;
        }
    } else {
        // Here the first unmet prerequisite ends the action, so the message names just that one,
        // while the "any" message above lists them all.
        for (const auto& prerequisite : prerequisites) {
            const bool done = co_await prerequisiteMet(visitId, prerequisite.prerequisiteLinkGUID);
            if (done)
                continue;
            const QString name = co_await prerequisiteName(prerequisite.prerequisiteLinkGUID);
            if (self)
                showMessage(QStringLiteral("No es posible ejecutar la accion ") + quoted(actionName) +
                            QStringLiteral(" sin haber ejecutado antes ") + quoted(name));
            co_return;
        }
        if (!self)
            co_return;
    }
    co_await runLink(std::move(link));
}

// Chooses what to do by the action type, compared in lower case. Refused and unknown types leave
// before the visit is marked as ongoing, so they change nothing in the store.
QCoro::Task<> SearchActions::runLink(StateMachineLink link) {
    QPointer<SearchActions> self(this);
    updateVisitLocation();
    const QString type = link.actionType.value_or(QString()).toLower();
    if (refusedTypes().contains(type)) {
        showMessage(refusedTypes().value(type));
        co_return;
    }
    const bool runs = type == QLatin1String("form") || type == QLatin1String("locate") ||
                      type == QLatin1String("sin_accion") || type == QLatin1String("webpage");
    // A type in neither list ends quietly, without a message.
    if (!runs)
        co_return;

    // The visit is in progress only once its action really runs.
    auto markOngoing = [](QPointer<SearchActions> page) -> QCoro::Task<> {
        // The page comes in as a parameter because parameters are copied into the coroutine frame;
        // a capture would live in the lambda object instead. Without a visit there is nothing to
        // mark.
        if (!page || !page->_visit)
            co_return;
        page->_visit->ongoing = 1;
        VisitDatabaseHandler visits;
        co_await visits.update(*page->_visit);
    };

    if (type == QLatin1String("webpage")) {
        const QString webpage = link.webpage.value_or(QString());
        if (webpage.isEmpty()) {
            showMessage(
                QStringLiteral("Esta accion abre una pagina web pero la pagina web esta vacio. Por favor "
                               "revise la configuracion del proceso."));
            co_return;
        }
        const QString refused = QStringLiteral("No se pudo abrir la pagina web: ") + quoted(webpage) +
                                QStringLiteral(". \nVerifica la URL.");
        // Strict parsing makes a malformed address invalid instead of repairing it. Text without a
        // scheme yields an empty host and is refused below too.
        const QUrl url(webpage, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // Only web addresses: a "file:" or "javascript:" link is never handed to the platform.
        if (!url.isValid() || url.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            showMessage(refused);
            co_return;
        }
        try {
            // Asked before the visit is marked, so an address the platform can't open leaves the
            // visit unchanged.
            const bool can = co_await UrlLauncher::instance().canLaunchUrl(url);
            if (!self)
                co_return;
            if (!can) {
                showMessage(refused);
                co_return;
            }
            auto mark = markOngoing(self);
            co_await mark;
            if (!self)
                co_return;
            // The state change goes first and the page opens after it. If the launch then throws,
            // its error is shown but the recorded change stays. The launch needs only the URL held
            // in this frame, so it does not depend on the page still being there.
            co_await sendVisitStatusChange(link);
            co_await UrlLauncher::instance().launchUrl(url, LaunchMode::platformDefault);
        } catch (...) {
            const QString text = currentErrorText();
            if (self)
                showMessage(text);
        }
        co_return;
    }

    // Reached by "form", "locate" and "sin_accion". The last has no step of its own and falls
    // through to the plain state change at the end.
    auto mark = markOngoing(self);
    co_await mark;
    if (!self)
        co_return;
    if (type == QLatin1String("form"))
        co_await openForm(std::move(link));
    else if (type == QLatin1String("locate"))
        co_await askAndUpdateLocation(std::move(link));
    else
        co_await sendVisitStatusChange(std::move(link));
}

// Opens the form linked to the action, resuming an unsent instance for this visit if there is one.
// The state change is not sent from here when a form opens: the form screen gets a callback for
// it.
QCoro::Task<> SearchActions::openForm(StateMachineLink link) {
    QPointer<SearchActions> self(this);
    const QString linkGuid = link.linkGUID.value_or(QString());
    FormDatabaseHandler formsHandler;
    const QList<Form> forms = co_await formsHandler.findFormsLinkedToAction(linkGuid);
    if (!self)
        co_return;
    // Without a linked form there is nothing to fill in, so the action counts as done at once.
    if (forms.isEmpty()) {
        co_await sendVisitStatusChange(std::move(link));
        co_return;
    }
    // Only the first linked form is opened, and likewise the first unsent instance below.
    const Form form = forms.first();
    const qint64 visitId = _visit ? _visit->serverId.value_or(-1) : -1;
    FormInstanceDatabaseHandler instances;
    const QList<FormInstance> unsent = co_await instances.getPendingByVisitId(form.formLinkId, visitId);
    if (!self)
        co_return;
    FormInstance instance;
    bool isNew = false;
    if (!unsent.isEmpty()) {
        instance = unsent.first();
    } else {
        // Only a visit missing from the device is handled here. Other failures travel up to the
        // catch in verifyActionLocationPrerequisite().
        try {
            instance = co_await FormInstance::createForVisit(form.originalFormId, form.formLinkId, visitId);
        } catch (const VisitNotOnDevice& e) {
            if (self)
                showMessage(QStringLiteral("El formulario no se pudo abrir: ") + e.message());
            co_return;
        }
        isNew = true;
        if (!self)
            co_return;
    }
    // The instance's visit id of now; an instance filled before its visit took its server id keeps
    // its field states under the id it was filled with, and the screen finds them by that id.
    qint64 formVisitId = instance.visitId;
    // An instance created just now already carries the right id. For a resumed one, states saved
    // under -5 are looked up under -5 even if the instance now says 812; if it has no saved
    // states, its own id is used.
    if (!isNew) {
        FormFieldDatabaseHandler states;
        const std::optional<qint64> filledUnder = co_await states.visitIdOfStates(instance.localId);
        if (!self)
            co_return;
        if (filledUnder)
            formVisitId = *filledUnder;
    }
    updateVisitLocation();
    auto* opener = FormScreenOpener::instance();
    if (!opener) {
        DebugLog::print(QStringLiteral("No form screen is registered"));
        co_return;
    }
    ShowFormArgs args;
    args.form = form;
    // A form named "Encuesta" in version 3 is labelled "Encuesta (3)".
    args.label =
        form.formName + QStringLiteral(" (") + QString::number(form.formVersion) + QStringLiteral(")");
    args.localId = instance.localId;
    args.actionGuid = linkGuid;
    args.formLinkId = form.formLinkId;
    args.originalFormId = form.originalFormId;
    args.parentFieldId = QString();
    args.currentRow = QStringLiteral("-1");
    args.visitId = formVisitId;
    // The callback keeps a QPointer and not the page itself, so calling it after the page has gone
    // does nothing.
    args.sendVisitStatusChange = [self](StateMachineLink done) {
        return forwardStatusChange(self, std::move(done));
    };
    args.isNew = isNew;
    co_await opener->openForm(this, std::move(args));
}

// Asks the user and gives one of three answers: true for yes, false for no, and an empty value
// when the dialog is closed without pressing either button.
QCoro::Task<std::optional<bool>> SearchActions::askLocationDialog(QWidget* parent) {
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("locationDialog"));
    dialog->setWindowTitle(QStringLiteral("Actualizar localización"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new PlainLabel(QStringLiteral("📍 Actualizar localización"), dialog);
    title->setFont(Theme::font(18, true));
    layout->addWidget(title);
    layout->addWidget(
        new PlainLabel(QStringLiteral("Deseas actualizar la ubicación del punto de venta?"), dialog));
    auto* buttons = new QDialogButtonBox(dialog);
    auto* no = buttons->addButton(QStringLiteral("No"), QDialogButtonBox::NoRole);
    auto* yes = buttons->addButton(QStringLiteral("Si, actualizar"), QDialogButtonBox::YesRole);
    no->setObjectName(QStringLiteral("no"));
    yes->setObjectName(QStringLiteral("yes"));
    layout->addWidget(buttons);
    // The answer lives outside the dialog, which deletes itself on closing, and is shared by the
    // two button handlers and this coroutine.
    auto answer = std::make_shared<std::optional<bool>>();
    QObject::connect(no, &QPushButton::clicked, dialog, [dialog, answer] {
        *answer = false;
        // The answer has to be stored before done(), because done() emits finished, the signal
        // that the coroutine is waiting for.
        dialog->done(QDialog::Rejected);
    });
    QObject::connect(yes, &QPushButton::clicked, dialog, [dialog, answer] {
        *answer = true;
        dialog->done(QDialog::Accepted);
    });
    dialog->setModal(true);
    // open() returns at once, and the wait is done by the next line without a nested event loop.
    dialog->open();
    co_await nextSignal(dialog.data(), &QDialog::finished);
    co_return *answer;
}

// Has four outcomes. Without permission it shows a message and sends the state change; "No" sends
// the state change; closing the dialog sends nothing, so the action can be tapped again; "Yes"
// shows that positions are not supported and reloads the detail, without a state change.
QCoro::Task<> SearchActions::askAndUpdateLocation(StateMachineLink link) {
    QPointer<SearchActions> self(this);
    // Only the value 1 grants permission; an unset value counts as 0.
    if (User::allowPOSGeoReference.value_or(0) != 1) {
        showMessage(
            QStringLiteral("No tienes permiso para actualizar la localización. Esta acción será ignorada."));
        co_await sendVisitStatusChange(std::move(link));
        co_return;
    }
    const std::optional<bool> answer = co_await askLocationDialog(this);
    if (!self || !answer)
        co_return;
    if (!*answer) {
        co_await sendVisitStatusChange(std::move(link));
        co_return;
    }
    // This desktop cannot take the point of sale's position: the action is not carried out, so
    // it records no state change.
    updateLocationOfPointOfSale();
    if (_detailReload)
        co_await _detailReload();
}

// Takes no position: it tells the user that this is not supported and logs the same.
void SearchActions::updateLocationOfPointOfSale() {
    Notices::show(QStringLiteral("Geolocalizacion no soportada en Windows."), NoticeKind::Error,
                  NoticePlace::Bottom);
    DebugLog::print(LocationProvider::notSupportedText);
}

// Only writes a log line; the visit is not changed.
void SearchActions::updateVisitLocation() {
    DebugLog::print(LocationProvider::notSupportedText);
}

// Sends the state change for a link and, if it was recorded, moves the page on to the visit's new
// state. An outcome that was not recorded leaves the visit and links as they were; texts on the
// way reach the user through the context callbacks.
QCoro::Task<> SearchActions::sendVisitStatusChange(StateMachineLink link) {
    QPointer<SearchActions> self(this);
    if (!_visit) {
        DebugLog::print(QStringLiteral("A state change needs a visit"));
        co_return;
    }
    _loading = true;
    rebuild();
    // The loading view ends on every path, a failing step included.
    struct EndLoading {
        QPointer<SearchActions> page;
        ~EndLoading() {
            if (page) {
                page->_loading = false;
                page->rebuild();
            }
        }
    } endLoading{self};
    VisitStatusChange::Context context;
    context.refreshAgenda = _refreshAgenda;
    context.showMessage = [self](const QString& text) {
        if (self)
            self->showMessage(text);
    };
    // Repeats the bookkeeping of showMessage() because this text uses a different message bar
    // call.
    context.showSettingsMessage = [self](const QString& text) {
        if (!self)
            return;
        self->_messages << text;
        MessageBar::showGlobalWithSettings(text);
    };
    // A copy is handed over, and it replaces _visit only once the outcome is recorded, so a failed
    // send can't leave the page with a half-changed visit.
    Visit visit = *_visit;
    const VisitStatusChange::Outcome outcome = co_await VisitStatusChange::send(visit, link, context);
    if (!self)
        co_return;
    if (outcome.recorded) {
        // The order matters: the new visit must be in place before loadActions() reads its
        // category and node, or the actions of the old node would be loaded. followVisit() comes
        // right after, so that the hold matches the visit's id.
        _visit = visit;
        followVisit();
        _links = outcome.nextLinks;
        if (_detailReload) {
            // The function is copied into this frame because the page, and its member with it, may
            // be destroyed while the reload is running.
            auto reload = _detailReload;
            co_await reload();
            if (!self)
                co_return;
        }
        co_await loadActions();
        if (!self)
            co_return;
        showMessage(outcome.message);
    }
}

// Replaces the whole page stack with a new home page. Without a stack only the hold is released.
void SearchActions::navigateToAgenda() {
    // The page leaves now: the agenda that replaces it must not find the visit it let go of.
    _visitHold.reset();
    if (auto* stack = PageStack::of(this))
        stack->reset(new Home(true));
}

// Keeps the text in _messages as well as showing it.
void SearchActions::showMessage(const QString& text) {
    _messages << text;
    MessageBar::showGlobal(text);
}

// Reacts to agenda news in one of two ways: certain events close the page, and an update of this
// visit reloads it. Once closing has begun, later events are ignored, since the page may stay
// alive for a while under an open form.
void SearchActions::handleAgendaEvent(const VisitNotification& event) {
    if (_closing)
        return;
    // An empty report carries no event.
    if (event.action.isEmpty() && !event.visit)
        return;
    for (const auto& action : closingActions) {
        if (event.action == action) {
            _closing = true;
            // A form opened from this list stays open and records its change here first.
            if (auto* stack = PageStack::of(this))
                stack->closeWhenOnTop(this, false);
            return;
        }
    }
    // Only news of this very visit reload the list; another visit's update must not take its place.
    if (event.action != QLatin1String("update") || !event.visit || !_visit ||
        event.visit->serverId != _visit->serverId)
        return;
    _lastEvent = event;
    // Copied because the event is only a reference and the work below runs after this call has
    // returned.
    const Visit updated = *event.visit;
    // A zero timer puts the reload off until control is back in the event loop. With this as its
    // context, it is cancelled if the page is destroyed first.
    QTimer::singleShot(0, this, [this, updated] {
        _visit = updated;
        // The update may carry an id that has since moved, so it is brought up to date before the
        // links are loaded.
        followVisit();
        Guarded::start(loadActions(), QStringLiteral("SearchActions.loadActions"));
    });
}

QString SearchActions::title() const {
    return _bar->title();
}

// Finds the headings by object name, so the names given in rebuild() have to match the ones used
// in these lookups.
QStringList SearchActions::groupHeadings() const {
    QStringList headings;
    for (auto* heading : findChildren<QToolButton*>(QStringLiteral("groupHeading")))
        headings << heading->text();
    return headings;
}

QList<QAbstractButton*> SearchActions::actionRows() const {
    QList<QAbstractButton*> rows;
    for (auto* row : findChildren<QPushButton*>(QStringLiteral("actionRow")))
        rows << row;
    return rows;
}

// Compares with the text on the button, which rebuild() may have shortened, so a long name must be
// given as it is displayed. The first match wins, and no match gives null.
QAbstractButton* SearchActions::actionRow(const QString& name) const {
    for (auto* row : actionRows())
        if (row->text() == name)
            return row;
    return nullptr;
}

QAbstractButton* SearchActions::backToStartButton() const {
    return findChild<QPushButton*>(QStringLiteral("backToStart"));
}

// Throws the old body away and builds one of four views: blank before the first load, a progress
// circle, the finished text, or the list of actions. The order of the checks decides which one
// wins.
void SearchActions::rebuild() {
    if (_body) {
        _body->hide();
        // Deleted later and not at once, because rebuild() can run from the click of a button
        // inside this body, which must survive until its signal has been handled.
        _body->deleteLater();
        _body = nullptr;
    }
    _body = new FilledBackground(Qt::white, _content);
    _body->setObjectName(QStringLiteral("actionsBody"));
    auto* layout = new QVBoxLayout(_body);
    _contentLayout->addWidget(_body, 1);

    // An unset _links means that nothing has been read, while an empty list means that no actions
    // are left. This comes before the loading check, so the first load shows no progress circle.
    if (!_links) {
        // Nothing read yet: a blank page.
        _bar->hide();
        return;
    }
    _bar->show();
    const QString nodeName = _visit ? _visit->nodeName.value_or(QString()) : QString();
    QString title = nodeName.isEmpty() ? QStringLiteral("Selecciona una opción") : nodeName;
    // An empty list overrides the node's name.
    if (_links->isEmpty())
        title = QStringLiteral("Vuelve atras para continuar");
    _bar->setTitle(title);

    // The circle takes the place of the list, so there are no visible rows to tap while loading.
    if (_loading) {
        layout->addStretch();
        layout->addWidget(new ProgressCircle(36, 3, Theme::primaryBlue, _body), 0, Qt::AlignCenter);
        layout->addStretch();
        return;
    }
    if (_links->isEmpty()) {
        layout->addStretch();
        auto* text = new PlainLabel(QStringLiteral("No hay más opciones."), _body);
        text->setFont(Theme::font(18));
        text->setAlignment(Qt::AlignCenter);
        auto* finished = new PlainLabel(QStringLiteral("La actividad ha finalizado."), _body);
        finished->setObjectName(QStringLiteral("finishedText"));
        finished->setFont(Theme::font(18, true));
        finished->setAlignment(Qt::AlignCenter);
        auto* back = new QPushButton(QStringLiteral("Volver al Inicio"), _body);
        back->setObjectName(QStringLiteral("backToStart"));
        connect(back, &QPushButton::clicked, this, &SearchActions::navigateToAgenda);
        layout->addWidget(text);
        layout->addWidget(finished);
        layout->addWidget(back, 0, Qt::AlignCenter);
        layout->addStretch();
        return;
    }

    auto* scroll = new QScrollArea(_body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    const Groups groups = groupActionsByGroupName(*_links);
    // One named group is enough to give every section a heading, the unnamed group's included. If
    // no link has a group name, the rows stand without headings or indent.
    const bool withHeadings = std::any_of(_links->begin(), _links->end(), [](const auto& l) {
        return !l.groupName.value_or(QString()).isEmpty();
    });
    for (const auto& [name, links] : groups) {
        auto* section = new QWidget(list);
        auto* sectionRows = new QVBoxLayout(section);
        sectionRows->setContentsMargins(withHeadings ? 12 : 0, 0, 0, 0);
        if (withHeadings) {
            auto* heading = new QToolButton(list);
            heading->setObjectName(QStringLiteral("groupHeading"));
            heading->setText(TextClip::displayCut(name));
            heading->setFont(Theme::font(16, true));
            heading->setCheckable(true);
            heading->setChecked(true);
            heading->setArrowType(Qt::DownArrow);
            heading->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            heading->setAutoRaise(true);
            heading->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            // Tapping a heading folds its section and turns the arrow. The heading was checked
            // before this connection, so sections start open.
            connect(heading, &QToolButton::toggled, section, [heading, section](bool open) {
                section->setVisible(open);
                heading->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            });
            rows->addWidget(heading);
        }
        for (const auto& link : links) {
            auto* row = new QPushButton(TextClip::displayCut(link.name.value_or(QString())), section);
            row->setObjectName(QStringLiteral("actionRow"));
            row->setFlat(true);
            row->setCursor(Qt::PointingHandCursor);
            row->setFont(Theme::font(16));
            row->setStyleSheet(
                QStringLiteral("text-align: left; padding: 12px; border-bottom: 1px solid #e0e0e0;"));
            // The handler owns a copy of the link, so it does not depend on _links, which a reload
            // may replace. This is the shortened link from the list; the full one is fetched after
            // the tap.
            connect(row, &QPushButton::clicked, this, [self = QPointer<SearchActions>(this), link] {
                if (self)
                    Guarded::start(self->verifyActionLocationPrerequisite(link),
                                   QStringLiteral("SearchActions.tap"));
            });
            sectionRows->addWidget(row);
        }
        rows->addWidget(section);
    }
    // Takes up the spare height, so that a short list stays at the top.
    rows->addStretch();
    // The scroll area takes ownership of the list, which was created without a parent.
    scroll->setWidget(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
}
