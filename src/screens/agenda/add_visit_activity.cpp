/*
 * Runs the new-activity screen, two tabs working on one placeholder row, and the static steps that
 * create such rows and clear away abandoned ones. Each tab hands its save operation to the screen
 * through a callback, and the upload button runs the one that belongs to the current tab.
 * storePlaceholder and the constructor hold the row as being created and the destructor releases
 * it; removeLeftPlaceholders skips held rows, so it does not delete one that is still being
 * edited.
 */
#include "screens/agenda/add_visit_activity.h"

#include "core/date_helper.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "records/visit.h"
#include "records/visit_references.h"
#include "screens/agenda/add_group_visit_activity.h"
#include "screens/agenda/add_individual_visit_activity.h"
#include "store/user.h"
#include "ui/app_bar.h"
#include "ui/overlay_notices.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPointer>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

AddVisitActivity::AddVisitActivity(qint64 localId, RefreshAgenda refresh, QWidget* parent)
    : QWidget(parent), _localId(localId), _refresh(std::move(refresh)) {
    setObjectName(QStringLiteral("addVisitActivity"));
    setProperty("screenTitle", QStringLiteral("Nueva actividad"));
    // A negative id stands for no row, so there is nothing to hold.
    if (_localId >= 0)
        VisitReferences::holdCreation(_localId);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* head = new QWidget(this);
    head->setObjectName(QStringLiteral("newActivityBar"));
    head->setFixedHeight(100);
    // Read once, so the head keeps this colour for as long as the screen is open.
    const QColor company = CustomAppBar::getConnectionBackgroundColor();
    // A plain child widget does not paint its palette's Window colour unless this is set.
    head->setAutoFillBackground(true);
    QPalette pal = head->palette();
    pal.setColor(QPalette::Window, company);
    head->setPalette(pal);
    auto* headCol = new QVBoxLayout(head);
    headCol->setContentsMargins(0, 0, 0, 0);
    headCol->setSpacing(0);
    _bar = new AppBar(QStringLiteral("Nueva actividad"), head);
    _bar->setBackground(company);
    _upload = _bar->addIconAction(QStringLiteral("cloud_upload"), QStringLiteral("Guardar"));
    _upload->setIcon(QIcon(QStringLiteral(":/agenda/icons/cloud_upload.svg")));
    _upload->setObjectName(QStringLiteral("newActivityUpload"));
    headCol->addWidget(_bar);
    _tabs = new QTabBar(head);
    _tabs->setObjectName(QStringLiteral("newActivityTabs"));
    _tabs->addTab(QStringLiteral("Individual"));
    _tabs->addTab(QStringLiteral("Grupo"));
    _tabs->setExpanding(true);
    _tabs->setDrawBase(false);
    _tabs->setFont(Theme::displayFont(22));
    _tabs->setStyleSheet(QStringLiteral("QTabBar::tab{color:white;background:transparent;padding:6px "
                                        "24px;border:none;border-bottom:2px solid transparent;}"
                                        "QTabBar::tab:selected{border-bottom:3px solid white;}"));
    headCol->addWidget(_tabs, 1);
    col->addWidget(head);

    _body = new QVBoxLayout();
    _body->setContentsMargins(0, 0, 0, 0);
    col->addLayout(_body, 1);

    // Connected only now because adding the first tab already emits currentChanged, and showTab
    // needs _body. That signal is therefore missed, and showTab(0) is called by hand below.
    connect(_tabs, &QTabBar::currentChanged, this, &AddVisitActivity::showTab);
    connect(_upload, &QToolButton::clicked, this, [this] {
        // The pointer is passed as a parameter, not captured: parameters are copied into the
        // coroutine's frame, while captures would die with this temporary lambda at the first
        // wait.
        Guarded::start(
            [](QPointer<AddVisitActivity> self) -> QCoro::Task<> {
                if (self)
                    co_await self->addVisit();
            }(this),
            QStringLiteral("addVisit"));
    });
    showTab(0);
}

AddVisitActivity::~AddVisitActivity() {
    VisitReferences::releaseCreation(_localId);
}

void AddVisitActivity::selectTab(int index) {
    _tabs->setCurrentIndex(index);
}

int AddVisitActivity::currentTab() const {
    return _tabs->currentIndex();
}

void AddVisitActivity::showTab(int index) {
    // A tab that leaves the view is dropped; it is built anew, with its set-up, when it comes back.
    if (_current) {
        _current->hide();
        _current->deleteLater();
        _current = nullptr;
    }
    QPointer<AddVisitActivity> self(this);
    // Index 0 is the individual tab; any other index builds the group tab.
    if (index == 0) {
        _current = new AddIndividualVisitActivity(
            _localId, _refresh,
            [self](SaveOperation op) {
                // The tab may call back when the screen is already gone, hence the guard. Each tab
                // has its own slot, and a rebuilt tab overwrites the operation of the one dropped
                // before it.
                if (self)
                    self->_individualSave = std::move(op);
            },
            this);
    } else {
        _current = new AddGroupVisitActivity(
            _localId, _refresh,
            [self](SaveOperation op) {
                if (self)
                    self->_groupSave = std::move(op);
            },
            this);
    }
    _body->addWidget(_current);
}

