/*
 * Shows the start menu behind a gate: a stacked layout holds the permission button, the denied
 * text, two spinners and the menu, and rebuild() picks the page from the permission status and the
 * people count. Slow work runs in coroutines that store their result in members and then redraw,
 * mostly through rebuild(). Those that touch the screen after a wait hold a QPointer and test it
 * first, because the screen may be deleted meanwhile. start() runs once per instance and holds the
 * network work back until a usable screen is drawn. Screens opened from the tiles come back
 * through runMenuScreen(), which can recount and resend pending items.
 */
#include "screens/shell/home.h"

#include "core/clock.h"
#include "core/date_helper.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "core/off_thread.h"
#include "core/text_clip.h"
#include "platform/app_settings_page.h"
#include "records/attendance.h"
#include "records/attendance_status.h"
#include "records/person.h"
#include "records/send_attempts.h"
#include "records/social_group.h"
#include "screens/shell/pending_items.h"
#include "screens/shell/shell_routes.h"
#include "screens/shell/svg_menu_item.h"
#include "store/color_helper.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/logo_helper.h"
#include "store/user.h"
#include "sync/socket_communication.h"
#include "ui/decorations.h"
#include "ui/emergency_button_wrapper.h"
#include "ui/first_frame.h"
#include "ui/message_bar.h"
#include "ui/overlay_notices.h"
#include "ui/page_stack.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCoroTimer>
#include <QFile>
#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedLayout>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>

namespace {
// In device-independent pixels. loadCompanyLogo() scales a saved logo to twice this, 70 pixels,
// and marks it with ratio 2, so it is laid out 35 high like the built-in one.
constexpr int logoHeight = 35;

// The badge's button: one tap and a double tap do different things.
class BadgeButton : public QToolButton {
public:
    // Runs only when the double-click interval has passed after a release without a second press,
    // so a single tap always answers with that delay.
    std::function<void()> onTap;
    std::function<void()> onDoubleTap;
    explicit BadgeButton(QWidget* parent) : QToolButton(parent) {
        _single.setSingleShot(true);
        _single.setInterval(QApplication::doubleClickInterval());
        QObject::connect(&_single, &QTimer::timeout, this, [this] {
            if (onTap)
                onTap();
        });
    }

protected:
    // Qt delivers a double tap as press, release, double click, release. The first release starts
    // the timer, the double click stops it and sets the flag, and the flag keeps the last release
    // from starting the timer again.
    void mouseReleaseEvent(QMouseEvent* event) override {
        QToolButton::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && !_afterDouble)
            _single.start();
        // Cleared at the end of every release, so the tap that follows a double tap counts as a
        // single one again.
        _afterDouble = false;
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        _single.stop();
        _afterDouble = true;
        // The base handler is left out on purpose: by default Qt treats a double click as another
        // press of the button.
        event->accept();
        if (onDoubleTap)
            onDoubleTap();
    }

private:
    QTimer _single;
    bool _afterDouble = false;
};

// Drawn once per picture and height: the home is rebuilt at every change of the push link, and
// the logo's text is costly to draw.
QPixmap renderAsset(const QString& name, int height) {
    // Lives as long as the program and is never emptied. It has no lock, and pixmaps belong to the
    // window's thread, so call this from there only.
    static QHash<QString, QPixmap> drawn;
    // As sharp as the sharpest screen needs, and no more pixels than that.
    const qreal dpr = qMax(qreal(1), qApp->devicePixelRatio());
    // The pixel ratio is part of the key, so a move to a sharper screen draws anew instead of
    // stretching the old picture. For example "logo" at height 35 and ratio 2 gives "logo@35x2".
    const QString key =
        name + QLatin1Char('@') + QString::number(height) + QLatin1Char('x') + QString::number(dpr);
    if (const auto it = drawn.constFind(key); it != drawn.cend())
        return *it;
    QSvgRenderer renderer(Theme::imagePath(name)); // file open: a resource built into the program
    const QSizeF natural = renderer.defaultSize();
    // Keeps the proportions of the drawing: a natural size of 200 by 50 at height 35 gives a width
    // of 35 * 200 / 50 = 140. A drawing without a height, such as one that failed to load, gets a
    // square and avoids the division by zero.
    const int width = natural.height() > 0 ? int(height * natural.width() / natural.height()) : height;
    // The pixmap is allocated in physical pixels, 280 by 70 for 140 by 35 at ratio 2. The ratio is
    // set before the painter opens, so the drawing below works in logical units.
    QPixmap pixmap(QSize(width, height) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    renderer.render(&p, QRectF(0, 0, width, height));
    p.end();
    drawn.insert(key, pixmap);
    return pixmap;
}

// Replaces each pixel's colour by its weighted grey and keeps its alpha, so transparent edges stay
// smooth. Pure red (255, 0, 0) becomes 87 in all three channels.
QPixmap greyed(const QPixmap& source) {
    // This format stores one plain QRgb per pixel, which the cast of the scan line below relies
    // on; alpha is not premultiplied, so the channels can be averaged directly.
    QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int g = qGray(line[x]);
            line[x] = qRgba(g, g, g, qAlpha(line[x]));
        }
    }
    QPixmap out = QPixmap::fromImage(image);
    // The grey copy must carry the same ratio as its source, or the logo would change size
    // whenever the push link drops.
    out.setDevicePixelRatio(source.devicePixelRatio());
    return out;
}

