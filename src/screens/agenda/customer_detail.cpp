/*
 * Shows one visit with its point of sale, and a closing page when there is no visit.
 * loadVisitAndPointOfSale reads the records into fields; rebuild throws the old body away and
 * draws the no-visit page, the progress view or the visit from those fields. Events from the
 * agenda stream either close the page or load it again, and the action list reloads it through a
 * callback. The page can be deleted while a coroutine waits, so those that use its fields after a
 * co_await hold a QPointer and test it first.
 */
#include "screens/agenda/customer_detail.h"

#include "controls/map_tile_view.h"
#include "core/clock.h"
#include "core/date_helper.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "core/notices.h"
#include "core/number_text.h"
#include "core/text_clip.h"
#include "platform/geocoder.h"
#include "platform/map_tiles.h"
#include "platform/url_launcher.h"
#include "records/visit_references.h"
#include "screens/agenda/action_list.h"
#include "screens/agenda/screen_frame.h"
#include "screens/agenda/visit_page_opener.h"
#include "screens/shell/home.h"
#include "store/color_helper.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "sync/socket_communication.h"
#include "ui/app_bar.h"
#include "ui/bounded_markup.h"
#include "ui/decorations.h"
#include "ui/message_bar.h"
#include "ui/page_stack.h"
#include "ui/plain_label.h"
#include "ui/shown_text.h"
#include "ui/theme.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// An event with one of these actions ends the page; handleAgendaEvent compares them before it
// looks at updates.
const QString closingActions[] = {QStringLiteral("createOrUpdateStateNode"),
                                  QStringLiteral("createOrUpdateVisitCategory"), QStringLiteral("delete")};

QFrame* thinLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #d0d0d0;"));
    return line;
}

// The pointer is a parameter, so it lives in the coroutine's own frame. As the capture of a
// coroutine lambda it would be lost once that lambda is destroyed, even with the load still
// waiting.
QCoro::Task<> reloadOf(QPointer<CustomerDetail> page) {
    if (page)
        co_await page->loadVisitAndPointOfSale();
}

} // namespace

// The point of sale stays the same for the page's life, while _visitId can change when the visit
// gets its server id. Without a visit id, readVisit finds nothing and the page stays on its
// no-visit text.
CustomerDetail::CustomerDetail(qint64 posId, std::optional<qint64> visitId, RefreshAgenda refresh,
                               QWidget* parent)
    : QWidget(parent), _posId(posId), _visitId(visitId), _refresh(std::move(refresh)) {
    setObjectName(QStringLiteral("customerDetail"));
    // The frame comes first: rebuild needs its bar, content widget and layout.
    const ScreenFrame frame = buildScreenFrame(this, QString());
    _content = frame.content;
    _contentLayout = frame.layout;
    _bar = frame.bar;

    // The callback tests a QPointer, so an event that arrives after the page is gone does nothing.
    SocketCommunication::agendaRefreshStream().listen(
        [self = QPointer<CustomerDetail>(this)](const VisitNotification& event) {
            if (self)
                self->handleAgendaEvent(event);
        },
        this);
    rebuild();
    Guarded::start(loadVisitAndPointOfSale(), QStringLiteral("CustomerDetail.loadVisitAndPointOfSale"));
}

// Looks the stack up before it makes the page, so a host outside a stack leaves no parentless page
// behind; nothing opens then.
QCoro::Task<> CustomerDetail::open(QWidget* host, qint64 posId, qint64 serverId, RefreshAgenda refresh) {
    auto* stack = PageStack::of(host);
    if (!stack)
        co_return;
    auto* page = new CustomerDetail(posId, serverId, std::move(refresh));
    co_await stack->push(page);
}

// Makes open reachable through VisitPageOpener, so a caller needs no include of this page.
void CustomerDetail::registerOpener() {
    VisitPageOpener::setOpener(&CustomerDetail::open);
}

// Markup longer than BoundedMarkup shows as markup must still read as too long.
static_assert(TextClip::shownHead > BoundedMarkup::maxSourceLength);

