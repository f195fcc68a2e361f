#pragma once
#include "platform/device_permissions.h"
#include "ui/app_lifecycle.h"
#include "ui/decorations.h"

#include <QCoro/QCoroTask>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <optional>

class QGridLayout;
class QLabel;
class QStackedLayout;
class QToolButton;
class SvgMenuItem;
class SvgPicture;

// The main menu of the signed-in user: In and Out, Agenda, Forms and Reports, the settings
// button and, while records wait to be sent, a badge with their count. The menu stays behind the
// location permission prompt until the permission is granted.
class Home : public FilledBackground {
    Q_OBJECT
public:
    // The single delays of the badge tap and of the return to the window (tests shorten them).
    static inline int badgeRecountDelayMs = 10000;
    static inline int resumeRebuildDelayMs = 5000;

    explicit Home(bool openAgenda, QWidget* parent = nullptr);
    ~Home() override;

    bool openAgenda() const { return _openAgenda; }
    bool attendanceAvailable() const { return _attendanceAvailable; }
    int pendingItemsCount() const { return _pendingItemsCount; }
    PermissionStatus permissionStatus() const { return _permissionStatus; }
    bool hasCompanyLogo() const { return _companyLogo.has_value(); }
    // The logo as the bar shows it now.
    QPixmap shownLogo() const;

    // True when no person is stored yet.
    static QCoro::Task<bool> isSyncNeeded();
    // The report address of the Reports tile for a person.
    static QString reportUrl(const QString& customReport, qint64 personId);

    // Menu actions.
    QCoro::Task<> handleInAndOut();
    QCoro::Task<> handleAgenda();
    QCoro::Task<> handleForms();
    QCoro::Task<> handleReports();
    void handleConfig();

    // Pending items (count, badge, triggers).
    QCoro::Task<> checkPendingItems();
    void didChangeAppLifecycleState(AppLifecycleState state);
    QCoro::Task<> setIconVisibility();
    // Re-reads the availability after the in/out screen and shows it on the tiles.
    QCoro::Task<> refreshAvailability();
    void tapBadge();
    void doubleTapBadge();

    // What the screen shows, for whoever looks at it.
    QList<SvgMenuItem*> tiles() const;
    SvgMenuItem* tile(const QString& title) const;
    QWidget* badge() const;
    QString badgeText() const;
    QToolButton* settingsButton() const { return _settings; }
    bool isMenuShown() const;
    QWidget* permissionButton() const { return _permissionButton; }
    // The configuration screen this screen opened because no person was stored.
    QWidget* configurationOpenedForSync() const { return _syncConfiguration; }
    int rebuilds() const { return _rebuilds; }

signals:
    void rebuilt();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void start();
    QCoro::Task<> _checkPermissionStatus();
    QCoro::Task<bool> requestLocationPermission();
    QCoro::Task<> requestLocationPermissionOnLoadingWidget();
    QCoro::Task<> loadCompanyLogo();
    static bool isValidImage(const QString& path);
    QCoro::Task<> runMenuScreen(QWidget* screen, bool resendAfter);
    QCoro::Task<> checkSyncNeeded();
    void rebuild();
    void rebuildTiles();
    void rebuildLogo();
    void setPermissionStatus(PermissionStatus status);
    void startResend();
    // The count after an upload ended, whatever started it (sends nothing itself).
    QCoro::Task<> recountAfterSend();
    // Counts may overtake each other: a count shows only when none started after it has shown.
    quint64 startCount() { return ++_countsStarted; }
    // Stores the count with a rebuild (`always` false: only when it changed).
    void showCount(quint64 count, int value, bool always = true);
    QWidget* buildMenuScreen();

    const bool _openAgenda;
    bool _agendaOpened = false;
    bool _started = false;
    bool _attendanceAvailable = true;
    std::optional<QPixmap> _companyLogo;
    int _pendingItemsCount = 0;
    quint64 _countsStarted = 0;
    quint64 _countShown = 0;
    PermissionStatus _permissionStatus = PermissionStatus::denied;
    bool _isRequestingPermission = false;

    // The people check: its first answer, and the configuration screen opened per appearance.
    std::optional<bool> _syncNeeded;
    bool _syncCheckRunning = false;
    bool _syncCheckAgain = false;
    bool _configurationOpenedThisAppearance = false;
    QPointer<QWidget> _syncConfiguration;

    int _rebuilds = 0;
    QStackedLayout* _gate = nullptr;
    QWidget* _permissionButton = nullptr;
    QWidget* _deniedView = nullptr;
    QWidget* _waitingView = nullptr;
    QWidget* _syncWaitingView = nullptr;
    QWidget* _menuView = nullptr;
    QGridLayout* _grid = nullptr;
    QLabel* _logo = nullptr;
    QWidget* _badge = nullptr;
    QLabel* _badgeCount = nullptr;
    bool _badgeShownBefore = false;
    QToolButton* _settings = nullptr;
    QString _tilesSignature;
};
