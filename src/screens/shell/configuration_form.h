#pragma once
#include "core/environments.h"
#include "screens/shell/initial_download.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class AppBar;
class QComboBox;
class QLabel;
class QProgressBar;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QListWidget;
class QPushButton;

// The configuration screen: program information, the download of the server data with its row
// counts, the formula-display switch, the SQL console, the emergency settings, the server
// environment and the sign-out.
class ConfigurationForm : public QWidget {
    Q_OBJECT
public:
    // `autoStart` false leaves `init` to the caller (tests drive it themselves).
    explicit ConfigurationForm(QWidget* parent = nullptr, bool autoStart = true);
    ~ConfigurationForm() override;

    InitialDownload* download() const { return _download; }

    // Loads the user, refreshes the owner preferences in the background, signs out a device the
    // server does not associate, shows the version and downloads everything while no person is
    // stored (closing the screen when that went without errors).
    QCoro::Task<> init();
    // Wipe, cleared user, the settings of a signed-out device, no logos, the login screen alone.
    // A running download is stopped first; a failing wipe keeps the session and says why.
    QCoro::Task<bool> closeSessionAndGoToLogin();
    // The environment choice of the "Servidor" block.
    QCoro::Task<> chooseEnvironment(QString name);
    QCoro::Task<> toggleShowFormulas();
    // The sign-out confirmation; signs out on "SÍ, SALIR".
    QCoro::Task<> logout();
    void openQueryDatabase();

    bool showFormulas() const { return _showFormulas; }
    QString appVersion() const { return _appVersion; }
    // The red line of a sign-out that could not wipe the store ("" when none).
    QString signOutError() const;
    QString statusText() const;

    // The target of the sign-out; tests put their own page in place of the login screen.
    static inline std::function<QWidget*()> makeLoginPage;
    // Told the new show-details state after the field controls' flags were set.
    static inline std::function<void(bool)> setShowFieldDetails;
    // The owner-preference refresh of the opening; tests replace it.
    static inline std::function<QCoro::Task<>()> refreshOwnerPreferences;
    // Records still waiting to be sent (what an environment change would lose).
    static QCoro::Task<int> pendingRecordCount();

signals:
    void initFinished();

private:
    QWidget* block(QWidget* content);
    QWidget* buildAbout();
    QWidget* buildDownloadSection();
    QWidget* buildRowCounts();
    QWidget* buildFormulaToggle();
    QWidget* buildQueryEntry();
    QWidget* buildServer();
    void refreshDownloadSection();
    void refreshFormulaToggle();
    void refreshServer();
    QCoro::Task<> refreshRowCounts();
    QCoro::Task<> runSync(QString specificEntity, QString strDatasourceId);
    QCoro::Task<bool> signOut(std::optional<ServerEnvironment> environment);

    InitialDownload* _download;
    AppBar* _bar = nullptr;
    QScrollArea* _scroll = nullptr;
    QString _appVersion;
    bool _showFormulas = false;
    bool _showServerOptions = false;
    QString _environment;
    bool _signingOut = false;
    int _rowCountRequest = 0;

    QLabel* _versionValue = nullptr;
    QLabel* _deviceValue = nullptr;
    QLabel* _ownerValue = nullptr;
    QLabel* _signOutError = nullptr;
    QLabel* _syncTitle = nullptr;
    QToolButton* _syncButton = nullptr;
    QWidget* _syncSpinner = nullptr;
    QToolButton* _countsButton = nullptr;
    QLabel* _syncText = nullptr;
    QListWidget* _statusList = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _syncMessage = nullptr;
    QWidget* _rowCountsBlock = nullptr;
    QVBoxLayout* _rowCountsLines = nullptr;
    QToolButton* _formulaButton = nullptr;
    QLabel* _formulaText = nullptr;
    QToolButton* _serverEdit = nullptr;
    QLabel* _serverText = nullptr;
    QComboBox* _serverChoice = nullptr;
};