bool pushLinkConnected() {
    return SocketCommunication::isConnected();
}

// The layout makes the holder the parent of the content. The gate therefore holds the holder as
// its page, which is why the permission page is reached as _permissionButton->parentWidget().
QWidget* centred(QWidget* content, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* col = new QVBoxLayout(holder);
    col->addStretch(1);
    col->addWidget(content, 0, Qt::AlignHCenter);
    col->addStretch(1);
    return holder;
}
} // namespace

Home::Home(bool openAgenda, QWidget* parent) : FilledBackground(Qt::white, parent), _openAgenda(openAgenda) {
    setObjectName(QStringLiteral("home"));
    _gate = new QStackedLayout(this);

    auto* permission = new QPushButton(QStringLiteral("Asignación de permisos"), this);
    permission->setObjectName(QStringLiteral("permissionButton"));
    _permissionButton = permission;
    connect(permission, &QPushButton::clicked, this, [this] {
        // The screen is passed as a parameter, not captured: the lambda object is gone after this
        // statement, while parameters are copied into the coroutine and outlast its waits.
        Guarded::start(
            [](QPointer<Home> self) -> QCoro::Task<> {
                const PermissionStatus status =
                    co_await DevicePermissions::instance().request(DevicePermission::location);
                if (self)
                    self->setPermissionStatus(status);
            }(this),
            QStringLiteral("location permission"));
    });
    _gate->addWidget(centred(permission, this));

    auto* denied = new QWidget(this);
    auto* deniedCol = new QVBoxLayout(denied);
    auto* deniedText = new PlainLabel(
        QStringLiteral("Los permisos de localizacion estan denegados. Por favor habilitelos en "
                       "la configuracion para poder continuar."),
        denied);
    deniedText->setWordWrap(true);
    deniedText->setAlignment(Qt::AlignCenter);
    deniedText->setStyleSheet(QStringLiteral("color: #FF5252;"));
    deniedCol->addStretch(1);
    deniedCol->addWidget(deniedText);
    deniedCol->addSpacing(20);
    auto* toSettings = new QPushButton(QStringLiteral("Ir a configuración"), denied);
    deniedCol->addWidget(toSettings, 0, Qt::AlignHCenter);
    deniedCol->addStretch(1);
    connect(toSettings, &QPushButton::clicked, this, [] {
        Guarded::start([]() -> QCoro::Task<> { co_await AppSettingsPage::open(); }(),
                       QStringLiteral("settings page"));
    });
    _deniedView = denied;
    _gate->addWidget(_deniedView);

    // Two spinners for two waits: this one stands for a permission without a usable answer yet,
    // and for a people count that failed before any succeeded. The smaller one below shows while
    // the permission is granted and the first count is still running.
    _waitingView = centred(new ProgressCircle(36, 4, QColor::fromRgba(Theme::primaryBlue), this), this);
    _gate->addWidget(_waitingView);
    _syncWaitingView = centred(new ProgressCircle(20, 2.5, QColor::fromRgba(Theme::primaryBlue), this), this);
    _gate->addWidget(_syncWaitingView);
    // Has to come before rebuild(), which uses the logo label, the badge and the grid created
    // there without testing them.
    _menuView = buildMenuScreen();
    _gate->addWidget(_menuView);
    // The menu is usable once its tiles have drawn: its bar draws a frame before they are laid out.
    FirstFrame::usable(_grid->parentWidget());
    _gate->setCurrentWidget(_permissionButton->parentWidget());

    // Start, once the screen has its place on the stack: when it is first shown, so that a permission
    // that answers at once gives the menu to the first frame, or at the next turn of the event loop.
    QTimer::singleShot(0, this, [this] { start(); });
    rebuild();
}

Home::~Home() = default;

