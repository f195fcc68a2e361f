#pragma once
#include "records/small_records.h"
#include "records/state_machine.h"
#include "records/visit.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class AppBar;
class QAbstractButton;
class QLabel;
class QVBoxLayout;

// The actions a visit can take from the node it stands on, grouped by their group names; a tap
// checks the action's prerequisites and runs it.
class SearchActions : public QWidget {
    Q_OBJECT
public:
    // The visit page's reload (awaited) and the agenda's reload (returns at once).
    using DetailReload = std::function<QCoro::Task<>()>;
    using RefreshAgenda = std::function<void()>;
    using Groups = QList<QPair<QString, QList<StateMachineLink>>>;

    SearchActions(std::optional<Visit> visit, DetailReload detailReload, RefreshAgenda refreshAgenda,
                  QWidget* parent = nullptr);

    QCoro::Task<> loadActions();
    // In the order of each group's first link; an absent group name counts as "".
    static Groups groupActionsByGroupName(const QList<StateMachineLink>& links);

    // A tap on an action row. A tap while another action is starting does nothing.
    QCoro::Task<> verifyActionLocationPrerequisite(StateMachineLink link);
    QCoro::Task<> executeAction(StateMachineLink link);
    QCoro::Task<> openForm(StateMachineLink link);
    QCoro::Task<> askAndUpdateLocation(StateMachineLink link);
    void updateLocationOfPointOfSale();
    void updateVisitLocation();
    // Moves the visit to the action's node and records the change (also the form screen's callback).
    QCoro::Task<> sendVisitStatusChange(StateMachineLink link);
    void navigateToAgenda();

    // What the page holds and shows, for whoever looks at it.
    const std::optional<Visit>& visit() const { return _visit; }
    const std::optional<QList<StateMachineLink>>& links() const { return _links; }
    bool isLoading() const { return _loading; }
    bool isRunningAction() const { return _running; }
    QString title() const;
    QStringList groupHeadings() const;
    QList<QAbstractButton*> actionRows() const;
    QAbstractButton* actionRow(const QString& name) const;
    QAbstractButton* backToStartButton() const;
    // Every message this page put in the message bar, oldest first.
    const QStringList& shownMessages() const { return _messages; }

signals:
    void loaded();
    void actionDone();

private:
    void rebuild();
    void showMessage(const QString& text);
    void handleAgendaEvent(const VisitNotification& event);
    QCoro::Task<> runLink(StateMachineLink link);
    static QCoro::Task<std::optional<bool>> askLocationDialog(QWidget* parent);
    // The page's copy of the visit takes the id the visit has now (a visit made on the device may
    // have reached the server meanwhile), and the page holds the visit that it shows.
    void followVisit(std::optional<qint64> movedTo = std::nullopt);

    std::optional<Visit> _visit;
    std::shared_ptr<void> _visitHold; // the visit's row stays while the page is open
    DetailReload _detailReload;
    RefreshAgenda _refreshAgenda;
    std::optional<QList<StateMachineLink>> _links;
    bool _loading = true;
    bool _running = false;
    bool _closing = false;
    int _loadGeneration = 0;
    std::optional<VisitNotification> _lastEvent;
    QStringList _messages;

    AppBar* _bar = nullptr;
    QWidget* _content = nullptr;
    QVBoxLayout* _contentLayout = nullptr;
    QWidget* _body = nullptr;
};
