#pragma once
#include "records/point_of_sale.h"
#include "records/visit.h"
#include "screens/agenda/agenda_calendar.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QWidget>
#include <optional>

class AppBar;
class QLabel;
class QListView;
class QMenu;
class QToolButton;
class VisitListModel;

// The field user's visits of one day: read from the store, refreshed from the server when the day
// is empty or on request, without the finished ones, ordered by their start. A calendar picks the
// day, a search narrows it, "+" starts a new activity and a tap opens the visit's page.
class Agenda : public QWidget {
    Q_OBJECT
public:
    explicit Agenda(QWidget* parent = nullptr);
    ~Agenda() override;

    // Registers a load of the day to run after the next frame; returns at once. A load that a
    // newer one overtook never sets the list.
    void getVisits(bool refresh, const QString& searchText = {});
    // A load with refresh: the callback handed to the new-activity screen and the visit page.
    void refreshAgenda();
    QCoro::Task<> openVisit(Visit visit);
    QCoro::Task<> openSearchScreen();
    QCoro::Task<> addVisit();
    // The menu's items by value: "calendar", "refresh", "sync".
    QCoro::Task<> onMenu(QString value);
    // A day picked in the calendar.
    void pickDay(QDate day);

    static bool isOfflinePending(const Visit& visit);
    static bool visitMatchesSearch(const Visit& visit, const std::optional<PointOfSale>& pos,
                                   const QString& text);
    // Whether `a` goes before `b`: by start read as "MM/dd/yyyy h:mm a"; unreadable starts last.
    static bool compareVisitByStartScheduled(const Visit& a, const Visit& b);
    // The filter of a loaded day: offline-pending visits stay, visits being sent go, the rest stay
    // while their node offers a link.
    static QCoro::Task<QList<Visit>> filterVisits(QList<Visit> visits);
    // Filter and order of one load, with the optional search (the benchmark runs it alone).
    static QCoro::Task<QList<Visit>> prepareDay(QList<Visit> visits, QString searchText);

    // What the screen shows.
    const std::optional<QList<Visit>>& visitList() const { return _visits; }
    bool isBusy() const { return _busy; }
    QString totalText() const;
    QString filterLabel() const;
    QString filterText() const { return _filterText; }
    QDateTime selectedDay() const { return _selectedDay; }
    QString selectedDayText() const { return _selectedDayText; }
    bool calendarShown() const { return _calendarShown; }
    // The calendar on screen, nullptr when it is hidden.
    AgendaCalendar* calendar() const;
    AgendaCalendar::Format calendarFormat() const { return _calendarFormat; }
    AppBar* appBar() const { return _bar; }
    QToolButton* searchButton() const { return _searchButton; }
    QToolButton* addButton() const { return _addButton; }
    // The menu's items as shown: texts in order.
    QStringList menuTexts() const;
    QListView* listView() const { return _list; }
    // "Cargando..." while no list is loaded.
    bool showsLoadingText() const;
    // One row's texts (time first, one line each) and the time's colour.
    QStringList rowTexts(int row) const;
    QColor rowTimeColor(int row) const;
    int rowCount() const;
    // Loads that ended (set the list or failed); tests wait on it.
    int loadsFinished() const { return _loadsFinished; }

    // Tests shorten nothing here; the message bar and overlays are the window's.

signals:
    void loadFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> runLoad(int tag, bool refresh, QString searchText);
    QCoro::Task<> readPointsOfSale(int tag, QList<Visit> visits);
    void rebuild();
    void setBusy(bool busy);
    void updateHeader();
    void startTask(QCoro::Task<> task, const QString& what);

    bool _started = false;
    bool _calendarShown = true;
    QDateTime _selectedDay;
    QString _selectedDayText;
    std::optional<QList<Visit>> _visits;
    AgendaCalendar::Format _calendarFormat = AgendaCalendar::Format::week;
    QDate _focusedDay;
    bool _busy = false;
    QString _filterText;
    int _loadTag = 0;
    int _loadsFinished = 0;

    AppBar* _bar = nullptr;
    QWidget* _busyCircle = nullptr;
    QToolButton* _searchButton = nullptr;
    QToolButton* _addButton = nullptr;
    QToolButton* _menuButton = nullptr;
    QMenu* _menu = nullptr;
    QWidget* _calendarHolder = nullptr;
    AgendaCalendar* _calendar = nullptr;
    QLabel* _total = nullptr;
    QLabel* _filterLabel = nullptr;
    QLabel* _loadingText = nullptr;
    QListView* _list = nullptr;
    VisitListModel* _model = nullptr;
};
