#include "screens/shell/report_screen.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "store/color_helper.h"
#include "ui/app_bar.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

ReportPage::ReportPage(QObject* parent) : QWebEnginePage(parent) {
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    connect(this, &QWebEnginePage::featurePermissionRequested, this, &ReportPage::askPermission);
}

QWebEnginePage* ReportPage::createWindow(WebWindowType) {
    // Pop-ups and links to new windows open nothing.
    return nullptr;
}

QString ReportPage::featureName(QWebEnginePage::Feature feature) {
    switch (feature) {
    case QWebEnginePage::Geolocation: return QStringLiteral("geolocation");
    case QWebEnginePage::MediaAudioCapture: return QStringLiteral("microphone");
    case QWebEnginePage::MediaVideoCapture: return QStringLiteral("camera");
    case QWebEnginePage::MediaAudioVideoCapture: return QStringLiteral("camera and microphone");
    case QWebEnginePage::Notifications: return QStringLiteral("notifications");
    case QWebEnginePage::DesktopVideoCapture: return QStringLiteral("screen");
    case QWebEnginePage::DesktopAudioVideoCapture: return QStringLiteral("screen and audio");
    case QWebEnginePage::MouseLock: return QStringLiteral("mouse lock");
    default: break;
    }
    return QStringLiteral("unknown");
}

QString ReportPage::permissionText(const QUrl& origin, QWebEnginePage::Feature feature) {
    return QStringLiteral("%1 has requested permission for \"%2\". Allow?")
        .arg(origin.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment),
             featureName(feature));
}

void ReportPage::askPermission(const QUrl& origin, QWebEnginePage::Feature feature) {
    auto* dialog = new QDialog(QWebEngineView::forPage(this));
    dialog->setObjectName(QStringLiteral("permissionDialog"));
    dialog->setWindowTitle(QStringLiteral("WebView Permission Requested"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* text = new QLabel(permissionText(origin, feature));
    text->setObjectName(QStringLiteral("permissionText"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(dialog);
    auto* deny = buttons->addButton(QStringLiteral("Deny"), QDialogButtonBox::RejectRole);
    auto* allow = buttons->addButton(QStringLiteral("Allow"), QDialogButtonBox::AcceptRole);
    deny->setObjectName(QStringLiteral("deny"));
    allow->setObjectName(QStringLiteral("allow"));
    layout->addWidget(buttons);
    QPointer<ReportPage> self(this);
    connect(deny, &QPushButton::clicked, dialog, [self, dialog, origin, feature] {
        if (self)
            self->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
        dialog->done(QDialog::Rejected);
    });
    connect(allow, &QPushButton::clicked, dialog, [self, dialog, origin, feature] {
        if (self)
            self->setFeaturePermission(origin, feature, QWebEnginePage::PermissionGrantedByUser);
        dialog->done(QDialog::Accepted);
    });
    _lastDialog = dialog;
    dialog->setModal(true);
    dialog->open();
}

ReportScreen::ReportScreen(const QString& url, QWidget* parent) : QWidget(parent), _url(QUrl(url)) {
    setObjectName(QStringLiteral("ReportScreen"));
    setWindowTitle(QStringLiteral("Report Screen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* bar = new AppBar(QStringLiteral("Reportes"), this);
    bar->setBackground(ColorHelper::companyColor());
    connect(bar, &AppBar::backRequested, this, &QWidget::close);
    outer->addWidget(bar);
    // Busy while the page loads, whether first or after a link inside it.
    _loadingBar = new QProgressBar(this);
    _loadingBar->setObjectName(QStringLiteral("reportLoading"));
    _loadingBar->setRange(0, 0);
    _loadingBar->setTextVisible(false);
    _loadingBar->setFixedHeight(4);
    _loadingBar->hide();
    outer->addWidget(_loadingBar);
    _body = new QStackedWidget(this);
    auto* waitPage = new QWidget;
    auto* waitLayout = new QVBoxLayout(waitPage);
    auto* busy = new QProgressBar;
    busy->setRange(0, 0);
    busy->setMaximumWidth(60);
    waitLayout->addWidget(busy, 0, Qt::AlignCenter);
    _body->addWidget(waitPage);
    outer->addWidget(_body, 1);
    // The address comes from the server's owner preferences: only a web page may open here.
    if (!isWebAddress(_url)) {
        DebugLog::print(QStringLiteral("Report address refused (only http and https open): ") +
                        _url.toDisplayString(QUrl::RemoveUserInfo));
        auto* refused = new QLabel(QStringLiteral("La dirección del reporte no es válida."));
        refused->setObjectName(QStringLiteral("reportRefused"));
        refused->setAlignment(Qt::AlignCenter);
        refused->setWordWrap(true);
        _body->addWidget(refused);
        _body->setCurrentWidget(refused);
        return;
    }
    try {
        _view = new QWebEngineView(_body);
        _page = new ReportPage(_view);
        _page->setBackgroundColor(Qt::transparent);
        _view->setPage(_page);
        connect(_page, &QWebEnginePage::loadStarted, this, [this] {
            _loading = true;
            _loadingBar->show();
        });
        connect(_page, &QWebEnginePage::loadFinished, this, [this] {
            _loading = false;
            _loadingBar->hide();
        });
        _loading = true;
        _loadingBar->show();
        _view->load(_url);
        _body->addWidget(_view);
        _body->setCurrentWidget(_view);
        _ready = true;
    } catch (...) {
        DebugLog::print(QStringLiteral("Error initializing WebView for Windows: ") + currentErrorText());
    }
}

ReportScreen::~ReportScreen() = default;

bool ReportScreen::isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool ReportScreen::isBusyShown() const { return !_loadingBar->isHidden(); }

ReportScreen* ReportScreen::open(const QString& url) {
    auto* screen = new ReportScreen(url);
    screen->setAttribute(Qt::WA_DeleteOnClose);
    screen->resize(800, 600);
    if (const QScreen* s = QGuiApplication::primaryScreen())
        screen->move(s->availableGeometry().center() - QPoint(400, 300));
    screen->show();
    screen->raise();
    screen->activateWindow();
    return screen;
}
