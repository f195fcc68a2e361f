/*
 * Adds a nearest-to-me mode to a searchable list of places: a button asks for the device's
 * position, keeps the closest _topN records and marks them on a map. A text filter first fills
 * _shown with name and code hits in front; keepNearest() then cuts and reorders it by distance
 * when the mode is on and a position is known. redraw() turns mode, position and progress into
 * what is visible. Position requests can overlap, so each takes a number from _generation and
 * drops its answer once that number has moved on.
 */
#include "screens/forms/search_point_of_sales.h"

#include "controls/map_tile_view.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "core/notices.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "platform/map_tiles.h"
#include "screens/forms/lookup_icons.h"
#include "store/color_helper.h"
#include "store/database_preferences.h"
#include "sync/socket_communication.h"
#include "ui/app_bar.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <numbers>

using LookupText::has;

namespace {
const QColor kBlue(0x21, 0x96, 0xF3);

QString joined(const QStringList& parts) {
    return parts.join(QLatin1Char(' ')).trimmed();
}

// Decimal degrees; none when the text is empty, "0" or not a number.
std::optional<double> degrees(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || v == 0 || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Great-circle distance by the haversine formula, with the Earth's mean radius of 6371 km. One
// degree of latitude gives about 111.2 km; one degree of longitude gives the same at the equator
// but only about 55.6 km at latitude 60.
double distanceKm(double lat1, double lng1, double lat2, double lng2) {
    constexpr double rad = std::numbers::pi / 180;
    const double dLat = (lat2 - lat1) * rad;
    const double dLng = (lng2 - lng1) * rad;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::sin(dLng / 2) * std::sin(dLng / 2);
    return 6371.0 * 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}
} // namespace

SearchPointOfSales::SearchPointOfSales(List pointsOfSale, std::shared_ptr<PelmoDropdownField> field,
                                       Refresh refresh, QWidget* parent)
    : SearchRecords(std::move(pointsOfSale), std::move(field), parent), _refresh(std::move(refresh)) {
    _modeButton = new QToolButton(appBar());
    _modeButton->setObjectName(QStringLiteral("nearbyMode"));
    _modeButton->setIconSize(QSize(24, 24));
    _modeButton->setAutoRaise(true);
    _modeButton->setCursor(Qt::PointingHandCursor);
    appBar()->addActionWidget(_modeButton);
    connect(_modeButton, &QToolButton::clicked, this,
            [this] { Guarded::start(_toggleSearchMode(), QStringLiteral("nearby mode")); });

    _nearbyHeader = _buildTopDropdownText();
    headerArea()->addWidget(_nearbyHeader);
    _refreshBar = new QProgressBar(this);
    _refreshBar->setObjectName(QStringLiteral("nearbyRefreshing"));
    _refreshBar->setRange(0, 0);
    _refreshBar->setTextVisible(false);
    _refreshBar->setFixedHeight(2);
    _refreshBar->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: transparent; } "
                                              "QProgressBar::chunk { background: %1; }")
                                   .arg(ColorHelper::hexToColor(ColorHelper::strColor()).name()));
    headerArea()->addWidget(_refreshBar);
    _map = new MapTileView(this);
    _map->setFixedHeight(250);
    _map->setZoom(15);
    _map->hide();
    headerArea()->addWidget(_map);
    // The page is passed as a parameter, not captured: parameters live in the coroutine's own
    // frame, while the captures of this temporary lambda are gone once the coroutine has
    // suspended.
    Guarded::start(
        [](QPointer<SearchPointOfSales> self) -> QCoro::Task<> {
            auto* preferences = co_await DatabasePreferences::getInstance();
            if (!self || !preferences)
                co_return;
            self->_tileTemplate = preferences->getString(MapTileFetcher::urlSettingKey).value_or(QString());
            // The mode may have been switched on while the address was being read, so the map's
            // visibility is worked out again.
            self->redraw();
        }(this),
        QStringLiteral("map tile address"));

    // A push closes the page with false, not with an empty result, so the opener can tell it from
    // leaving without a choice. The refresh is started just before the close, which does not wait
    // for it.
    SocketCommunication::pointOfSaleRefreshStream().listen(
        [this](const PointOfSaleNotification&) {
            Refresh refresh = _refresh;
            closeAfterFrame(false, [refresh] {
                if (refresh)
                    Guarded::start(refresh(), QStringLiteral("point-of-sale lookup refresh"));
            });
        },
        this);
    // Comes last because it runs this class's redraw(), which uses the header, progress bar, map,
    // selector and mode button built above.
    start();
}

