#pragma once
#include <QElapsedTimer>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>
#include <functional>

// The page of a report view: pop-ups are refused, and every device permission is asked of the
// user, naming the site that asks. The page itself stays on http and https of the report's own
// server; its frames and redirects may also go to other web servers (a dashboard of another site,
// a sign-in), but never to this machine or a private network unless the report's server is there.
// A link the seller clicks to anywhere else goes to onLeave (the program's launcher and its scheme
// allow list), once per click or key press of the seller on the page; every other way out (a
// script, a form) is refused, so that neither the desktop's own handlers nor local services are
// reached from the page.
class ReportPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit ReportPage(QObject* parent = nullptr);
    // The report's address: its server is the one the page may navigate on.
    void setHome(const QUrl& url) { _home = url; }
    std::function<void(const QUrl&)> onLeave;
    // The seller pressed a mouse button or a key on the page: one link may leave through onLeave.
    void noteGesture();
    // The same host, and the same port or each address on its scheme's default port.
    static bool sameServer(const QUrl& a, const QUrl& b);
    // Where a frame or a redirect of a report from `home` may go: http and https, except this
    // machine and private or link-local networks, each allowed only when `home` is in it. Host
    // names are judged as written (only "localhost" names count as this machine): what a name
    // resolves to is not looked at.
    static bool mayFrameOrRedirect(const QUrl& url, const QUrl& home);
    enum class Network { Public, Loopback, Private, LinkLocal };
    static Network networkOf(const QString& host);
    // The question shown for a permission request.
    static QString permissionText(const QUrl& origin, QWebEnginePage::Feature feature);
    static QString featureName(QWebEnginePage::Feature feature);
    // Tests answer the dialog through this: the dialog of the last request.
    QWidget* lastDialog() const { return _lastDialog; }

protected:
    QWebEnginePage* createWindow(WebWindowType type) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    bool staysHome(const QUrl& url, bool isMainFrame) const;
    bool takeGesture();
    QUrl _home;
    QElapsedTimer _gesture; // since the seller's last press, while not yet used
    void askPermission(const QUrl& origin, QWebEnginePage::Feature feature);
    QPointer<QWidget> _lastDialog;
};
