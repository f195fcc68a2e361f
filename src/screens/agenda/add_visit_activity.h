#pragma once
#include "ui/page_stack.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QSet>
#include <QWidget>
#include <functional>

class AppBar;
class QTabBar;
class QToolButton;
class QVBoxLayout;

// The new activity screen: an individual visit (first tab) or a visit the server gives to a member
// of a group (second tab). The agenda stores a placeholder visit row before it opens; the back
// action deletes that row.
class AddVisitActivity : public QWidget, public BackGuard {
    Q_OBJECT
public:
    using RefreshAgenda = std::function<void()>;
    using SaveOperation = std::function<QCoro::Task<bool>()>;
    using Register = std::function<void(SaveOperation)>;
    // storePlaceholder's answer when the server does not answer: nothing was stored.
    static constexpr qint64 noConnection = -2;

    AddVisitActivity(qint64 localId, RefreshAgenda refresh, QWidget* parent = nullptr);
    ~AddVisitActivity() override;

    // The upload button: runs the selected tab's save and closes the screen on success. While a
    // save runs, another does nothing (false).
    QCoro::Task<bool> addVisit();
    QCoro::Task<bool> willPop() override;

    // The agenda's add button: tests the connection, then stores the placeholder for the day.
    // Its localId (-1 when storing failed), or noConnection after the red notice.
    static QCoro::Task<qint64> storePlaceholder(QDateTime day);
    // Deletes the placeholder rows that no open screen is filling (left by a stopped program).
    static QCoro::Task<> removeLeftPlaceholders();
    // Whether a row is a placeholder still being filled by an open screen.
    static bool isOpenPlaceholder(qint64 localId);

    qint64 localId() const { return _localId; }
    QTabBar* tabBar() const { return _tabs; }
    QToolButton* uploadButton() const { return _upload; }
    AppBar* appBar() const { return _bar; }
    void selectTab(int index);
    int currentTab() const;
    QWidget* currentTabWidget() const { return _current; }
    bool hasGroupSave() const { return bool(_groupSave); }

private:
    void showTab(int index);

    qint64 _localId;
    RefreshAgenda _refresh;
    SaveOperation _individualSave;
    SaveOperation _groupSave;
    AppBar* _bar = nullptr;
    QTabBar* _tabs = nullptr;
    QToolButton* _upload = nullptr;
    QVBoxLayout* _body = nullptr;
    QWidget* _current = nullptr;
    bool _saving = false;
};