// Reached both from the zero timer of the constructor and from showEvent(), whichever comes first.
// The flag matters because a second run would connect the signals twice, and each finished upload
// would then be counted twice.
void Home::start() {
    if (_started)
        return;
    _started = true;
    Guarded::start(_checkPermissionStatus(), QStringLiteral("_checkPermissionStatus"));
    Guarded::start(setIconVisibility(), QStringLiteral("setIconVisibility"));
    Guarded::start(requestLocationPermissionOnLoadingWidget(), QStringLiteral("requestLocationPermission"));
    connect(AppLifecycle::instance(), &AppLifecycle::stateChanged, this, &Home::didChangeAppLifecycleState);
    // Every upload that ends (the form screen's, a resend, the push link's) may change the count.
    connect(SendAttempts::instance(), &SendAttempts::attemptEnded, this,
            [this] { Guarded::start(recountAfterSend(), QStringLiteral("recountAfterSend")); });
    // The logo follows the push link: every connect and drop redraws it.
    SocketCommunication::connectedRefreshStream().listen(
        [self = QPointer<Home>(this)](bool) {
            // Only the logo depends on the link, so the tiles, the badge and the people count are
            // left alone when it flaps.
            if (self)
                self->rebuildLogo();
        },
        this);
    // The link's socket and TLS set-up, the version report, and the count and resend of the
    // dependency hook wait until the window shows a screen the seller can use; each in a turn of
    // its own, in this order.
    FirstFrame::afterUsable(this, [] { SocketCommunication::connectToServer(); });
    FirstFrame::afterUsable(this, [] {
        Guarded::start(PendingItems::sendAppVersionToServer(), QStringLiteral("sendAppVersionToServer"));
    });
    FirstFrame::afterUsable(
        this, [this] { Guarded::start(checkPendingItems(), QStringLiteral("checkPendingItems")); });
    FirstFrame::afterUsable(this, [this] { startResend(); });
    Guarded::start(loadCompanyLogo(), QStringLiteral("loadCompanyLogo"));
    rebuild();
}

// Creates the bar and an empty grid and fills the members that rebuild() writes to. The tiles are
// added later by rebuildTiles(), since their pictures depend on the availability, the custom
// report and the company colour. What is returned is the emergency wrapper, so _menuView is that
// wrapper and not the inner screen.
QWidget* Home::buildMenuScreen() {
    auto* screen = new FilledBackground(Qt::white, this);
    screen->setObjectName(QStringLiteral("menuScreen"));
    auto* col = new QVBoxLayout(screen);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // The bar: white, without shadow or back button; the logo at the start, badge and settings at the end.
    auto* bar = new QWidget(screen);
    bar->setFixedHeight(56);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 0, 8, 0);
    _logo = new PlainLabel(bar);
    _logo->setObjectName(QStringLiteral("homeLogo"));
    row->addWidget(_logo);
    row->addStretch(1);

    auto* badge = new BadgeButton(bar);
    badge->setObjectName(QStringLiteral("pendingBadge"));
    badge->setIcon(Theme::icon(QStringLiteral("icons/cloud_upload")));
    badge->setIconSize(QSize(26, 26));
    badge->setToolTip(QStringLiteral("Items por enviar"));
    badge->setAutoRaise(true);
    badge->setCursor(Qt::PointingHandCursor);
    badge->setFixedSize(48, 44);
    badge->onTap = [this] { tapBadge(); };
    badge->onDoubleTap = [this] { doubleTapBadge(); };
    // A child of the badge, so it hides and shows with it. It sits outside any layout, and
    // rebuild() sizes and places it by hand.
    _badgeCount = new PlainLabel(badge);
    _badgeCount->setObjectName(QStringLiteral("badgeCount"));
    _badgeCount->setAlignment(Qt::AlignCenter);
    _badgeCount->setFont(Theme::font(10));
    _badgeCount->setStyleSheet(
        QStringLiteral("QLabel { background: #F44336; color: white; border-radius: 9px; padding: 0 5px; }"));
    _badgeCount->setMinimumSize(18, 18);
    _badge = badge;
    // Stays hidden until rebuild() sees a count above zero, which also lets the first showing be
    // animated.
    _badge->hide();
    row->addWidget(_badge);

    _settings = new QToolButton(bar);
    _settings->setObjectName(QStringLiteral("settingsButton"));
    _settings->setIcon(Theme::icon(QStringLiteral("icons/settings")));
    _settings->setIconSize(QSize(24, 24));
    _settings->setToolTip(QStringLiteral("Config"));
    _settings->setAutoRaise(true);
    _settings->setCursor(Qt::PointingHandCursor);
    connect(_settings, &QToolButton::clicked, this, &Home::handleConfig);
    row->addWidget(_settings);
    col->addWidget(bar);

    auto* body = new QWidget(screen);
    auto* bodyRow = new QHBoxLayout(body);
    auto* gridHolder = new QWidget(body);
    // The grid gets ten of twelve parts of the spare width until it reaches this limit; beyond
    // that the two side stretches share the rest and keep it in the middle.
    gridHolder->setMaximumWidth(600);
    _grid = new QGridLayout(gridHolder);
    _grid->setSpacing(16);
    _grid->setContentsMargins(16, 16, 16, 16);
    bodyRow->addStretch(1);
    bodyRow->addWidget(gridHolder, 10, Qt::AlignTop);
    bodyRow->addStretch(1);
    col->addWidget(body, 1);
    // The emergency button over the menu.
    return new EmergencyButtonWrapper(screen, this);
}