QCoro::Task<bool> AddVisitActivity::addVisit() {
    QPointer<AddVisitActivity> self(this);
    // A copy, so that a tab change during the save, which can put a new operation in the slot,
    // leaves the running one alive. The slot is empty until the tab has registered, and the tap
    // then does nothing.
    SaveOperation op = _tabs->currentIndex() != 0 ? _groupSave : _individualSave;
    // One save at a time: a second tap while the server is asked would create the visit twice.
    if (!op || _saving)
        co_return false;
    _saving = true;
    _upload->setEnabled(false);
    const bool saved = co_await op();
    // With the screen gone, the result is still passed on but no member may be touched.
    if (!self)
        co_return saved;
    _saving = false;
    _upload->setEnabled(true);
    if (saved) {
        // Copied first, because closing may destroy this screen and _refresh with it.
        RefreshAgenda refresh = _refresh;
        if (auto* stack = PageStack::of(self); stack && stack->contains(self))
            stack->close(self);
        if (refresh)
            refresh();
    }
    co_return saved;
}

QCoro::Task<bool> AddVisitActivity::willPop() {
    VisitDatabaseHandler handler;
    // Leaving without a save removes the row. _localId is read before the wait and no member after
    // it, so the screen needs no guard here.
    co_await handler.deleteByLocalId(_localId);
    co_return true;
}

bool AddVisitActivity::isOpenPlaceholder(qint64 localId) {
    return VisitReferences::isBeingCreated(localId);
}

QCoro::Task<qint64> AddVisitActivity::storePlaceholder(QDateTime day) {
    Visit visit;
    // The proposed visit lasts one hour: a day value of 09:00 gives 09:00 to 10:00.
    visit.startScheduled = DateHelper::dateToString(day, QStringLiteral("MM/dd/yyyy HH:mm"));
    visit.endScheduled = DateHelper::dateToString(day.addSecs(3600), QStringLiteral("MM/dd/yyyy HH:mm"));
    visit.personId = User::personId.value_or(-1);
    visit.latitude = 0.0;
    visit.longitude = 0.0;
    visit.version = 0;
    visit.syncStatus = 0;
    visit.createdOffline = 0;
    VisitDatabaseHandler handler;
    const bool online = co_await handler.checkConnectivity();
    // Offline, no row is written at all; the user gets a notice and the caller noConnection
    // instead of an id.
    if (!online) {
        OverlayNotice notice;
        notice.text =
            QStringLiteral("El dispositivo esta sin conexión.\nUna vez la conexion a internet se haya "
                           "reestablecido, reintente nuevamente el agendamiento.");
        notice.background = QColor::fromRgba(OverlayNotices::errorRed);
        notice.icon = QStringLiteral("cloud_download");
        notice.durationMs = 2000;
        OverlayNotices::showGlobal(notice);
        co_return noConnection;
    }
    visit.syncStatus = 2;
    visit.createdOffline = 0;
    visit.pendingToSend = 0;
    const qint64 localId = co_await handler.addWithOfflineSupport(visit);
    // The mark was set to 0 above, so a 1 here comes from addWithOfflineSupport. If clearing it
    // fails, that is logged and the row is still used.
    if (localId >= 0 && visit.pendingToSend.value_or(0) == 1) {
        // Stored offline: the row is not marked for upload until the user saves it.
        try {
            co_await VisitDatabaseHandler::clearPendingToSend(localId);
        } catch (...) {
            DebugLog::print(QStringLiteral("Error storing the new activity: ") + currentErrorText());
        }
    }
    // Held before the id is returned, so a clean-up that runs before the screen is built does not
    // take the row.
    if (localId >= 0)
        VisitReferences::holdCreation(localId);
    co_return localId;
}

QCoro::Task<> AddVisitActivity::removeLeftPlaceholders() {
    try {
        const QList<Visit> placeholders = co_await VisitDatabaseHandler::getPlaceholders();
        VisitDatabaseHandler handler;
        for (const Visit& v : placeholders) {
            // Asked again for each row just before its deletion, since a hold can be taken while
            // an earlier deletion is awaited.
            if (isOpenPlaceholder(v.localId.value_or(-1)))
                continue;
            co_await handler.delete_(v);
        }
    } catch (...) {
        // An exception ends the loop; the rows not reached stay until the next call.
        DebugLog::print(QStringLiteral("Error removing left new-activity rows: ") + currentErrorText());
    }
}