QWidget* SearchPointOfSales::_buildTopDropdownText() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* before = new PlainLabel(QStringLiteral("Top "), header);
    before->setFont(Theme::font(16, true));
    row->addWidget(before);
    _selector = _buildDropdownButton();
    _selector->setParent(header);
    row->addWidget(_selector);
    auto* after = new PlainLabel(QStringLiteral(" más cercanos a ti:"), header);
    after->setFont(Theme::font(16, true));
    row->addWidget(after);
    row->addStretch(1);
    return header;
}

QComboBox* SearchPointOfSales::_buildDropdownButton() {
    auto* selector = new QComboBox;
    selector->setObjectName(QStringLiteral("topSelector"));
    selector->setFont(Theme::font(16, true));
    for (int n : topChoices)
        selector->addItem(QString::number(n), n);
    selector->setCurrentIndex(int(topChoices.indexOf(_topN)));
    // activated is sent only when the user picks an entry. redraw() sets the index itself, and
    // with currentIndexChanged that could start another refresh.
    connect(selector, &QComboBox::activated, this, [this](int index) {
        Guarded::start(chooseTopN(topChoices.value(index, _topN)), QStringLiteral("nearby top"));
    });
    return selector;
}

QString SearchPointOfSales::headerText() const {
    // isHidden() looks at the header's own state; isVisible() would also be false while a parent
    // is not shown.
    if (!_nearbyHeader->isHidden())
        return QStringLiteral("Top %1 más cercanos a ti:").arg(_topN);
    return countLabel()->text();
}

void SearchPointOfSales::redraw() {
    SearchRecords::redraw();
    // Without a position the header does not claim the nearest points.
    const bool claimsNearest = _nearby && _position.has_value();
    _nearbyHeader->setVisible(claimsNearest);
    countLabel()->setVisible(!claimsNearest);
    _refreshBar->setVisible(_refreshing);
    // Without a tile address nothing is fetched and no map is drawn.
    const bool showMap = claimsNearest && MapTileFetcher::tileUrl(_tileTemplate, 15, 0, 0).isValid();
    if (showMap) {
        QList<MapTileView::Marker> markers;
        for (const PointOfSale* p : std::as_const(_shown)) {
            const auto lat = degrees(p->Latitude);
            const auto lng = degrees(p->Longitude);
            if (lat && lng)
                markers.append({*lat, *lng, p->PointOfSalesName});
        }
        _map->setUrlTemplate(_tileTemplate);
        _map->setCentre(_position->latitude, _position->longitude);
        _map->setMarkers(std::move(markers));
    }
    _map->setVisible(showMap);
    _modeButton->setIcon(_nearby ? LookupIcons::search(Qt::white)
                                 : LookupIcons::locationSearching(Qt::white));
    _selector->setCurrentIndex(int(topChoices.indexOf(_topN)));
}

QStringList SearchPointOfSales::filterTexts(const PointOfSale& r) const {
    return {r.PointOfSalesCode, r.PointOfSalesName, r.CustomerCode, r.CustomerName, r.Address,
            r.Phone1,           r.Phone2,           r.Phone3,       r.DocID};
}

void SearchPointOfSales::filterShown(const QString& text) {
    SearchRecords::filterShown(text);
    if (!text.isEmpty()) {
        // Hits on the name or the code come first.
        const QString lowered = text.toLower();
        // The partition is stable, so each group keeps its order: an address hit A followed by
        // name hits B and C becomes B, C, A. In nearby mode the distance order then replaces this
        // one, except between equal distances.
        std::stable_partition(_shown.begin(), _shown.end(), [&lowered](const PointOfSale* p) {
            return has(p->PointOfSalesName, lowered) || has(p->PointOfSalesCode, lowered);
        });
    }
    keepNearest();
}