QPixmap Home::shownLogo() const {
    return _logo ? _logo->pixmap() : QPixmap();
}

// Follows the order in which the tiles were added to the grid. rebuildTiles() relies on this when
// it addresses a shown tile by its index.
QList<SvgMenuItem*> Home::tiles() const {
    QList<SvgMenuItem*> out;
    for (int i = 0; i < _grid->count(); ++i)
        if (auto* t = qobject_cast<SvgMenuItem*>(_grid->itemAt(i)->widget()))
            out << t;
    return out;
}

// Null when no such tile is shown, for instance "Reports" while the user has no custom report.
SvgMenuItem* Home::tile(const QString& title) const {
    for (auto* t : tiles())
        if (t->title() == title)
            return t;
    return nullptr;
}

QWidget* Home::badge() const {
    return _badge;
}
// Asks isHidden() and not isVisible(): the badge then keeps its text while the home itself is
// covered by another screen.
QString Home::badgeText() const {
    return _badge->isHidden() ? QString() : _badgeCount->text();
}
bool Home::isMenuShown() const {
    return _gate->currentWidget() == _menuView;
}

void Home::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!_started)
        start();
    // Spontaneous show events come from the window system, such as a restored window, and are no
    // new appearance. Counting them would let the configuration screen open again each time the
    // window is restored.
    if (!event->spontaneous()) {
        // A new appearance of the screen: the configuration screen may open once again.
        _configurationOpenedThisAppearance = false;
        rebuild();
    }
}

// Brings the whole screen in line with the members and may be called at any time, as often as
// needed. The parts guard themselves: tiles are skipped when their inputs are unchanged, and
// people counts do not overlap.
void Home::rebuild() {
    ++_rebuilds;
    if (_openAgenda && !_agendaOpened) {
        // Set before the timer is queued, so the agenda opens once per instance however many
        // rebuilds follow. The opening waits a turn because the first rebuild runs in the
        // constructor, before this screen can have its place on a stack.
        _agendaOpened = true;
        QTimer::singleShot(0, this, [this] {
            if (auto* stack = PageStack::of(this))
                stack->open(ShellRoutes::agenda());
        });
    }
    switch (_permissionStatus) {
    case PermissionStatus::granted:
        Guarded::start(checkSyncNeeded(), QStringLiteral("isSyncNeeded"));
        // Asks whether the count is known, not what it says: the menu is shown even when a
        // download is needed, and checkSyncNeeded() then opens the configuration screen over it.
        _gate->setCurrentWidget(_syncNeeded.has_value() ? _menuView : _syncWaitingView);
        break;
    case PermissionStatus::denied:
        _gate->setCurrentWidget(_permissionButton->parentWidget());
        break;
    // In these states the page leads to the system settings instead of asking for the permission
    // again.
    case PermissionStatus::permanentlyDenied:
    case PermissionStatus::restricted:
        _gate->setCurrentWidget(_deniedView);
        break;
    default:
        _gate->setCurrentWidget(_waitingView);
        break;
    }
    rebuildLogo();
    rebuildTiles();
    const bool showBadge = _pendingItemsCount > 0;
    _badgeCount->setText(QString::number(_pendingItemsCount));
    // The text must be set first, as the size follows it and the position follows the size. With a
    // badge 48 wide and a label at its minimum of 18, the label sits at x = 30, flush with the
    // right edge.
    _badgeCount->adjustSize();
    _badgeCount->move(_badge->width() - _badgeCount->width(), 0);
    if (showBadge && _badge->isHidden()) {
        _badge->show();
        if (!_badgeShownBefore) {
            // Slides in the first time it shows.
            _badgeShownBefore = true;
            auto* slide = new QPropertyAnimation(_badge, "maximumWidth", _badge);
            slide->setDuration(500);
            slide->setEasingCurve(QEasingCurve::OutElastic);
            slide->setStartValue(0);
            slide->setEndValue(48);
            // The animation deletes itself when it ends, and as a child of the badge it goes with
            // the badge if that is deleted earlier.
            slide->start(QAbstractAnimation::DeleteWhenStopped);
        }
    } else if (!showBadge) {
        _badge->hide();
    }
    // Sent last, so a listener already finds the gate, the logo, the tiles and the badge in their
    // new state.
    emit rebuilt();
}

// Until loadCompanyLogo() has finished there is no company logo, and the built-in pair of pictures
// shows the link state. Afterwards the stored picture is used, in grey while the link is down,
// even where it is the built-in fallback.
void Home::rebuildLogo() {
    if (!_companyLogo) {
        _logo->setPixmap(renderAsset(
            pushLinkConnected() ? QStringLiteral("logo") : QStringLiteral("disabled_logo"), logoHeight));
        return;
    }
    _logo->setPixmap(pushLinkConnected() ? *_companyLogo : greyed(*_companyLogo));
}

