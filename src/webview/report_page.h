#pragma once
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>
#include <functional>
#include <optional>

// The page of a report view: pop-ups are refused, and every device permission is asked of the
// user, naming the site that asks. The page itself stays on http and https of the report's own
// server. Every connection it makes (its frames, their redirects, images, scripts, styles,
// fetches, workers, sockets) passes the program's gate (ReportGate), which judges it by one rule
// on the address its host resolves to: a web server on the internet, never this machine or a
// private, shared or link-local network unless the report's server is there. A link the seller
// clicks to anywhere else goes to onLeave (the program's launcher and its scheme allow list),
// once per click or key press of the seller on that very link; every other way out (a script, a
// form) is refused, so that neither the desktop's own handlers nor local services are reached
// from the page.
class ReportPage : public QWebEnginePage {
    Q_OBJECT
public:
    // Starts the gate first: the web engine starts with the first page and reads its flags then.
    explicit ReportPage(QObject* parent = nullptr);
    ~ReportPage() override;
    // The report's address: its server is the one the page may navigate on.
    void setHome(const QUrl& url);
    QUrl home() const { return _home; }
    std::function<void(const QUrl&)> onLeave;
    // A file input of the page asks for files: the program's own dialog answers, the page waiting
    // for it. Qt's would open every file it lists to guess its type. Without it no file is given.
    using FileChooser = std::function<QStringList(FileSelectionMode mode, const QStringList& oldFiles,
                                                  const QStringList& acceptedMimeTypes)>;
    FileChooser onChooseFiles;
    // The seller pressed a mouse button at `at` (view coordinates) or, with no point, a key on the
    // page: the link under the press, and only it, may leave through onLeave.
    void noteGesture(std::optional<QPoint> at = std::nullopt);
    // The same host, and the same port or each address on its scheme's default port.
    static bool sameServer(const QUrl& a, const QUrl& b);

    enum class Network { Public, Loopback, Private, LinkLocal, Unknown };
    // The network an address lies in (IPv4 inside IPv6 judged as the IPv4 it carries); every
    // address of this machine's interfaces, as they are when asked, is loopback.
    static Network networkOfAddress(const QHostAddress& address);
    // The network of a host known without a lookup: an address as it is, "localhost" names as this
    // machine; none for any other name.
    static std::optional<Network> networkWithoutLookup(const QString& host);
    // The network of a name's answer: the one all its addresses lie in, else Unknown.
    static Network networkOfAnswer(const QList<QHostAddress>& addresses);
    // The network of any host, looking the name up (blocking: never on the window's thread).
    static Network networkOf(const QString& host);
    // The one rule: a public host, or one in the network of the report's own server.
    static bool mayReach(Network target, std::optional<Network> home);
    // The rule for a URL from `home`, both looked up here (blocking): http, https, ws or wss.
    static bool mayRequest(const QUrl& url, const QUrl& home);
    static bool isNetworkScheme(const QString& scheme);

    // Tests: resolves a host name to its addresses instead of the system, on the thread that
    // judges (the gate's); empty: the system's resolver.
    using Resolver = std::function<QList<QHostAddress>(const QString& name)>;
    static void setResolver(Resolver resolver);
    static Resolver testResolver();

    // The question shown for a permission request.
    static QString permissionText(const QUrl& origin, QWebEnginePage::Feature feature);
    static QString featureName(QWebEnginePage::Feature feature);
    // Tests answer the dialog through this: the dialog of the last request.
    QWidget* lastDialog() const { return _lastDialog; }

protected:
    QWebEnginePage* createWindow(WebWindowType type) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    // The page's alert, confirm and prompt, as Qt shows them, with the page's texts cut for display
    // (report_dialogs.cpp).
    void javaScriptAlert(const QUrl& origin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& origin, const QString& msg) override;
    bool javaScriptPrompt(const QUrl& origin, const QString& msg, const QString& defaultValue,
                          QString* result) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;

private:
    bool staysHome(const QUrl& url, bool isMainFrame) const;
    void leaveIfClicked();
    QUrl _home;
    QElapsedTimer _gesture;       // since the seller's last press, while not yet used
    int _gestureId = 0;           // which press the link below answers for
    std::optional<QUrl> _clicked; // the link under that press, once the page has said
    std::optional<QUrl> _leaving; // a navigation out, waiting for the link under the press
    void askPermission(const QUrl& origin, QWebEnginePage::Feature feature);
    QPointer<QWidget> _lastDialog;
};
