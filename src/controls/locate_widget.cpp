/*
 * Shows a location field's position and takes a new one on request. The position lives in the
 * field's text properties: capture and clearPosition write them, and refreshBody derives the
 * labels, icons and map from what it reads back. The tile address template comes separately, from
 * a read started in the constructor, and the map stays hidden until it is there. Both coroutines
 * are static and hold the widget by QPointer, testing it after each wait, because the control may
 * be destroyed meanwhile.
 */
#include "controls/locate_widget.h"

#include "controls/code_header.h"
#include "controls/code_icons.h"
#include "controls/map_tile_view.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "core/number_text.h"
#include "forms/base_field.h"
#include "platform/location_provider.h"
#include "platform/map_tiles.h"
#include "store/database_preferences.h"
#include "ui/overlay_notices.h"
#include "ui/plain_label.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

namespace {
const QString kLatitude = QStringLiteral("latitude");
const QString kLongitude = QStringLiteral("longitude");
const QString kAccuracy = QStringLiteral("accuracy");
const QString kAddress = QStringLiteral("address");
const QString kFetching = QStringLiteral("isFetchingLocation");

// gpsOff leaves the switch for the shared return, so the function yields an icon for every path.
QIcon gradeIcon(LocateWidget::GradeIcon icon, const QColor& color) {
    switch (icon) {
    case LocateWidget::GradeIcon::gpsFixed:
        return CodeIcons::gpsFixed(color);
    case LocateWidget::GradeIcon::gpsNotFixed:
        return CodeIcons::gpsNotFixed(color);
    case LocateWidget::GradeIcon::gpsOff:
        break;
    }
    return CodeIcons::gpsOff(color);
}
} // namespace