void Home::rebuildTiles() {
    const QString customReport = User::customReport.value_or(QString());
    const QColor iconColor = ColorHelper::companyColor();
    // Holds everything the look of the tiles depends on; a new input must be added here or its
    // change will not be drawn. Of the report only its presence counts, since handleReports()
    // reads the address itself at the tap.
    const QString signature = QStringLiteral("%1|%2|%3")
                                  .arg(_attendanceAvailable)
                                  .arg(customReport.isEmpty())
                                  .arg(iconColor.name());
    if (signature == _tilesSignature)
        return;
    _tilesSignature = signature;
    // The same tiles as shown take their new pictures in place: a tile made anew is shown and laid
    // out only a turn later, so a menu on screen would draw without its tiles in the frame said to
    // be usable, and draw them in a long turn after it.
    const QList<SvgMenuItem*> shown = tiles();
    // Three tiles without a custom report, four with one. When the report appears or goes, the
    // numbers differ and all tiles are made anew; a change of colour or availability keeps them.
    const bool inPlace = shown.size() == (customReport.isEmpty() ? 3 : 4);
    if (!inPlace) {
        // takeAt() hands over the layout item but does not delete its widget, so both are disposed
        // of here. Taken tiles are out of the grid at once and no longer turn up in tiles().
        while (QLayoutItem* item = _grid->takeAt(0)) {
            if (QWidget* w = item->widget())
                w->deleteLater();
            delete item;
        }
    }
    auto locked = [] {
        OverlayNotice n;
        n.text = QStringLiteral("Por favor marca tu In&Out.");
        n.background = Qt::black;
        OverlayNotices::showGlobal(n);
    };
    // The index is both the place in the shown list and the cell in two columns: index 3 goes to
    // row 1, column 1. The calls must therefore run from 0 upwards without a gap. In place only
    // the picture changes and the old action stays, so actions must read their state when tapped,
    // not when built.
    auto add = [&](int index, const QString& title, const QString& asset, std::function<void()> action) {
        if (inPlace) {
            shown[index]->setPicture(Theme::imagePath(asset), iconColor);
            return;
        }
        auto* item = new SvgMenuItem(title, std::move(action), iconColor, Theme::imagePath(asset));
        item->setMinimumSize(200, 170);
        _grid->addWidget(item, index / 2, index % 2);
    };
    add(0, QStringLiteral("In and Out"), QStringLiteral("inout_icon"),
        [this] { Guarded::start(handleInAndOut(), QStringLiteral("handleInAndOut")); });
    // The picture follows the availability at this build, the action the availability at the tap.
    add(1, QStringLiteral("Agenda"),
        _attendanceAvailable ? QStringLiteral("agenda_icon") : QStringLiteral("disabled_agenda_icon"),
        [this, locked] {
            if (_attendanceAvailable)
                Guarded::start(handleAgenda(), QStringLiteral("handleAgenda"));
            else
                locked();
        });
    add(2, QStringLiteral("Forms"),
        _attendanceAvailable ? QStringLiteral("forms_icon") : QStringLiteral("disabled_forms_icon"),
        [this, locked] {
            if (_attendanceAvailable)
                Guarded::start(handleForms(), QStringLiteral("handleForms"));
            else
                locked();
        });
    if (!customReport.isEmpty())
        add(3, QStringLiteral("Reports"), QStringLiteral("reports_icon"),
            [this] { Guarded::start(handleReports(), QStringLiteral("handleReports")); });
}

void Home::setPermissionStatus(PermissionStatus status) {
    _permissionStatus = status;
    rebuild();
}

// This answer drives the gate through setPermissionStatus(). The user is asked only when the
// permission is not granted yet.
QCoro::Task<> Home::_checkPermissionStatus() {
    QPointer<Home> self(this);
    auto& permissions = DevicePermissions::instance();
    PermissionStatus status = co_await permissions.status(DevicePermission::location);
    if (status != PermissionStatus::granted)
        status = co_await permissions.request(DevicePermission::location);
    if (self)
        setPermissionStatus(status);
}

// Returns whether the location may be used. While one call is asking, a later one polls every 100
// ms and then reads the resulting status, so this method does not put up a second request beside
// its own. The wait also ends when the screen is deleted.
QCoro::Task<bool> Home::requestLocationPermission() {
    QPointer<Home> self(this);
    auto& permissions = DevicePermissions::instance();
    if (_isRequestingPermission) {
        while (self && _isRequestingPermission)
            co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        co_return co_await permissions.status(DevicePermission::location) == PermissionStatus::granted;
    }
    _isRequestingPermission = true;
    PermissionStatus status = co_await permissions.status(DevicePermission::location);
    if (status != PermissionStatus::granted)
        status = co_await permissions.request(DevicePermission::location);
    if (self)
        _isRequestingPermission = false;
    co_return status == PermissionStatus::granted;
}