// Only ever shrinks _shown: records without usable coordinates and those beyond _topN are dropped.
// After _topN is raised it cannot bring records back on its own, which is why _refreshSearch()
// goes through filterShown() first. Distances of 3, 1 and 2 km with a top of 2 leave the second
// and third records, in that order.
void SearchPointOfSales::keepNearest() {
    if (!_nearby || !_position)
        return;
    const double lat = _position->latitude;
    const double lng = _position->longitude;
    QList<std::pair<double, int>> byDistance;
    for (int i = 0; i < _shown.size(); ++i) {
        const auto pLat = degrees(_shown.at(i)->Latitude);
        const auto pLng = degrees(_shown.at(i)->Longitude);
        if (pLat && pLng)
            byDistance.append({distanceKm(lat, lng, *pLat, *pLng), i});
    }
    std::stable_sort(byDistance.begin(), byDistance.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<const PointOfSale*> nearest;
    for (int i = 0; i < byDistance.size() && i < _topN; ++i)
        nearest.append(_shown.at(byDistance.at(i).second));
    _shown = std::move(nearest);
}

QList<LookupLine> SearchPointOfSales::lines(const PointOfSale& r) const {
    QList<LookupLine> out;
    // A customer named like its point of sale, whatever the case, is left out so that the row does
    // not show one name twice.
    if (!r.CustomerName.isEmpty() && r.CustomerName.compare(r.PointOfSalesName, Qt::CaseInsensitive) != 0)
        out.append({r.CustomerName, 14});
    if (!r.PointOfSalesName.isEmpty())
        out.append({r.PointOfSalesName, 16});
    const QString place = joined({r.Address, r.City});
    if (!place.isEmpty())
        out.append({place, 13});
    out.append({r.PointOfSalesCode, 13, false, kBlue});
    const bool anyPhone =
        !r.Phone1.trimmed().isEmpty() || !r.Phone2.trimmed().isEmpty() || !r.Phone3.trimmed().isEmpty();
    // Added even when there is no phone: the row then keeps a blank line, and only the icon is
    // left out.
    out.append({joined({r.Phone1, r.Phone2, r.Phone3}), 13, false, Qt::black, anyPhone});
    return out;
}

SearchCatalogue::Choice SearchPointOfSales::choice(const PointOfSale& r) const {
    // The value is the third write here, before the address and the phones.
    return {{QStringLiteral("pointOfSalesCode"), r.PointOfSalesCode},
            {QStringLiteral("pointOfSalesName"), r.PointOfSalesName},
            {QStringLiteral("value"), QString::number(r.serverId)},
            {QStringLiteral("address"), r.Address},
            {QStringLiteral("city"), r.City},
            {QStringLiteral("phone1"), r.Phone1},
            {QStringLiteral("phone2"), r.Phone2},
            {QStringLiteral("phone3"), r.Phone3}};
}

// A failed request and an answer without a position end alike for the caller: no value, after a
// notice to the user and a log line. The error text has to be read inside the catch block, while
// the exception is still current.
QCoro::Task<std::optional<GeoPosition>> SearchPointOfSales::locate() {
    std::optional<GeoPosition> found;
    QString error;
    try {
        found = co_await LocationProvider::instance().getCurrentPosition(std::chrono::seconds(15));
    } catch (...) {
        error = currentErrorText();
    }
    if (!found) {
        Notices::show(Notice{notSupportedNotice, NoticeKind::Error, NoticePlace::Bottom});
        DebugLog::print(error.isEmpty() ? LocationProvider::notSupportedText : error);
    }
    co_return found;
}

QCoro::Task<> SearchPointOfSales::_toggleSearchMode() {
    if (isBusy() || isClosing())
        co_return;
    // Whatever position is still being asked for is no longer wanted.
    const int generation = ++_generation;
    if (_nearby) {
        _nearby = false;
        // A refresh overtaken by this tap returns early without clearing the flag, so it is
        // cleared here or the progress bar would stay.
        _refreshing = false;
        // The box keeps its text; it filters again only at its next change.
        _shown = everyRecord();
        redraw();
        co_return;
    }
    QPointer<SearchPointOfSales> self(this);
    const std::optional<GeoPosition> found = co_await locate();
    if (!self || isClosing() || generation != _generation)
        co_return;
    _position = found;
    // The mode goes on even when no position was found. keepNearest() then leaves the list as it
    // is, and the normal count line stays.
    _nearby = true;
    keepNearest();
    redraw();
}

QCoro::Task<> SearchPointOfSales::chooseTopN(int n) {
    // Refusing other numbers keeps _topN among topChoices, so the lookup of its index in redraw()
    // finds an entry.
    if (!topChoices.contains(n) || isClosing())
        co_return;
    _topN = n;
    redraw();
    co_await _refreshSearch();
}

QCoro::Task<> SearchPointOfSales::_refreshSearch() {
    QPointer<SearchPointOfSales> self(this);
    const int generation = ++_generation;
    _refreshing = true;
    redraw();
    if (_nearby) {
        const std::optional<GeoPosition> found = co_await locate();
        // A later refresh or a change of mode owns the list now.
        if (!self || generation != _generation)
            co_return;
        // A failed request replaces an older position with none, so the redraw below stops
        // presenting the rows as the nearest ones.
        _position = found;
        // With a position: the text filter as it stands, then the nearest of it. Without one the
        // list stays as it was.
        if (found)
            filterShown(searchBox()->text());
    } else {
        _onSearchChanged();
    }
    // In nearby mode only the latest refresh gets here, so an older one cannot hide the progress
    // bar while a newer one is still waiting.
    _refreshing = false;
    redraw();
}
