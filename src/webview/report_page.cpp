#include "webview/report_page.h"

#include "core/text_clip.h"
#include "webview/report_gate.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QNetworkInterface>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <cstring>
#include <memory>
#include <mutex>

namespace {
bool isWeb(const QString& scheme) {
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}
int defaultPort(const QUrl& url) {
    return url.scheme().toLower() == QLatin1String("https") ? 443 : 80;
}

// Every request the page's engine makes, judged before it leaves: the page's own loads stay on
// the report's server, everything else goes by the one rule of addresses.
class RequestRule : public QWebEngineUrlRequestInterceptor {
public:
    explicit RequestRule(ReportPage* page) : QWebEngineUrlRequestInterceptor(page), _page(page) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme().toLower();
        // Made by the page itself, without a request.
        if (scheme == QLatin1String("data") || scheme == QLatin1String("blob") ||
            scheme == QLatin1String("about"))
            return;
        // Without its gate the engine would reach everything: nothing leaves then.
        if (!ReportGate::started()) {
            info.block(true);
            return;
        }
        const QUrl home = _page ? _page->home() : QUrl();
        // Where a request may go by its address is the gate's to judge, off the window's thread:
        // here only what needs no lookup.
        const bool allowed = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame
                                 ? isWeb(scheme) && ReportPage::sameServer(url, home)
                                 : ReportPage::isNetworkScheme(scheme) && !url.host().isEmpty();
        if (!allowed)
            info.block(true);
    }

private:
    QPointer<ReportPage> _page;
};

std::mutex resolverMutex;
ReportPage::Resolver& resolver() {
    static ReportPage::Resolver r;
    return r;
}

bool inSubnet(const QHostAddress& a, const char* net, int bits) {
    return a.isInSubnet(QHostAddress(QString::fromLatin1(net)), bits);
}

// One of this machine's own addresses, read from its interfaces when asked: an address that comes
// later (another network joined) counts as soon as it is there. Traffic to any of them stays on
// this machine and reaches what listens on all its interfaces, whatever the address's range.
bool isThisMachine(const QHostAddress& address) {
    const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
    for (const QHostAddress& own : QNetworkInterface::allAddresses()) {
        if (own.protocol() != address.protocol())
            continue;
        // Compared by their bytes alone: an interface's link-local address carries its scope.
        if (v4 ? own.toIPv4Address() == address.toIPv4Address()
               : std::memcmp(own.toIPv6Address().c, address.toIPv6Address().c, 16) == 0)
            return true;
    }
    return false;
}

// The IPv4 address in bytes `from`..`from + 3` of an IPv6 address.
QHostAddress embeddedV4(const Q_IPV6ADDR& bytes, int from) {
    return QHostAddress(quint32(bytes[from]) << 24 | quint32(bytes[from + 1]) << 16 |
                        quint32(bytes[from + 2]) << 8 | quint32(bytes[from + 3]));
}
} // namespace

namespace {
QObject* afterGateStarted(QObject* parent) {
    ReportGate::start();
    return parent;
}
} // namespace

ReportPage::ReportPage(QObject* parent) : QWebEnginePage(afterGateStarted(parent)) {
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    setUrlRequestInterceptor(new RequestRule(this));
    connect(this, &QWebEnginePage::featurePermissionRequested, this, &ReportPage::askPermission);
}

ReportPage::~ReportPage() {
    if (!_home.isEmpty())
        ReportGate::removeHome(_home);
}

void ReportPage::setHome(const QUrl& url) {
    if (!_home.isEmpty())
        ReportGate::removeHome(_home);
    _home = url;
    ReportGate::addHome(url);
}

QStringList ReportPage::chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                                    const QStringList& acceptedMimeTypes) {
    if (!onChooseFiles)
        return {};
    // Held here: the page may go while the dialog waits.
    const FileChooser choose = onChooseFiles;
    return choose(mode, oldFiles, acceptedMimeTypes);
}

QWebEnginePage* ReportPage::createWindow(WebWindowType) {
    // Pop-ups and links to new windows open nothing.
    return nullptr;
}

void ReportPage::setResolver(Resolver r) {
    std::lock_guard lock(resolverMutex);
    resolver() = std::move(r);
}

ReportPage::Resolver ReportPage::testResolver() {
    std::lock_guard lock(resolverMutex);
    return resolver();
}

bool ReportPage::sameServer(const QUrl& a, const QUrl& b) {
    if (a.host().isEmpty() || a.host().compare(b.host(), Qt::CaseInsensitive) != 0)
        return false;
    const int portA = a.port(defaultPort(a));
    const int portB = b.port(defaultPort(b));
    return portA == portB || (portA == defaultPort(a) && portB == defaultPort(b));
}