QCoro::Task<> Home::requestLocationPermissionOnLoadingWidget() {
    co_await requestLocationPermission();
}

// An empty people table stands for a device whose data has yet to be downloaded. The handler is a
// named local so that it lives in the coroutine through the wait.
QCoro::Task<bool> Home::isSyncNeeded() {
    PersonDatabaseHandler people;
    co_return co_await people.getCount() == 0;
}

// Counts the people, releases the menu and, when nobody is stored, opens the configuration screen
// on top. Started by each rebuild with the permission granted.
QCoro::Task<> Home::checkSyncNeeded() {
    // One check at a time; a rebuild meanwhile asks for one more.
    if (_syncCheckRunning) {
        // A flag and not a counter: three rebuilds during one count lead to one more pass, not
        // three.
        _syncCheckAgain = true;
        co_return;
    }
    QPointer<Home> self(this);
    _syncCheckRunning = true;
    do {
        _syncCheckAgain = false;
        // Empty means the count could not be read, which is kept apart from "no download needed".
        // A failed read leaves an earlier answer in place.
        std::optional<bool> needed;
        try {
            needed = co_await isSyncNeeded();
        } catch (...) {
            DebugLog::print(QStringLiteral("Error reading the people count: ") + currentErrorText());
        }
        if (!self)
            co_return;
        if (!needed) {
            // Nothing to show until the store answers.
            if (!_syncNeeded && _permissionStatus == PermissionStatus::granted)
                _gate->setCurrentWidget(_waitingView);
            // In a do-while loop this jumps to the condition, so a failed read is repeated only if
            // a rebuild asked for another check meanwhile. It does not spin on a store that keeps
            // failing.
            continue;
        }
        _syncNeeded = needed;
        if (_permissionStatus == PermissionStatus::granted)
            _gate->setCurrentWidget(_menuView);
        auto* stack = PageStack::of(this);
        // One configuration screen opened this way at a time (a closed one may await deletion).
        const bool configurationOpen = _syncConfiguration && stack && stack->contains(_syncConfiguration);
        // Opens only while the home is the visible top screen, so it never covers a screen the
        // user has gone to. Once per appearance means that a user who closes the configuration
        // without downloading is not sent straight back.
        if (*needed && !_configurationOpenedThisAppearance && !configurationOpen && stack &&
            stack->top() == this && isVisible()) {
            // Set before the timer fires, so another pass of the loop cannot queue a second
            // opening. The timer then checks the top of the stack again, because another screen
            // may have opened in between.
            _configurationOpenedThisAppearance = true;
            QTimer::singleShot(0, this, [this] {
                if (auto* s = PageStack::of(this); s && s->top() == this) {
                    _syncConfiguration = ShellRoutes::configurationForm();
                    s->open(_syncConfiguration);
                }
            });
        }
    } while (self && _syncCheckAgain);
    if (self)
        _syncCheckRunning = false;
}

bool Home::isValidImage(const QString& path) {
    return !LogoHelper::readSavedLogo(path).isNull();
}

// Ends with a logo in every case: a missing name, a failed lookup or an unreadable picture all
// lead to the built-in one. Until then rebuildLogo() draws the built-in pictures by itself.
QCoro::Task<> Home::loadCompanyLogo() {
    QPointer<Home> self(this);
    QString file;
    try {
        file = co_await LogoHelper::companyLogoFileName();
    } catch (...) {
        file.clear();
    }
    // Read once, as a regular file holding a raster picture: a file that is not one is dropped.
    // Read, decoded and scaled off the window's thread: the largest logo allowed takes seconds.
    auto read = [file]() -> QImage {
        // Runs on another thread, so it captures only the file name by value and works on QImage;
        // a QPixmap may be made only back on the window's thread. A null image is passed on
        // unscaled and marks the fallback.
        const QImage image = file.isEmpty() ? QImage() : LogoHelper::readSavedLogo(file);
        return image.isNull() ? image : image.scaledToHeight(logoHeight * 2, Qt::SmoothTransformation);
    };
    const QImage image = co_await OffThread::run(std::move(read));
    if (!self)
        co_return;
    QPixmap logo;
    if (!image.isNull()) {
        logo = QPixmap::fromImage(image);
        logo.setDevicePixelRatio(2);
    } else {
        logo = renderAsset(QStringLiteral("logo"), logoHeight);
    }
    if (!self)
        co_return;
    _companyLogo = logo;
    rebuild();
}