// The three special words are matched first, with exact case, because the character filter below
// would reject their letters. " 12.5 " reads as 12.5, "1e2" as 100, and "12 m" gives none.
std::optional<double> LocateWidget::readReal(const QString& text) {
    const QString t = text.trimmed();
    if (t == QLatin1String("NaN"))
        return std::numeric_limits<double>::quiet_NaN();
    if (t == QLatin1String("Infinity") || t == QLatin1String("+Infinity"))
        return std::numeric_limits<double>::infinity();
    if (t == QLatin1String("-Infinity"))
        return -std::numeric_limits<double>::infinity();
    // Only plain decimal and exponent forms; Qt's own "nan"/"inf" spellings are not numbers here.
    for (const QChar c : t)
        if (!(c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('+') ||
              c == QLatin1Char('e') || c == QLatin1Char('E')))
            return std::nullopt;
    // The filter lets through texts that are still no number, such as "", "-" or "1.2.3"; the
    // conversion's own verdict rejects those.
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

LocateWidget::Grade LocateWidget::accuracyGrade(const QString& accuracy) {
    // "4.9" and "5" give Excelente, "7.5" and "10" Buena, "10.1" Baja. An unreadable text counts
    // as 0 and so gives Excelente.
    const double v = readReal(accuracy).value_or(0.0);
    if (v <= 5)
        return {QColor(0x4C, 0xAF, 0x50), QStringLiteral("Excelente"), GradeIcon::gpsFixed};
    if (v <= 10)
        return {QColor(0xFF, 0x98, 0x00), QStringLiteral("Buena"), GradeIcon::gpsNotFixed};
    // Above 10, and not-a-number, which no comparison holds for.
    return {QColor(0xF4, 0x43, 0x36), QStringLiteral("Baja"), GradeIcon::gpsOff};
}

QString LocateWidget::formatAccuracy(const QString& accuracy) {
    const auto v = readReal(accuracy);
    if (!v)
        return accuracy;
    // The special values are spelled out by hand because QString::number would write "nan" and
    // "inf", which readReal does not accept. An ordinary 4.26 becomes "±4.3m".
    QString number;
    if (std::isnan(*v))
        number = QStringLiteral("NaN");
    else if (std::isinf(*v))
        number = *v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    else
        number = QString::number(*v, 'f', 1);
    return QStringLiteral("±") + number + QStringLiteral("m");
}

LocateWidget::LocateWidget(std::shared_ptr<BaseField> field, bool inTable, QWidget* parent)
    : FieldControl(std::move(field), inTable, FormulaFlags::locate, parent) {
    // Started before the read below, which can end without waiting and refreshes the control
    // itself.
    start();
    Guarded::start(readTileTemplate(QPointer<LocateWidget>(this)), QStringLiteral("map tile setting"));
}

QCoro::Task<> LocateWidget::readTileTemplate(QPointer<LocateWidget> self) {
    auto* preferences = co_await DatabasePreferences::getInstance();
    // The widget is tested before it is touched: it may have been destroyed during the wait, and
    // then the setting has no one to go to.
    if (!self || !preferences)
        co_return;
    // A missing setting becomes a blank template, which refreshBody treats as no tile service.
    self->_tileTemplate = preferences->getString(MapTileFetcher::urlSettingKey).value_or(QString());
    self->refresh();
}

void LocateWidget::buildBody(QVBoxLayout* body) {
    auto* parent = body->parentWidget();
    body->addSpacing(8);
    _header = new CodeHeader(parent);
    connect(_header, &CodeHeader::clearClicked, this, &LocateWidget::clearPosition);
    // The coroutine gets a guarded pointer, not the captured this, since it can outlive the
    // control by as long as a position request takes.
    connect(_header, &CodeHeader::actionClicked, this, [this] {
        Guarded::start(capture(QPointer<LocateWidget>(this)), QStringLiteral("location capture"));
    });
    body->addWidget(_header);

    // This block and the divider after it share one place in the body: refreshBody shows the block
    // during a capture and the divider otherwise.
    _fetching = new QWidget(parent);
    _fetching->setObjectName(QStringLiteral("fetchingBlock"));
    auto* fetching = new QVBoxLayout(_fetching);
    fetching->setContentsMargins(0, 8, 0, 8);
    fetching->setSpacing(0);
    _bar = makeRunningBar(_fetching, 2);
    fetching->addWidget(_bar);
    fetching->addSpacing(8);
    auto* fetchingRow = new QHBoxLayout;
    _fetchingIcon = new PlainLabel(_fetching);
    fetchingRow->addWidget(_fetchingIcon);
    _fetchingLabel = new PlainLabel(_fetching);
    fetchingRow->addWidget(_fetchingLabel, 1);
    fetching->addLayout(fetchingRow);
    body->addWidget(_fetching);
    _divider = makeCodeDivider(parent);
    body->addWidget(_divider);
    body->addWidget(makePanel(parent));

    _accuracyWrap = new QWidget(parent);
    auto* wrap = new QVBoxLayout(_accuracyWrap);
    wrap->setContentsMargins(0, 0, 0, 8);
    _accuracyBox = new QFrame(_accuracyWrap);
    _accuracyBox->setObjectName(QStringLiteral("accuracyBox"));
    auto* boxRow = new QHBoxLayout(_accuracyBox);
    boxRow->setContentsMargins(8, 8, 8, 8);
    boxRow->setSpacing(8);
    _accuracyIcon = new PlainLabel(_accuracyBox);
    boxRow->addWidget(_accuracyIcon);
    _accuracyText = new PlainLabel(_accuracyBox);
    _accuracyText->setObjectName(QStringLiteral("accuracyText"));
    boxRow->addWidget(_accuracyText, 1);
    wrap->addWidget(_accuracyBox);
    body->addWidget(_accuracyWrap);

    _map = new MapTileView(parent);
    body->addWidget(_map);
    _address = new PlainLabel(parent);
    _address->setObjectName(QStringLiteral("address"));
    _address->setWordWrap(true);
    body->addWidget(_address);
    _coordinates = new PlainLabel(parent);
    _coordinates->setObjectName(QStringLiteral("coordinates"));
    _coordinates->setWordWrap(true);
    body->addWidget(_coordinates);
}

void LocateWidget::refreshBody() {
    const QColor color = textColor();
    const QString latitude = live(kLatitude);
    const QString longitude = live(kLongitude);
    const QString accuracy = live(kAccuracy);
    const QString address = live(kAddress);
    const bool fetching = live(kFetching) == QLatin1String("1");

    // A non-empty latitude stands for having a position, here and in the tests for the accuracy
    // box, the map and the coordinates.
    _header->update(live(QStringLiteral("label")), color, inTable(), !latitude.isEmpty(),
                    fetching ? CodeIcons::hourglass(color) : CodeIcons::locationPin(color));
    // Disabled during a capture, so the button cannot start a second one that would write over the
    // first.
    _header->actionButton()->setEnabled(!fetching);

    _fetching->setVisible(fetching);
    _divider->setVisible(!fetching);
    colourRunningBar(_bar, color);
    _fetchingIcon->setPixmap(CodeIcons::gpsFixed(color).pixmap(16, 16));
    styleText(_fetchingLabel, fetchingText, color, 14);
    // The italic is put on whatever font styleText left, so it has to follow that call; the medium
    // weight below follows the same order.
    QFont italic = _fetchingLabel->font();
    italic.setItalic(true);
    _fetchingLabel->setFont(italic);

    // During a capture the old grade is hidden, as it would describe the position about to be
    // replaced.
    const bool showAccuracy = !latitude.isEmpty() && !accuracy.isEmpty() && !fetching;
    _accuracyWrap->setVisible(showAccuracy);
    if (showAccuracy) {
        const Grade grade = accuracyGrade(accuracy);
        QColor tint = grade.color;
        tint.setAlphaF(0.1f);
        // The names are written with their alpha; the plain form would drop it and fill the box
        // with the full grade colour instead of a faint tint.
        _accuracyBox->setStyleSheet(
            QStringLiteral("#accuracyBox { background: %1; border: 1px solid %2; border-radius: 4px; }")
                .arg(tint.name(QColor::HexArgb), grade.color.name(QColor::HexArgb)));
        _accuracyIcon->setPixmap(gradeIcon(grade.icon, grade.color).pixmap(16, 16));
        styleText(_accuracyText,
                  QStringLiteral("Precisión: ") + formatAccuracy(accuracy) + QStringLiteral(" (") +
                      grade.word + QStringLiteral(")"),
                  grade.color, 13);
        QFont medium = _accuracyText->font();
        medium.setWeight(QFont::Medium);
        _accuracyText->setFont(medium);
    }

    // The map needs a readable centre and a tile service; without an address nothing is fetched.
    const auto lat = readReal(latitude);
    const auto lng = readReal(longitude);
    // readReal also accepts "NaN" and "Infinity", which cannot be placed on a map, so being
    // readable is not enough.
    const bool centred = lat && lng && std::isfinite(*lat) && std::isfinite(*lng);
    // Tile 0,0 only probes whether the template makes a valid address; nothing is fetched by this
    // test.
    const bool showMap = !inTable() && !latitude.isEmpty() && centred && !_tileTemplate.trimmed().isEmpty() &&
                         MapTileFetcher::tileUrl(_tileTemplate, MapTileView::zoom, 0, 0).isValid();
    // Template and centre are set before the map is made visible. A hidden map asks for no tiles,
    // and its show event then asks for the ones around the new centre.
    if (showMap) {
        _map->setUrlTemplate(_tileTemplate);
        _map->setCentre(*lat, *lng);
    }
    _map->setVisible(showMap);

    _address->setVisible(!address.isEmpty());
    styleText(_address, QStringLiteral("Direccion: ") + address, color);
    // The coordinates line accompanies the address: a position without an address shows neither,
    // just its accuracy and map.
    _coordinates->setVisible(!address.isEmpty() && !latitude.isEmpty());
    styleText(_coordinates,
              QStringLiteral("Coordenadas: (") + latitude + QStringLiteral(", ") + longitude +
                  QStringLiteral(")"),
              color);
}

void LocateWidget::clearPosition() {
    // Wider than what capture writes: altitude, heading, speed and address are emptied too, so no
    // part of an earlier position stays beside an empty latitude.
    for (const char* key : {"latitude", "longitude", "accuracy", "altitude", "heading", "speed", "address"})
        write(QString::fromLatin1(key), QString());
}

QCoro::Task<> LocateWidget::capture(QPointer<LocateWidget> self) {
    LocationProvider& provider = LocationProvider::instance();
    const bool available = co_await provider.isLocationServiceEnabled();
    if (!self)
        co_return;
    // This path leaves the stored coordinates as they are and only makes sure the fetching flag is
    // off.
    if (!available) {
        OverlayNotice notice;
        notice.text = notSupportedNotice;
        notice.background = QColor::fromRgba(OverlayNotices::errorRed);
        notice.textColor = Qt::white;
        notice.icon = QStringLiteral("error");
        OverlayNotices::showGlobal(notice);
        DebugLog::print(LocationProvider::notSupportedText);
        self->write(kFetching, QStringLiteral("0"));
        co_return;
    }
    // Set before the wait, since this flag is what shows the progress block and disables the
    // button.
    self->write(kFetching, QStringLiteral("1"));
    std::optional<GeoPosition> fix;
    try {
        // A failure or the 30-second limit ends in the catch below, is logged and leaves fix
        // empty, so the previous position is kept.
        fix = co_await provider.getCurrentPosition(std::chrono::seconds(30));
    } catch (...) {
        DebugLog::print(QStringLiteral("Error getting location: ") + currentErrorText());
    }
    if (!self)
        co_return;
    // The three values are written together or not at all; NumberText turns the doubles into the
    // text that readReal parses later.
    if (fix) {
        self->write(kLatitude, NumberText::shortestDouble(fix->latitude));
        self->write(kLongitude, NumberText::shortestDouble(fix->longitude));
        self->write(kAccuracy, NumberText::shortestDouble(fix->accuracy));
    }
    // Outside the test, so the button works again after a failure too. Coming last, it brings back
    // the accuracy box, hidden while fetching, with the new values already in place.
    self->write(kFetching, QStringLiteral("0"));
}