// Reads the visit whole for the action list, or with its texts cut to TextClip::shownHead for
// display. It looks by _visitId first and by the local id second, and may renew _visitId on the
// way. An empty result means there is no id or no such row.
QCoro::Task<std::optional<Visit>> CustomerDetail::readVisit(bool whole) {
    QPointer<CustomerDetail> self(this);
    if (!_visitId)
        co_return std::nullopt;
    _visitId = VisitReferences::current(*_visitId); // a visit made here may have its server id now
    const qint64 id = *_visitId;
    VisitDatabaseHandler visits;
    std::optional<Visit> visit;
    // No co_await inside a conditional expression: the compiler mishandles it.
    if (whole)
        visit = co_await visits.getById(id);
    else
        visit = co_await VisitDatabaseHandler::getHeadById(id, TextClip::shownHead);
    // The second search needs a negative id and an earlier read that left a local id. Say the page
    // holds id -5 and its visit has local id 12: after the upload no row answers to -5, row 12 is
    // read instead, and _visitId takes its server id. The test of self stands first because the
    // others read fields.
    if (!self || visit || id >= 0 || !_visit || !_visit->localId)
        co_return visit;
    // A visit made on the device and uploaded meanwhile: its row carries the server's id now.
    const qint64 localId = *_visit->localId;
    if (whole)
        visit = co_await visits.getByLocalId(localId);
    else
        visit = co_await VisitDatabaseHandler::getHeadByLocalId(localId, TextClip::shownHead);
    // A row still without a server id leaves _visitId as it was, so the next read can try both
    // ways again.
    if (self && visit && visit->serverId)
        _visitId = visit->serverId;
    co_return visit;
}

// Reads visit, point of sale, tile setting and category in turn, then redraws. Loads can overlap,
// through an event or a return from the action list; the newest one decides what is shown. The
// loaded signal follows both outcomes, with or without a point of sale, but an overtaken load
// sends none.
QCoro::Task<> CustomerDetail::loadVisitAndPointOfSale() {
    QPointer<CustomerDetail> self(this);
    _loading = true;
    rebuild();
    // If load 1 waits while load 2 raises the counter to 2, load 1 compares 1 with 2 after its
    // wait and leaves without setting the records or clearing _loading.
    const int generation = ++_loadGeneration;
    const std::optional<Visit> visit = co_await readVisit(false);
    if (!self)
        co_return;
    const std::optional<PointOfSale> point =
        co_await PointOfSaleDatabaseHandler::getHeadById(_posId, TextClip::shownHead);
    if (!self || generation != _loadGeneration)
        co_return;
    auto* preferences = co_await DatabasePreferences::getInstance();
    // A missing setting gives an empty template and so no map. Without a preferences object the
    // template of the previous load stays.
    if (self && preferences)
        _tileTemplate = preferences->getString(MapTileFetcher::urlSettingKey).value_or(QString());
    if (!self || generation != _loadGeneration)
        co_return;
    // Set with no co_await between them, so a redraw cannot pair one load's visit with another's
    // point of sale.
    _visit = visit;
    _pointOfSale = point;
    // Without a point of sale the load ends here, and neither the category nor the agenda callback
    // is asked. The notice is a child of the page and not of the body, so a later rebuild does not
    // remove it.
    if (!point) {
        _category.reset();
        _loading = false;
        rebuild();
        showMissingPointOfSaleNotice();
        emit loaded();
        co_return;
    }
    // A missing visit or category asks for id -1.
    const qint64 categoryId = _visit ? _visit->categoryId.value_or(-1) : -1;
    const std::optional<VisitCategory> category = co_await VisitCategoryDatabaseHandler::getById(categoryId);
    if (!self || generation != _loadGeneration)
        co_return;
    _category = category;
    // Coordinates are kept as text; an empty latitude or exactly "0" counts as not known, and the
    // address has to serve instead.
    if (point->Latitude.isEmpty() || point->Latitude == QLatin1String("0")) {
        const QString address =
            point->Address + QLatin1Char(' ') + point->Neighborhood + QLatin1Char(' ') + point->City;
        // Started and not awaited: the page appears at once, and getCoordinates redraws it if a
        // place is found.
        Guarded::start(getCoordinates(address), QStringLiteral("CustomerDetail.getCoordinates"));
    } else {
        _approximate = false;
        _location = Location{point->Latitude.toDouble(), point->Longitude.toDouble(), Clock::now()};
    }
    if (_refresh)
        _refresh();
    // The callback runs code from outside the page, which may close it or start a newer load, so
    // both tests are made again.
    if (!self || generation != _loadGeneration)
        co_return;
    // Cleared before rebuild, which would otherwise draw the progress view.
    _loading = false;
    rebuild();
    emit loaded();
}

// Turns the address into a position in the background. It takes the first place found and marks it
// approximate, which brings up the note under the address rows. When nothing is found or the
// lookup fails, _location keeps what it had.
QCoro::Task<> CustomerDetail::getCoordinates(QString address) {
    QPointer<CustomerDetail> self(this);
    try {
        const QList<GeoPosition> places = co_await Geocoder::instance().locationFromAddress(address);
        if (!self || places.isEmpty())
            co_return;
        _location = Location{places.first().latitude, places.first().longitude, Clock::now()};
        _approximate = true;
        rebuild();
    } catch (...) {
        // No map and no navigation button then.
    }
}