// Appends the person to an address that may already have a query: "report" with person 7 becomes
// "report?pId=7", and "report?x=1" becomes "report?x=1&pId=7".
QString Home::reportUrl(const QString& customReport, qint64 personId) {
    return customReport +
           (customReport.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?")) +
           QStringLiteral("pId=") + QString::number(personId);
}

void Home::startResend() {
    Guarded::start(PendingItems::sendUnsentItemsToServer(), QStringLiteral("resend"));
}

// Owns the screen it is given: without a page stack to take it over, it is deleted here. Otherwise
// the wait lasts until the pushed screen has returned, and resendAfter then decides whether the
// items it may have left are counted and sent.
QCoro::Task<> Home::runMenuScreen(QWidget* screen, bool resendAfter) {
    QPointer<Home> self(this);
    auto* stack = PageStack::of(this);
    if (!stack) {
        delete screen;
        co_return;
    }
    co_await stack->push(screen);
    if (!self || !resendAfter)
        co_return;
    Guarded::start(checkPendingItems(), QStringLiteral("checkPendingItems"));
    startResend();
}

// Continues an attendance row that is still open, or stores a new one and opens the in/out screen
// on it. Without social groups or attendance statuses no row is written and the user is told to
// synchronise.
QCoro::Task<> Home::handleInAndOut() {
    QPointer<Home> self(this);
    const std::optional<Attendance> open = co_await AttendanceDatabaseHandler::getNonPendingToSend();
    if (!self)
        co_return;
    if (open) {
        // An open row: its screen's return triggers no resend.
        co_await runMenuScreen(ShellRoutes::inOut(*open), false);
        if (self)
            co_await refreshAvailability();
        co_return;
    }
    // Handlers are named: a temporary inside co_await does not live through the wait here.
    // Only their keys are used, but a server's names may run to megabytes: read cut.
    const QList<SocialGroup> groups = co_await SocialGroupsDatabaseHandler::getAllHeads(TextClip::rowHead);
    if (groups.isEmpty()) {
        MessageBar::showGlobal(
            QStringLiteral("No encontramos grupos sociales. Por favor sincroniza tu dispositivo."));
        co_return;
    }
    const QList<AttendanceStateMachine> statuses =
        co_await AttendanceStateMachineDatabaseHandler::getAllHeads(TextClip::rowHead);
    if (statuses.isEmpty()) {
        MessageBar::showGlobal(
            QStringLiteral("No encontramos estados de asistencia. Por favor sincroniza tu dispositivo."));
        co_return;
    }
    // The day's attendance row.
    Attendance row;
    row.comment = QString();
    // Both lists were found non-empty above, so last() and first() are valid. A group without a
    // server id is stored as -1.
    row.socialGroupId = groups.last().serverId.value_or(-1);
    row.attendanceStatusId = statuses.first().serverId;
    row.isSending = 0;
    row.pendingToSend = 0;
    row.timeStamp = DateHelper::nowMMDDYYYYHHMM();
    AttendanceDatabaseHandler attendance;
    const Attendance added = co_await attendance.addNew(row);
    // Read back by its local id, so the screen works on the row as stored. When it cannot be
    // found, no screen opens.
    const std::optional<Attendance> stored = co_await AttendanceDatabaseHandler::getByLocalId(added.localId);
    if (!self || !stored)
        co_return;
    co_await runMenuScreen(ShellRoutes::inOut(*stored), true);
    if (self)
        co_await refreshAvailability();
}

// The in/out screen returns to this same home screen: a report or a reset may have opened or
// locked the agenda and the forms, which the tiles must show now, not at the next start.
QCoro::Task<> Home::refreshAvailability() {
    QPointer<Home> self(this);
    // This stores the availability without drawing it, so the rebuild has to follow the wait and
    // cannot run beside it.
    co_await setIconVisibility();
    if (self)
        rebuild();
}

QCoro::Task<> Home::handleAgenda() {
    co_await runMenuScreen(ShellRoutes::agenda(), true);
}

QCoro::Task<> Home::handleForms() {
    co_await runMenuScreen(ShellRoutes::independentForms(), true);
}

// Tests the report again, because it may have been cleared since the tile was drawn. Without a
// known person the address carries -1.
QCoro::Task<> Home::handleReports() {
    const QString customReport = User::customReport.value_or(QString());
    if (customReport.isEmpty())
        co_return;
    co_await runMenuScreen(ShellRoutes::reportScreen(reportUrl(customReport, User::personId.value_or(-1))),
                           true);
}

// Opened without waiting for its return, so unlike the tiles it triggers no count or resend of its
// own afterwards.
void Home::handleConfig() {
    if (auto* stack = PageStack::of(this))
        stack->open(ShellRoutes::configurationForm());
}

QCoro::Task<> Home::checkPendingItems() {
    QPointer<Home> self(this);
    // The number is taken before the wait, so showCount() can tell the order in which counts began
    // from the order in which they ended.
    const quint64 started = startCount();
    const int count = co_await PendingItems::countPendingItems();
    if (!self)
        co_return;
    showCount(started, count);
}

// Runs after every upload that ends, which can be many in a row. It passes false so that the
// screen is rebuilt only when the number has changed.
QCoro::Task<> Home::recountAfterSend() {
    QPointer<Home> self(this);
    const quint64 started = startCount();
    const int count = co_await PendingItems::recountPendingItems();
    if (self)
        showCount(started, count, false);
}

// Drops a count that began before the one already shown: if count 4 finishes first and count 3
// after it, the result of 3 is older and is ignored. With always set, the rebuild happens even for
// an unchanged value.
void Home::showCount(quint64 count, int value, bool always) {
    if (count < _countShown)
        return;
    _countShown = count;
    const bool changed = value != _pendingItemsCount;
    _pendingItemsCount = value;
    if (changed || always)
        rebuild();
}

// Any change of state recounts, but only a return to the foreground redraws and resends.
void Home::didChangeAppLifecycleState(AppLifecycleState state) {
    Guarded::start(checkPendingItems(), QStringLiteral("checkPendingItems"));
    if (state == AppLifecycleState::resumed) {
        rebuild();
        // A second rebuild catches what settles shortly after the return, such as the push link
        // coming back. Being tied to this object, the timer does nothing once the home is deleted.
        QTimer::singleShot(resumeRebuildDelayMs, this, [this] { rebuild(); });
        startResend();
    }
}

// Works out whether agenda and forms are open today, and resets the availability while the stored
// reset day is not today. It only stores the result; the caller rebuilds. Any failure is swallowed
// and leaves the previous availability in force.
QCoro::Task<> Home::setIconVisibility() {
    QPointer<Home> self(this);
    try {
        auto* preferences = co_await DatabasePreferences::getInstance();
        // Days are compared as text, so this format must match the one used where
        // lastAttendanceStatusReset is written. The day is only read here, so the reset below
        // repeats on each call until the stored day is today's.
        const QString today = DateHelper::dateToString(Clock::now(), QStringLiteral("dd/MM/yyyy"));
        const QString lastReset =
            preferences->getString(QStringLiteral("lastAttendanceStatusReset")).value_or(QString());
        const auto willNotReset = preferences->getInt(QStringLiteral("deviceWillNotResetAvailabilityStatus"));
        bool available;
        if (lastReset == today) {
            available = co_await User::getAvailableStatusInOut() == 1;
        } else {
            // A device exempt from the daily reset is set to available and keeps its in/out
            // status. Any other device has both cleared.
            if (willNotReset == 1) {
                co_await preferences->setInt(QStringLiteral("availableAttendanceStatus"), 1);
            } else {
                // One commit: the availability is never reset without the status, nor the other way.
                const DatabasePreferences::Values reset{
                    {QStringLiteral("availableAttendanceStatus"), qint64(0)},
                    {User::statusInOutKey, qint64(0)},
                    {User::statusInOutIdKey, qint64(-1)}};
                co_await preferences->setAll(reset);
            }
            // Both values must be 1. After a reset the first is 0 and the tiles lock; on an exempt
            // device it is 1 and the stored in/out status decides.
            available = preferences->getInt(QStringLiteral("availableAttendanceStatus")) == 1;
            if (available)
                available = co_await User::getAvailableStatusInOut() == 1;
        }
        // Shown at the next rebuild.
        if (self)
            _attendanceAvailable = available;
    } catch (...) {
    }
}

// Shows the notice at once, starts the resend and recounts after a fixed delay. The resend is not
// waited for, so a slow one does not hold up the count; uploads that end later are counted by
// recountAfterSend().
void Home::tapBadge() {
    OverlayNotice notice;
    notice.text =
        QStringLiteral("Intentado enviar datos al servidor... El contador se actualizará automáticamente.");
    notice.background = QColor::fromRgba(0xFF1E88E5);
    notice.textPixelSize = 14;
    notice.durationMs = 4000;
    OverlayNotices::showGlobal(notice);
    Guarded::start(
        [](QPointer<Home> self) -> QCoro::Task<> {
            try {
                Guarded::start(PendingItems::sendUnsentItemsToServer(), QStringLiteral("resend"));
                co_await QCoro::sleepFor(std::chrono::milliseconds(badgeRecountDelayMs));
                // Thrown to leave through the handler below, which logs it; nothing of the deleted
                // screen is touched on the way.
                if (!self)
                    throw PelmoError(QStringLiteral("the home screen is no longer shown"));
                const quint64 started = self->startCount();
                const int count = co_await PendingItems::countPendingItems();
                if (!self)
                    throw PelmoError(QStringLiteral("the home screen is no longer shown"));
                self->showCount(started, count);
            } catch (...) {
                DebugLog::print(QStringLiteral("Error sending items: ") + currentErrorText());
            }
        }(this),
        QStringLiteral("badge"));
}

// The button has already stopped the timer of the first tap, so a double tap opens the list
// without starting the resend of tapBadge().
void Home::doubleTapBadge() {
    if (auto* stack = PageStack::of(this))
        stack->open(ShellRoutes::pendingItemsToSend());
}
