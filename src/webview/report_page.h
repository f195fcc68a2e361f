#pragma once
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>
#include <functional>

// The page of a report view: pop-ups are refused, and every device permission is asked of the
// user, naming the site that asks. The page stays on http and https of the report's own server:
// a link the user clicks to anywhere else goes to onLeave (the program's launcher and its scheme
// allow list), and every other way out (scripts, redirects, forms, frames) is refused, so that
// neither the desktop's own scheme handlers nor local services are reached from the page.
class ReportPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit ReportPage(QObject* parent = nullptr);
    // The report's address: its server is the one the page may navigate on.
    void setHome(const QUrl& url) { _home = url; }
    std::function<void(const QUrl&)> onLeave;
    // The same host, and the same port or each address on its scheme's default port.
    static bool sameServer(const QUrl& a, const QUrl& b);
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
    QUrl _home;
    void askPermission(const QUrl& origin, QWebEnginePage::Feature feature);
    QPointer<QWidget> _lastDialog;
};