// Two separate permissions, one for days before today and one for days after. A permission that is
// not set counts as granted. With the past permission at 0, yesterday's visit gives before = true
// and is refused, while today's visit passes whatever the two settings say.
bool CustomerDetail::canChangeStatus(const QString& startScheduled) {
    bool before = false;
    bool after = false;
    try {
        before = DateHelper::isVisitScheduledBeforeToday(startScheduled);
        after = DateHelper::isVisitScheduledAfterToday(startScheduled);
    } catch (...) {
        // A visit without a readable start lies neither before nor after today; the page must
        // still show its actions.
        DebugLog::print(QStringLiteral("Unreadable visit start \"") + startScheduled +
                        QStringLiteral("\": ") + currentErrorText());
        // Both are reset, because the first call may have set its flag before the second one
        // threw.
        before = after = false;
    }
    const bool pastAllowed = User::canChangeStatusOfVisitsFromThePast.value_or(1) != 0 || !before;
    const bool futureAllowed = User::canChangeStatusOfVisitsFromTheFuture.value_or(1) != 0 || !after;
    return pastAllowed && futureAllowed;
}

// Latitude goes first, then longitude; swapped, the pair would name another place.
QString CustomerDetail::wazeLink(double latitude, double longitude) {
    return QStringLiteral("waze://?ll=") + NumberText::shortestDouble(latitude) + QLatin1Char(',') +
           NumberText::shortestDouble(longitude) + QStringLiteral("&navigate=yes");
}

// A launch that throws and one that reports false end the same way: the message names the link,
// provided the page still exists.
QCoro::Task<> CustomerDetail::openMapsWaze(double latitude, double longitude) {
    QPointer<CustomerDetail> self(this);
    const QString link = wazeLink(latitude, longitude);
    bool opened = false;
    try {
        opened = co_await UrlLauncher::instance().launchUrl(QUrl(link), LaunchMode::externalApplication);
    } catch (...) {
        opened = false;
    }
    if (!opened && self)
        showMessage(QStringLiteral("No fue posible abrir \"") + link + QLatin1Char('"'));
}

// Asks whether the system can open the number before launching it. A refusal or an error goes to
// the log, not to the user. No field of the page is used after a wait, so no QPointer is needed.
QCoro::Task<> CustomerDetail::_makePhoneCall(QString number) {
    QUrl url;
    url.setScheme(QStringLiteral("tel"));
    url.setPath(number);
    bool can = false;
    try {
        can = co_await UrlLauncher::instance().canLaunchUrl(url);
        if (can)
            co_await UrlLauncher::instance().launchUrl(url, LaunchMode::platformDefault);
    } catch (...) {
        can = false;
    }
    if (!can)
        DebugLog::print(QStringLiteral("No se pudo abrir: ") + url.toString());
}