ReportPage::Network ReportPage::networkOfAddress(const QHostAddress& given) {
    QHostAddress address = given;
    if (address.isNull())
        return Network::Unknown;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        bool zeroHead = true;
        for (int i = 0; i < 12; ++i)
            zeroHead = zeroHead && bytes[i] == 0;
        const bool mapped = inSubnet(address, "::ffff:0:0", 96);
        // IPv4 carried in IPv6 (mapped, compatible, NAT64, 6to4) reaches what that IPv4 reaches.
        if (mapped || (zeroHead && !address.isLoopback() && address != QHostAddress::AnyIPv6))
            return networkOfAddress(embeddedV4(bytes, 12));
        if (inSubnet(address, "64:ff9b::", 96))
            return networkOfAddress(embeddedV4(bytes, 12));
        if (inSubnet(address, "2002::", 16))
            return networkOfAddress(embeddedV4(bytes, 2));
        if (inSubnet(address, "64:ff9b:1::", 48))
            return Network::Private;
    }
    // The unspecified address reaches this machine's own services.
    if (address.isLoopback() || inSubnet(address, "0.0.0.0", 8) || address == QHostAddress::AnyIPv6 ||
        isThisMachine(address))
        return Network::Loopback;
    if (inSubnet(address, "169.254.0.0", 16) || inSubnet(address, "fe80::", 10))
        return Network::LinkLocal;
    if (inSubnet(address, "10.0.0.0", 8) || inSubnet(address, "172.16.0.0", 12) ||
        inSubnet(address, "192.168.0.0", 16) || inSubnet(address, "100.64.0.0", 10) ||
        inSubnet(address, "fc00::", 7) || inSubnet(address, "fec0::", 10))
        return Network::Private;
    // Multicast, broadcast and reserved ranges serve no report.
    if (inSubnet(address, "224.0.0.0", 3) || inSubnet(address, "ff00::", 8))
        return Network::Unknown;
    return Network::Public;
}

std::optional<ReportPage::Network> ReportPage::networkWithoutLookup(const QString& host) {
    QString name = host.toLower();
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty())
        return Network::Unknown;
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return Network::Loopback;
    QHostAddress literal;
    if (literal.setAddress(name))
        return networkOfAddress(literal);
    return std::nullopt;
}

ReportPage::Network ReportPage::networkOfAnswer(const QList<QHostAddress>& addresses) {
    if (addresses.isEmpty())
        return Network::Unknown;
    // A name with addresses in two networks counts as neither.
    const Network first = networkOfAddress(addresses.first());
    for (const QHostAddress& a : addresses)
        if (networkOfAddress(a) != first)
            return Network::Unknown;
    return first;
}

ReportPage::Network ReportPage::networkOf(const QString& host) {
    if (const auto known = networkWithoutLookup(host))
        return *known;
    const Resolver test = testResolver();
    return networkOfAnswer(test ? test(host) : QHostInfo::fromName(host).addresses());
}

bool ReportPage::mayReach(Network target, std::optional<Network> home) {
    if (target == Network::Unknown)
        return false;
    return target == Network::Public || (home && *home == target);
}

bool ReportPage::mayRequest(const QUrl& url, const QUrl& home) {
    if (!url.isValid() || !isNetworkScheme(url.scheme()) || url.host().isEmpty())
        return false;
    return mayReach(networkOf(url.host()), networkOf(home.host()));
}

bool ReportPage::isNetworkScheme(const QString& scheme) {
    const QString s = scheme.toLower();
    return isWeb(s) || s == QLatin1String("ws") || s == QLatin1String("wss");
}

bool ReportPage::staysHome(const QUrl& url, bool isMainFrame) const {
    const QString scheme = url.scheme().toLower();
    if (isWeb(scheme))
        return sameServer(url, _home);
    if (scheme == QLatin1String("blob")) {
        const QUrl inner(url.path());
        return isWeb(inner.scheme().toLower()) && (sameServer(inner, _home) || !isMainFrame);
    }
    // A frame of the page's own making, without a request.
    return !isMainFrame && (scheme == QLatin1String("about") || scheme == QLatin1String("data"));
}

void ReportPage::noteGesture(std::optional<QPoint> at) {
    _gesture.start();
    const int id = ++_gestureId;
    _clicked.reset();
    _leaving.reset();
    // Asked in a world of its own, which the page's scripts cannot reach into.
    const QString find =
        QStringLiteral("(function(){var e=%1;var a=e&&e.closest?e.closest('a[href],area[href]'):null;"
                       "return a?String(a.href):'';})()");
    const qreal zoom = zoomFactor() > 0 ? zoomFactor() : 1.0;
    const QString element =
        at ? QStringLiteral("document.elementFromPoint(%1,%2)").arg(at->x() / zoom).arg(at->y() / zoom)
           : QStringLiteral("document.activeElement");
    QPointer<ReportPage> self(this);
    runJavaScript(find.arg(element), QWebEngineScript::ApplicationWorld, [self, id](const QVariant& href) {
        if (!self || id != self->_gestureId)
            return;
        self->_clicked = QUrl(href.toString());
        self->leaveIfClicked();
    });
}

void ReportPage::leaveIfClicked() {
    // A press counts for the link it was on, once, and not for a navigation much later.
    constexpr qint64 kGestureMs = 5000;
    if (!_leaving || !_clicked || !_gesture.isValid())
        return;
    const QUrl target = *_leaving;
    const bool sameLink = !_clicked->isEmpty() && _clicked->toEncoded() == target.toEncoded();
    const bool fresh = _gesture.elapsed() <= kGestureMs;
    _leaving.reset();
    if (!sameLink || !fresh)
        return;
    _gesture.invalidate();
    _clicked.reset();
    if (onLeave)
        onLeave(target);
}

bool ReportPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (staysHome(url, isMainFrame))
        return true;
    // A frame's own address is judged by the gate when it connects.
    if (!isMainFrame)
        return isNetworkScheme(url.scheme()) && !url.host().isEmpty();
    // The page itself never moves to another server; a link the seller clicked opens outside.
    if (type == NavigationTypeLinkClicked && _gesture.isValid()) {
        _leaving = url;
        leaveIfClicked();
    }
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
