#include "webview/report_page.h"
#include "core/text_clip.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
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

namespace {
bool isWeb(const QString& scheme) {
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}
int defaultPort(const QUrl& url) {
    return url.scheme().toLower() == QLatin1String("https") ? 443 : 80;
}
} // namespace

bool ReportPage::sameServer(const QUrl& a, const QUrl& b) {
    if (a.host().isEmpty() || a.host().compare(b.host(), Qt::CaseInsensitive) != 0)
        return false;
    const int portA = a.port(defaultPort(a));
    const int portB = b.port(defaultPort(b));
    return portA == portB || (portA == defaultPort(a) && portB == defaultPort(b));
}

ReportPage::Network ReportPage::networkOf(const QString& host) {
    QString name = host.toLower();
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return Network::Loopback;
    QHostAddress address;
    if (!address.setAddress(name))
        return Network::Public; // a name: judged as written
    bool mapped = false;
    const QHostAddress v4(address.toIPv4Address(&mapped));
    if (mapped)
        address = v4;
    // The unspecified address reaches this machine's own services.
    if (address.isLoopback() || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6)
        return Network::Loopback;
    if (address.isInSubnet(QHostAddress(QStringLiteral("169.254.0.0")), 16) ||
        address.isInSubnet(QHostAddress(QStringLiteral("fe80::")), 10))
        return Network::LinkLocal;
    if (address.isInSubnet(QHostAddress(QStringLiteral("10.0.0.0")), 8) ||
        address.isInSubnet(QHostAddress(QStringLiteral("172.16.0.0")), 12) ||
        address.isInSubnet(QHostAddress(QStringLiteral("192.168.0.0")), 16) ||
        address.isInSubnet(QHostAddress(QStringLiteral("fc00::")), 7))
        return Network::Private;
    return Network::Public;
}

bool ReportPage::mayFrameOrRedirect(const QUrl& url, const QUrl& home) {
    if (!url.isValid() || !isWeb(url.scheme().toLower()) || url.host().isEmpty())
        return false;
    const Network network = networkOf(url.host());
    return network == Network::Public || networkOf(home.host()) == network;
}

bool ReportPage::staysHome(const QUrl& url, bool isMainFrame) const {
    const QString scheme = url.scheme().toLower();
    if (isWeb(scheme))
        return sameServer(url, _home);
    if (scheme == QLatin1String("blob")) {
        const QUrl inner(url.path());
        return isWeb(inner.scheme().toLower()) &&
               (sameServer(inner, _home) || (!isMainFrame && mayFrameOrRedirect(inner, _home)));
    }
    // A frame of the page's own making, without a request.
    return !isMainFrame && (scheme == QLatin1String("about") || scheme == QLatin1String("data"));
}

void ReportPage::noteGesture() {
    _gesture.start();
}

bool ReportPage::takeGesture() {
    // A press counts for the navigation it starts, not for one a script makes much later.
    constexpr qint64 kGestureMs = 5000;
    const bool fresh = _gesture.isValid() && _gesture.elapsed() <= kGestureMs;
    _gesture.invalidate();
    return fresh;
}

bool ReportPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (staysHome(url, isMainFrame))
        return true;
    if (!isMainFrame || type == NavigationTypeRedirect)
        return mayFrameOrRedirect(url, _home);
    // A sign-in page a redirect led to posts its form to its own server.
    if ((type == NavigationTypeFormSubmitted || type == NavigationTypeReload ||
         type == NavigationTypeBackForward) &&
        sameServer(url, this->url()) && mayFrameOrRedirect(url, _home))
        return true;
    // Scripts navigate as if a link was clicked: only the seller's own press lets a link out.
    if (type == NavigationTypeLinkClicked && takeGesture() && onLeave)
        onLeave(url);
    return false;
}

QString ReportPage::featureName(QWebEnginePage::Feature feature) {
    switch (feature) {
    case QWebEnginePage::Geolocation:
        return QStringLiteral("geolocation");
    case QWebEnginePage::MediaAudioCapture:
        return QStringLiteral("microphone");
    case QWebEnginePage::MediaVideoCapture:
        return QStringLiteral("camera");
    case QWebEnginePage::MediaAudioVideoCapture:
        return QStringLiteral("camera and microphone");
    case QWebEnginePage::Notifications:
        return QStringLiteral("notifications");
    case QWebEnginePage::DesktopVideoCapture:
        return QStringLiteral("screen");
    case QWebEnginePage::DesktopAudioVideoCapture:
        return QStringLiteral("screen and audio");
    case QWebEnginePage::MouseLock:
        return QStringLiteral("mouse lock");
    default:
        break;
    }
    return QStringLiteral("unknown");
}

QString ReportPage::permissionText(const QUrl& origin, QWebEnginePage::Feature feature) {
    return QStringLiteral("%1 has requested permission for \"%2\". Allow?")
        .arg(origin.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                                    QUrl::RemoveFragment),
             featureName(feature));
}

void ReportPage::askPermission(const QUrl& origin, QWebEnginePage::Feature feature) {
    auto* dialog = new QDialog(QWebEngineView::forPage(this));
    dialog->setObjectName(QStringLiteral("permissionDialog"));
    dialog->setWindowTitle(QStringLiteral("WebView Permission Requested"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    // The origin is the page's: shown as text.
    auto* text = new QLabel(dialog);
    text->setTextFormat(Qt::PlainText);
    text->setText(TextClip::displayCut(permissionText(origin, feature)));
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
