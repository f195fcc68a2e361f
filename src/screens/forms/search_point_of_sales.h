#pragma once
#include "platform/location_provider.h"
#include "records/point_of_sale.h"
#include "screens/forms/search_records.h"

#include <optional>

class QComboBox;
class QLabel;
class MapTileView;
class QProgressBar;
class QToolButton;

// Lookup of a dropdown of type "2": nine searched texts with name or code hits first, a nearby
// mode with a top-N selector, and closing on point-of-sale pushes (after starting the field's
// refresh, not awaited).
class SearchPointOfSales : public SearchRecords<PointOfSale> {
public:
    using Refresh = std::function<QCoro::Task<>()>;
    static inline const QList<int> topChoices{10, 20, 50, 100, 500};
    static inline const QString notSupportedNotice =
        QStringLiteral("Geolocalizacion no soportada en Windows.");

    SearchPointOfSales(List pointsOfSale, std::shared_ptr<PelmoDropdownField> field, Refresh refresh,
                       QWidget* parent = nullptr);

    QList<PointOfSale> filteredPointsOfSale() const { return shownRecords(); }
    bool isNearby() const { return _nearby; }
    bool isRefreshing() const { return _refreshing; }
    int topN() const { return _topN; }
    std::optional<GeoPosition> position() const { return _position; }
    QToolButton* modeButton() const { return _modeButton; }
    QComboBox* topSelector() const { return _selector; }
    QWidget* nearbyHeader() const { return _nearbyHeader; }
    QProgressBar* refreshBar() const { return _refreshBar; }
    // Shown in the nearby mode once a position is known and a tile address is set.
    MapTileView* map() const { return _map; }
    // The header as shown: the count line, or "Top <N> más cercanos a ti:".
    QString headerText() const;

    // The bar's action button: enters (after the location routine) or leaves the nearby mode.
    QCoro::Task<> _toggleSearchMode();
    // A choice of N in the selector.
    QCoro::Task<> chooseTopN(int n);

protected:
    QStringList filterTexts(const PointOfSale& r) const override;
    QList<LookupLine> lines(const PointOfSale& r) const override;
    Choice choice(const PointOfSale& r) const override;
    void filterShown(const QString& text) override;
    void redraw() override;

private:
    QCoro::Task<> _refreshSearch();
    // The location routine: asks the position source; without a position it shows the notice.
    QCoro::Task<std::optional<GeoPosition>> locate();
    // With a known position in the nearby mode: the N nearest points of the shown list, nearest first.
    void keepNearest();
    QWidget* _buildTopDropdownText();
    QComboBox* _buildDropdownButton();

    Refresh _refresh;
    bool _nearby = false;
    bool _refreshing = false;
    int _topN = 20;
    // Position requests overtaken by a newer one or by a change of mode are dropped.
    int _generation = 0;
    std::optional<GeoPosition> _position;
    QToolButton* _modeButton = nullptr;
    QWidget* _nearbyHeader = nullptr;
    QComboBox* _selector = nullptr;
    QProgressBar* _refreshBar = nullptr;
    MapTileView* _map = nullptr;
    QString _tileTemplate;
};