// One field may hold several numbers, so the three are joined and split again at the spaces: "111
// 222", "" and "333" give three entries. The empty field leaves a double space, whose empty part
// is skipped.
QStringList CustomerDetail::phoneNumbers(const PointOfSale& point) {
    const QString joined = point.Phone1 + QLatin1Char(' ') + point.Phone2 + QLatin1Char(' ') + point.Phone3;
    return joined.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Rewrites markup so that just the tags in the kept list remain, without attributes. Each turn
// copies the text up to the next "<" and then treats what starts there as a comment, a tag or a
// loose character. The position moves past that "<" in each case, so the loop ends. A tag in
// neither list is left out while the text inside it stays.
QString CustomerDetail::safeRichText(const QString& html) {
    static const QSet<QString> kept{
        QStringLiteral("b"),    QStringLiteral("strong"),    QStringLiteral("i"),     QStringLiteral("em"),
        QStringLiteral("u"),    QStringLiteral("br"),        QStringLiteral("p"),     QStringLiteral("div"),
        QStringLiteral("span"), QStringLiteral("ul"),        QStringLiteral("ol"),    QStringLiteral("li"),
        QStringLiteral("h1"),   QStringLiteral("h2"),        QStringLiteral("h3"),    QStringLiteral("h4"),
        QStringLiteral("h5"),   QStringLiteral("h6"),        QStringLiteral("table"), QStringLiteral("tr"),
        QStringLiteral("td"),   QStringLiteral("th"),        QStringLiteral("hr"),    QStringLiteral("small"),
        QStringLiteral("big"),  QStringLiteral("sub"),       QStringLiteral("sup"),   QStringLiteral("pre"),
        QStringLiteral("code"), QStringLiteral("blockquote")};
    // For these the text between the tags goes too, since it is code or page data and not meant
    // for reading.
    static const QSet<QString> droppedWithContent{QStringLiteral("script"), QStringLiteral("style"),
                                                  QStringLiteral("head"),   QStringLiteral("title"),
                                                  QStringLiteral("iframe"), QStringLiteral("object")};
    // A tag runs from its "<" to the first ">" with no other "<" in between; its name ends at a
    // space, a "/" or that ">".
    static const QRegularExpression tag(
        QStringLiteral("<\\s*(/?)\\s*([a-zA-Z][a-zA-Z0-9]*)(?:[\\s/][^<>]*)?>"));
    QString out;
    qsizetype at = 0;
    // Holds the name of the element being dropped, empty outside one. If its closing tag does not
    // come, the rest of the text is dropped.
    QString skipping; // inside an element dropped with its content
    bool commentsCanEnd = true;
    while (at < html.size()) {
        const qsizetype lt = html.indexOf(QLatin1Char('<'), at);
        if (skipping.isEmpty())
            out += html.mid(at, (lt < 0 ? html.size() : lt) - at);
        if (lt < 0)
            break;
        // Comments are tested before tags and also inside a dropped element, so a closing tag
        // within a comment does not end the dropping. The search starts four characters on, past
        // the opening mark.
        if (commentsCanEnd && QStringView(html).mid(lt).startsWith(QLatin1String("<!--"))) {
            const qsizetype close = html.indexOf(QLatin1String("-->"), lt + 4);
            if (close >= 0) {
                at = close + 3; // a comment
                continue;
            }
            commentsCanEnd = false; // no later one ends either: never search again
        }
        // A tag ends before the next "<": matching inside that stretch keeps the whole filter
        // linear however many tags the text holds.
        const qsizetype next = html.indexOf(QLatin1Char('<'), lt + 1);
        const QStringView stretch = QStringView(html).sliced(lt, (next < 0 ? html.size() : next) - lt);
        const auto m = tag.match(stretch, 0, QRegularExpression::NormalMatch,
                                 QRegularExpression::AnchorAtOffsetMatchOption);
        if (!m.hasMatch()) {
            // Not a whole tag (a lone "<", or a tag without its ">", which Qt would still read):
            // it stays text.
            if (skipping.isEmpty())
                out += QLatin1String("&lt;");
            // Moves on by one character, so what follows the "<" is copied as text in the next
            // turn.
            at = lt + 1;
            continue;
        }
        // The match counts from the start of the stretch, so lt is added: a three-character tag
        // found at 10 leaves the position at 13.
        at = lt + m.capturedEnd();
        const QString name = m.captured(2).toLower();
        const bool closing = !m.captured(1).isEmpty();
        // Within a dropped element nothing but its own closing tag counts; other tags vanish with
        // the text.
        if (!skipping.isEmpty()) {
            if (closing && name == skipping)
                skipping.clear();
            continue;
        }
        if (droppedWithContent.contains(name)) {
            // A tag that closes itself has no content to skip, and a closing tag without an
            // opening one just disappears.
            if (!closing && !m.captured(0).endsWith(QLatin1String("/>")))
                skipping = name;
            continue;
        }
        // Attributes never pass: no addresses, no styles that could fetch anything.
        if (kept.contains(name))
            out += closing ? QStringLiteral("</%1>").arg(name) : QStringLiteral("<%1>").arg(name);
        else if (name == QLatin1String("a"))
            out += closing ? QStringLiteral("</u>") : QStringLiteral("<u>");
    }
    return out;
}

// Shows the server's text as markup if it holds both angle brackets, is short enough and still
// fits after the filter; otherwise as plain text. A text that readVisit cut is longer than the
// markup limit, so it goes the plain way and no half tag is laid out. The label has no parent
// until the caller puts it into a layout.
QWidget* CustomerDetail::showInfo(const QString& text) {
    auto* label = new PlainLabel;
    label->setObjectName(QStringLiteral("extraInformation"));
    label->setWordWrap(true);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (text.contains(QLatin1Char('<')) && text.contains(QLatin1Char('>')) &&
        text.size() <= BoundedMarkup::maxSourceLength) {
        // Filtered first, so that the test of fit judges what would really be laid out.
        const QString kept = safeRichText(text);
        // Markup that Qt could not lay out in a frame or two is shown as the text the server sent.
        if (BoundedMarkup::fits(kept)) {
            ShownText::markup(label, kept);
            return label;
        }
    }
    // The plain format keeps QLabel from guessing at markup; the unfiltered text appears with its
    // tags readable.
    label->setTextFormat(Qt::PlainText);
    label->setText(TextClip::displayCut(text));
    return label;
}

// Replaces the stack's pages with a new Home. This page may go with them, so callers do nothing
// with it afterwards.
void CustomerDetail::navigateToAgenda() {
    if (auto* stack = PageStack::of(this))
        stack->reset(new Home(true));
}

// Tests in the same order as rebuild: without a visit it answers "noVisit" even while a load runs.
// handleAgendaEvent relies on these names.
QString CustomerDetail::shownPage() const {
    if (!_visit)
        return QStringLiteral("noVisit");
    if (_loading)
        return QStringLiteral("loading");
    return QStringLiteral("visit");
}

QString CustomerDetail::title() const {
    return _bar->title();
}

// Keeps positions that lie nowhere on the globe, such as latitude 95, off the map. A NaN fails
// these comparisons as well.
bool CustomerDetail::mapInBounds() const {
    return _location && _location->latitude >= -90 && _location->latitude <= 90 &&
           _location->longitude >= -180 && _location->longitude <= 180;
}

// This and the next lookups go by the object names set while the page is drawn; a name changed
// there must change here too.
QAbstractButton* CustomerDetail::stateRow() const {
    return findChild<QPushButton*>(QStringLiteral("stateRow"));
}
QAbstractButton* CustomerDetail::wazeButton() const {
    return findChild<QPushButton*>(QStringLiteral("wazeButton"));
}
QAbstractButton* CustomerDetail::backToStartButton() const {
    return findChild<QPushButton*>(QStringLiteral("backToStart"));
}
QWidget* CustomerDetail::missingPointOfSaleNotice() const {
    return _missingNotice.data();
}
QAbstractButton* CustomerDetail::downloadButton() const {
    return _missingNotice ? _missingNotice->findChild<QPushButton*>(QStringLiteral("downloadButton"))
                          : nullptr;
}
QList<QAbstractButton*> CustomerDetail::phoneLinks() const {
    QList<QAbstractButton*> links;
    for (auto* link : findChildren<QPushButton*>(QStringLiteral("phoneLink")))
        links << link;
    return links;
}

// Kept in a list of the page's own as well, besides the bar that displays it.
void CustomerDetail::showMessage(const QString& text) {
    _messages << text;
    MessageBar::showGlobal(text);
}

void CustomerDetail::showMissingPointOfSaleNotice() {
    // A notice still standing is enough; repeated loads must not pile them up.
    if (_missingNotice)
        return;
    auto* notice = new QFrame(this);
    _missingNotice = notice;
    notice->setObjectName(QStringLiteral("missingPosNotice"));
    notice->setStyleSheet(QStringLiteral("#missingPosNotice { background: #1E88E5; border-radius: 6px; }"));
    auto* col = new QVBoxLayout(notice);
    auto* head = new QHBoxLayout;
    auto* icon = new PlainLabel(notice);
    icon->setPixmap(Theme::icon(QStringLiteral("icons/info_white")).pixmap(24, 24));
    auto* question = new PlainLabel(
        QStringLiteral("Punto de venta no encontrado.\n¿Desea descargar el punto de venta?"), notice);
    question->setObjectName(QStringLiteral("missingPosQuestion"));
    question->setStyleSheet(QStringLiteral("color: yellow; font-weight: bold;"));
    auto* close = new QToolButton(notice);
    close->setObjectName(QStringLiteral("closeNotice"));
    close->setIcon(Theme::icon(QStringLiteral("icons/close_white")));
    close->setAutoRaise(true);
    head->addWidget(icon);
    head->addWidget(question, 1);
    head->addWidget(close);
    col->addLayout(head);
    auto* advice = new PlainLabel(
        QStringLiteral("Despues de descargar los clientes, si aún no puede acceder a este cliente, debe "
                       "solicitar a su administrador que le asigne este cliente a su rutero."),
        notice);
    advice->setWordWrap(true);
    advice->setStyleSheet(QStringLiteral("color: white;"));
    col->addWidget(advice);
    auto* download = new QPushButton(QStringLiteral("Descargar"), notice);
    download->setObjectName(QStringLiteral("downloadButton"));
    col->addWidget(download, 0, Qt::AlignRight);
    // The button belongs to the notice, so the notice is deleted later and not while the click is
    // being handled.
    connect(close, &QToolButton::clicked, notice, &QObject::deleteLater);
    connect(download, &QPushButton::clicked, this, [self = QPointer<CustomerDetail>(this)] {
        if (self)
            Guarded::start(self->downloadPointsOfSale(), QStringLiteral("CustomerDetail.download"));
    });
    // Goes by itself after 20 seconds. The notice is the timer's context, so closing it earlier
    // cancels this.
    QTimer::singleShot(20000, notice, &QObject::deleteLater);
    // No layout holds the notice, so it is sized and placed by hand: a page 400 wide gives 376,
    // which leaves 12 on either side. The width is fixed before adjustSize, because the height of
    // the wrapped advice depends on it.
    notice->setFixedWidth(qMax(280, width() - 24));
    notice->adjustSize();
    notice->move(12, 12);
    notice->show();
    // Lifts the notice above the body, its sibling in the same area of the page.
    notice->raise();
}

// Tells the user, waits for the download and then returns to the agenda, not to this visit, whose
// point of sale was missing when the page was drawn.
QCoro::Task<> CustomerDetail::downloadPointsOfSale() {
    QPointer<CustomerDetail> self(this);
    Notice started{QStringLiteral("Se inició una sincronización remota de clientes"), NoticeKind::Info,
                   NoticePlace::Bottom};
    started.icon = QStringLiteral("download");
    Notices::show(started);
    try {
        co_await PointOfSale::getFromServer();
    } catch (...) {
        // The notice stays until its time is over; the page stays open.
        DebugLog::print(QStringLiteral("Error downloading points of sale: ") + currentErrorText());
        co_return;
    }
    if (!self)
        co_return;
    if (_missingNotice)
        _missingNotice->deleteLater();
    navigateToAgenda();
}

// Sorts an event into one of three: ignored, closing the page, or loading it again. While _closing
// is set nothing more is followed, so a page waiting to close is not reloaded.
void CustomerDetail::handleAgendaEvent(const VisitNotification& event) {
    // Only the visit page follows the events (not the no-visit page nor the progress view).
    if (_closing || shownPage() != QLatin1String("visit"))
        return;
    if (event.action.isEmpty() && !event.visit)
        return; // an empty report is no event
    for (const auto& action : closingActions) {
        if (event.action == action) {
            // Set before the stack is asked, so a second closing event cannot ask again.
            _closing = true;
            // Under the action list or a form being filled it waits until the user comes back.
            if (auto* stack = PageStack::of(this)) {
                // The callback gets its own copy, because the page's field may be gone when it
                // runs.
                RefreshAgenda refresh = _refresh;
                stack->closeWhenOnTop(this, false, [refresh] {
                    if (refresh)
                        refresh();
                });
            }
            return;
        }
    }
    // Another visit's update must not replace this page's visit.
    if (event.action != QLatin1String("update") || !event.visit || !_visit ||
        event.visit->serverId != _visit->serverId)
        return;
    _lastEvent = event;
    const std::optional<qint64> id = event.visit->serverId;
    // Waits for the next turn of the event loop, so the reload does not begin inside the stream's
    // delivery. The page is the timer's context: if it is deleted first, nothing runs.
    QTimer::singleShot(0, this, [this, id] {
        _visitId = id;
        Guarded::start(loadVisitAndPointOfSale(), QStringLiteral("CustomerDetail.loadVisitAndPointOfSale"));
    });
}

// Opens the action list for the visit. _opening is set before the first wait, so a second tap
// during the read or while the push is pending opens no second list.
QCoro::Task<> CustomerDetail::openActions() {
    if (_opening || !_visit)
        co_return;
    QPointer<CustomerDetail> self(this);
    auto* stack = PageStack::of(this);
    if (!stack)
        co_return;
    _opening = true;
    // The page holds shortened texts, so the full record is read again here; the list must not
    // work with cut values.
    const std::optional<Visit> whole = co_await readVisit(true);
    if (!self)
        co_return;
    if (!whole) {
        // Gone meanwhile: the page says so.
        _opening = false;
        co_await loadVisitAndPointOfSale();
        co_return;
    }
    QPointer<CustomerDetail> page(this);
    // The list gets the full visit, a way to reload this page and the agenda's callback. The
    // reload goes through a QPointer, as the list may outlast the page.
    auto* list = new SearchActions(
        whole, [page]() { return reloadOf(page); }, _refresh);
    _actionList = list;
    co_await stack->push(list);
    if (self)
        _opening = false;
}

// Draws the whole page from the fields, which must be set before the call. It changes no record
// and starts no load, so it can be called after any change.
void CustomerDetail::rebuild() {
    if (_body) {
        // Hidden at once but deleted later, because a button inside it may still be handling its
        // click.
        _body->hide();
        _body->deleteLater();
        _body = nullptr;
    }
    // These two record what is on screen, so they start empty with each new body.
    _shownRows.clear();
    _shownSections.clear();
    _body = new FilledBackground(Qt::white, _content);
    _body->setObjectName(QStringLiteral("detailBody"));
    _contentLayout->addWidget(_body, 1);
    auto* layout = new QVBoxLayout(_body);

    if (!_visit) {
        _bar->show();
        _bar->setTitle(QStringLiteral("Vuelve atras para continuar"));
        layout->addStretch();
        auto* text = new PlainLabel(QStringLiteral("No hay más opciones."), _body);
        text->setFont(Theme::font(18));
        text->setAlignment(Qt::AlignCenter);
        auto* finished = new PlainLabel(QStringLiteral("La actividad ha finalizado."), _body);
        finished->setFont(Theme::font(18, true));
        finished->setAlignment(Qt::AlignCenter);
        auto* back = new QPushButton(QStringLiteral("Volver al Inicio"), _body);
        back->setObjectName(QStringLiteral("backToStart"));
        connect(back, &QPushButton::clicked, this, &CustomerDetail::navigateToAgenda);
        layout->addWidget(text);
        layout->addWidget(finished);
        layout->addWidget(back, 0, Qt::AlignCenter);
        layout->addStretch();
        return;
    }
    if (_loading) {
        _bar->hide();
        layout->addStretch();
        layout->addWidget(new ProgressCircle(36, 3, Theme::primaryBlue, _body), 0, Qt::AlignCenter);
        layout->addStretch();
        return;
    }
    // The progress view hid the bar; it has to be shown again here.
    _bar->show();
    // shown text: the bar cuts its title to one line
    _bar->setTitle(_pointOfSale ? _pointOfSale->PointOfSalesName
                                : QStringLiteral("Punto de venta no encontrado"));
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(_body);
    // The page takes the width of the scroll area, so long texts wrap and do not push it sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(buildVisitPage());
    layout->addWidget(scroll);
}

// Builds the scrolled content from top to bottom. It needs _visit, which rebuild has tested, while
// the point of sale, category and location may be missing and then leave out their parts. The
// helper lambdas capture locals by reference and serve within this call; the click handlers
// outlive it and therefore copy what they need. The scroll area takes ownership of the result.
QWidget* CustomerDetail::buildVisitPage() {
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(16, 12, 16, 24);
    col->setSpacing(6);
    const QColor company = ColorHelper::companyColor();

    auto section = [&](const QString& heading) {
        _shownSections << heading;
        auto* label = new PlainLabel(heading, page);
        label->setObjectName(QStringLiteral("sectionHeading"));
        label->setFont(Theme::font(18, true));
        col->addSpacing(10);
        col->addWidget(label);
        col->addWidget(thinLine(page));
    };
    auto valueRow = [&](const QString& name, QWidget* value) {
        auto* caption = new PlainLabel(name, page);
        caption->setStyleSheet(QStringLiteral("color: grey;"));
        caption->setFont(Theme::font(12));
        col->addWidget(caption);
        col->addWidget(value);
    };
    // A value that is missing or just spaces leaves out its caption too, and is not recorded.
    // Trimming serves the test; the text is shown as it came.
    auto row = [&](const QString& name, const std::optional<QString>& value) {
        if (!value || value->trimmed().isEmpty())
            return;
        _shownRows.append({name, *value});
        auto* text = new PlainLabel(*value, page);
        text->setWordWrap(true);
        text->setFont(Theme::font(15));
        valueRow(name, text);
    };

    section(QStringLiteral("Informacion de la visita"));
    row(QStringLiteral("Inicia"), _visit->startScheduled);
    row(QStringLiteral("Finaliza"), _visit->endScheduled);
    row(QStringLiteral("Descripción"), _visit->description);
    row(QStringLiteral("Categoria"), _category ? std::optional<QString>(_category->name) : std::nullopt);
    // The way to the actions stands in this box, so a visit without its point of sale offers none.
    if (_pointOfSale) {
        auto* box = new QFrame(page);
        box->setObjectName(QStringLiteral("stateBox"));
        box->setStyleSheet(
            QStringLiteral("#stateBox { border: 2px solid %1; border-radius: 6px; }").arg(company.name()));
        auto* boxCol = new QVBoxLayout(box);
        auto* state =
            new PlainLabel(QStringLiteral("Estado actual: ") + _visit->nodeName.value_or(QString()), box);
        state->setObjectName(QStringLiteral("currentState"));
        state->setWordWrap(true); // a node's name from the server must not widen the page
        state->setFont(Theme::font(15, true));
        boxCol->addWidget(state);
        const bool allowed = canChangeStatus(_visit->startScheduled.value_or(QString()));
        auto* choose = new QPushButton(QStringLiteral("Selecciona una opción  ▾"), box);
        choose->setObjectName(QStringLiteral("stateRow"));
        choose->setFlat(true);
        // A disabled button sends no click, so this is what bars a status change; the grey text
        // just shows it.
        choose->setEnabled(allowed);
        choose->setStyleSheet(allowed ? QStringLiteral("text-align: left; color: black;")
                                      : QStringLiteral("text-align: left; color: grey;"));
        connect(choose, &QPushButton::clicked, this, [self = QPointer<CustomerDetail>(this)] {
            if (self)
                Guarded::start(self->openActions(), QStringLiteral("CustomerDetail.openActions"));
        });
        boxCol->addWidget(choose);
        col->addWidget(box);
    }

    const QString info = _visit->showInfo.value_or(QString());
    if (!info.isEmpty()) {
        section(QStringLiteral("Informacion adicional de la visita"));
        col->addWidget(showInfo(info));
    }

    section(QStringLiteral("Navegar"));
    // The heading stands without a position too. When getCoordinates finds one later, its rebuild
    // adds the button.
    if (_location) {
        auto* waze = new QPushButton(QStringLiteral("➤  Waze"), page);
        waze->setObjectName(QStringLiteral("wazeButton"));
        waze->setStyleSheet(
            QStringLiteral("padding: 8px 16px; border: 1px solid #90CAF9; border-radius: 6px;"));
        // Copied, so the button leads to the place this page was drawn with even if _location
        // changes.
        const double lat = _location->latitude;
        const double lng = _location->longitude;
        connect(waze, &QPushButton::clicked, this, [self = QPointer<CustomerDetail>(this), lat, lng] {
            if (self)
                Guarded::start(self->openMapsWaze(lat, lng), QStringLiteral("CustomerDetail.openMapsWaze"));
        });
        col->addWidget(waze, 0, Qt::AlignLeft);
    }

    if (_pointOfSale) {
        const PointOfSale& p = *_pointOfSale;
        section(QStringLiteral("Ubicación"));
        const QStringList phones = phoneNumbers(p);
        if (!phones.isEmpty()) {
            // Recorded by hand, since valueRow, unlike row, records nothing.
            _shownRows.append({QStringLiteral("Telefonos"), phones.join(QLatin1Char(' '))});
            auto* links = new QWidget(page);
            auto* linkRow = new QHBoxLayout(links);
            linkRow->setContentsMargins(0, 0, 0, 0);
            for (const QString& number : phones) {
                // The shown number may be cut, but the click handler keeps the full one for the
                // call.
                auto* link = new QPushButton(TextClip::displayCut(number), links);
                link->setObjectName(QStringLiteral("phoneLink"));
                link->setFlat(true);
                link->setCursor(Qt::PointingHandCursor);
                link->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline; border: none;"));
                connect(link, &QPushButton::clicked, this, [self = QPointer<CustomerDetail>(this), number] {
                    if (self)
                        Guarded::start(self->_makePhoneCall(number), QStringLiteral("CustomerDetail.call"));
                });
                linkRow->addWidget(link);
            }
            linkRow->addStretch();
            valueRow(QStringLiteral("Telefonos"), links);
        }
        row(QStringLiteral("Dirección"), p.Address);
        row(QStringLiteral("Barrio"), p.Neighborhood);
        row(QStringLiteral("Ciudad"), p.City);
        // Without a tile service address nothing is fetched and no map is drawn.
        if (mapInBounds() && MapTileFetcher::tileUrl(_tileTemplate, MapTileView::zoom, 0, 0).isValid()) {
            auto* map = new MapTileView(page);
            map->setObjectName(QStringLiteral("visitMap"));
            map->setFixedHeight(250);
            map->setUrlTemplate(_tileTemplate);
            map->setCentre(_location->latitude, _location->longitude);
            col->addWidget(map);
        }
        // The flag comes from getCoordinates; a later load that finds coordinates in the record
        // clears it.
        if (_approximate && _location) {
            auto* note = new PlainLabel(
                QStringLiteral("La ubicacion mostrada en el mapa es aproximada pues no contamos con "
                               "las coordenadas exactas (latitud,longitud) del punto."),
                page);
            note->setObjectName(QStringLiteral("approximateNote"));
            note->setWordWrap(true);
            note->setStyleSheet(QStringLiteral("color: %1;").arg(company.name()));
            col->addWidget(note);
        }

        section(QStringLiteral("Detalles del cliente"));
        row(QStringLiteral("Codigo punto de venta"), p.PointOfSalesCode);
        row(QStringLiteral("Nombre punto de venta"), p.PointOfSalesName);
        row(QStringLiteral("Identificación"), p.DocID);
        row(QStringLiteral("Tipo de punto de venta"), p.PointOfSaleTypeName);
        row(QStringLiteral("Codigo cliente"), p.CustomerCode);
        row(QStringLiteral("Nombre cliente"), p.CustomerName);
        row(QStringLiteral("Descripcion cliente"), p.CustomerDescription);
        row(QStringLiteral("Terminos de pago"), p.DefaultPaymentTermName);
        // An id of -1 means no price list, which is said in words, as an empty name would make row
        // drop the line.
        row(QStringLiteral("Lista de precios"),
            p.PriceListHeaderId == -1 ? QStringLiteral("Sin lista de precio") : p.PriceListName);
        row(QStringLiteral("Website"), p.website);
        row(QStringLiteral("Estado"), p.customerStatusName);
    }
    // Takes up spare height, so a short page keeps its rows at the top.
    col->addStretch();
    return page;
}
