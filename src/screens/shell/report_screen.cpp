/*
 * Shows a report page in a separate window around an embedded web view. The constructor checks the
 * address first, then makes the view, connects its callbacks and starts the load; a refused
 * address or a failed view still leaves a usable window, with isReady() false. The view's
 * callbacks drive the thin loading bar, and links that leave the report go through openOutside()
 * to the system's launcher.
 */
#include "screens/shell/report_screen.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "platform/url_launcher.h"
#include "screens/shell/report_web_view.h"
#include "store/color_helper.h"
#include "ui/app_bar.h"
#include "ui/plain_label.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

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
    // The first page added becomes the current one, so this shows until the refusal text or the
    // web view replaces it.
    _body->addWidget(waitPage);
    outer->addWidget(_body, 1);
    // The address comes from the server's owner preferences: only a web page may open here.
    if (!isWebAddress(_url)) {
        // The user info is cut so that a name or password inside the address does not reach the
        // log.
        DebugLog::print(QStringLiteral("Report address refused (only http and https open): ") +
                        _url.toDisplayString(QUrl::RemoveUserInfo));
        auto* refused = new PlainLabel(QStringLiteral("La dirección del reporte no es válida."));
        refused->setObjectName(QStringLiteral("reportRefused"));
        refused->setAlignment(Qt::AlignCenter);
        refused->setWordWrap(true);
        _body->addWidget(refused);
        _body->setCurrentWidget(refused);
        return;
    }
    try {
        // create() throws when the library cannot be loaded; _view then stays null and the wait
        // page stays up. The callbacks are set before load() so that no event of the first page is
        // missed.
        _view = ReportWebView::create(_body);
        _view->loadStarted = [this] {
            _loading = true;
            _loadingBar->show();
        };
        _view->loadFinished = [this] {
            _loading = false;
            _loadingBar->hide();
        };
        _view->leave = [](const QUrl& link) { openOutside(link); };
        _loading = true;
        _loadingBar->show();
        _view->load(_url);
        _body->addWidget(_view->widget());
        _body->setCurrentWidget(_view->widget());
        _ready = true;
    } catch (...) {
        DebugLog::print(QStringLiteral("Error initializing WebView for Windows: ") + currentErrorText());
    }
}

// Defined here, where ReportWebView is a complete type, as the unique_ptr needs to delete it; the
// header only declares the class.
ReportScreen::~ReportScreen() = default;

// Both a host and a web scheme are needed: a relative path such as reports/1 has neither and
// fails.
bool ReportScreen::isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void ReportScreen::openOutside(const QUrl& link) {
    const QString shown = link.toDisplayString(QUrl::RemoveUserInfo);
    if (!UrlLauncher::isAllowedScheme(link.scheme())) {
        DebugLog::print(QStringLiteral("Report link refused: ") + shown);
        return;
    }
    // The link and text are parameters, not captures: a coroutine copies its parameters into its
    // frame, while captures would die with this lambda when openOutside() returns, before the
    // launch ends.
    auto launch = [](QUrl url, QString text) -> QCoro::Task<> {
        const bool opened = co_await UrlLauncher::instance().launchUrl(url, LaunchMode::externalApplication);
        if (!opened)
            DebugLog::print(QStringLiteral("No se pudo abrir: ") + text);
    };
    Guarded::start(launch(link, shown), QStringLiteral("report link"));
}

bool ReportScreen::isBusyShown() const {
    return !_loadingBar->isHidden();
}

ReportScreen* ReportScreen::open(const QString& url) {
    auto* screen = new ReportScreen(url);
    screen->setAttribute(Qt::WA_DeleteOnClose);
    screen->resize(800, 600);
    // Half of 800 x 600 is taken from the centre: a free area of 1920 x 1040 at the origin has its
    // centre at (959, 519), so the window goes to (559, 219).
    if (const QScreen* s = QGuiApplication::primaryScreen())
        screen->move(s->availableGeometry().center() - QPoint(400, 300));
    screen->show();
    screen->raise();
    screen->activateWindow();
    return screen;
}
