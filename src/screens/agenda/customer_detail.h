#pragma once
#include "records/point_of_sale.h"
#include "records/small_records.h"
#include "records/visit.h"
#include "records/visit_category.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class AppBar;
class QAbstractButton;
class QFrame;
class QLabel;
class QVBoxLayout;

// The page of one visit: its times, state and the way to its actions, its extra information,
// the point of sale's phones, address and customer details, and the navigation link.
class CustomerDetail : public QWidget {
    Q_OBJECT
public:
    using RefreshAgenda = std::function<void()>;

    struct Location {
        double latitude = 0;
        double longitude = 0;
        QDateTime setAt;
    };

    CustomerDetail(qint64 posId, std::optional<qint64> visitId, RefreshAgenda refresh,
                   QWidget* parent = nullptr);

    // The opener the agenda reaches through VisitPageOpener.
    static QCoro::Task<> open(QWidget* host, qint64 posId, qint64 serverId, RefreshAgenda refresh);
    static void registerOpener();

    QCoro::Task<> loadVisitAndPointOfSale();
    void navigateToAgenda();
    QCoro::Task<> openMapsWaze(double latitude, double longitude);
    QCoro::Task<> _makePhoneCall(QString number);
    // The extra information: a rich-text subset when the text holds "<" and ">", else plain text.
    static QWidget* showInfo(const QString& text);
    QCoro::Task<> getCoordinates(QString address);
    QCoro::Task<> downloadPointsOfSale();

    // The rule that locks the state of visits of other days.
    static bool canChangeStatus(const QString& startScheduled);
    static QString wazeLink(double latitude, double longitude);
    // The rich-text subset: known formatting elements without attributes; scripts, styles,
    // pictures and everything else dropped.
    static QString safeRichText(const QString& html);
    static QStringList phoneNumbers(const PointOfSale& point);

    // What the page holds and shows.
    const std::optional<Visit>& visit() const { return _visit; }
    const std::optional<PointOfSale>& pointOfSale() const { return _pointOfSale; }
    const std::optional<VisitCategory>& category() const { return _category; }
    const std::optional<Location>& location() const { return _location; }
    bool isApproximate() const { return _approximate; }
    bool isLoading() const { return _loading; }
    std::optional<qint64> visitId() const { return _visitId; }
    // "noVisit", "loading" or "visit".
    QString shownPage() const;
    QString title() const;
    // Whether the map would be drawn (a location within the bounds).
    bool mapInBounds() const;
    // The rows shown, label -> value, in order.
    const QList<QPair<QString, QString>>& infoRows() const { return _shownRows; }
    const QStringList& sectionHeadings() const { return _shownSections; }
    QAbstractButton* stateRow() const;
    QAbstractButton* wazeButton() const;
    QList<QAbstractButton*> phoneLinks() const;
    QAbstractButton* backToStartButton() const;
    QWidget* missingPointOfSaleNotice() const;
    QAbstractButton* downloadButton() const;
    const QStringList& shownMessages() const { return _messages; }
    // The action list opened from this page (while it is open).
    QWidget* openActionList() const { return _actionList; }

signals:
    void loaded();

private:
    void rebuild();
    QWidget* buildVisitPage();
    void showMissingPointOfSaleNotice();
    void handleAgendaEvent(const VisitNotification& event);
    QCoro::Task<> openActions();
    // The page's visit: cut for showing (every text at most TextClip::shownHead characters: the
    // page shows no more, and a server's text may run to megabytes) or whole for the action list,
    // which writes it back. The point of sale is read cut the same way.
    QCoro::Task<std::optional<Visit>> readVisit(bool whole);
    void showMessage(const QString& text);

    const qint64 _posId;
    std::optional<qint64> _visitId;
    RefreshAgenda _refresh;
    std::optional<Visit> _visit;
    std::optional<PointOfSale> _pointOfSale;
    std::optional<VisitCategory> _category;
    bool _loading = false;
    std::optional<Location> _location;
    QString _tileTemplate; // the tile-service setting, read at each load
    bool _approximate = false;
    std::optional<VisitNotification> _lastEvent;
    bool _closing = false;
    bool _opening = false;
    int _loadGeneration = 0;
    QStringList _messages;
    QList<QPair<QString, QString>> _shownRows;
    QStringList _shownSections;

    QVBoxLayout* _contentLayout = nullptr;
    QWidget* _content = nullptr;
    AppBar* _bar = nullptr;
    QWidget* _body = nullptr;
    QPointer<QFrame> _missingNotice;
    QPointer<QWidget> _actionList;
};
