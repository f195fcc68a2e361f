#pragma once
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

class QStackedWidget;
class QWebEngineView;
class QWebEnginePermission;

// The page of a report view: pop-ups are refused, and every device permission is asked of the
// user, naming the site that asks.
class ReportPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit ReportPage(QObject* parent = nullptr);
    // The question shown for a permission request.
    static QString permissionText(const QUrl& origin, QWebEnginePage::Feature feature);
    static QString featureName(QWebEnginePage::Feature feature);
    // Tests answer the dialog through this: the dialog of the last request.
    QWidget* lastDialog() const { return _lastDialog; }

protected:
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    void askPermission(const QUrl& origin, QWebEnginePage::Feature feature);
    QPointer<QWidget> _lastDialog;
};

// The user's report page in a window of its own ("Report Screen", 800 x 600); the main window
// keeps its size and title.
class ReportScreen : public QWidget {
    Q_OBJECT
public:
    explicit ReportScreen(const QString& url, QWidget* parent = nullptr);
    ~ReportScreen() override;

    bool isReady() const { return _ready; }
    // The page is loading (its busy indicator shows).
    bool isLoading() const { return _loading; }
    bool isBusyShown() const;
    // Only http and https addresses with a host open in the report view.
    static bool isWebAddress(const QUrl& url);
    QWebEngineView* view() const { return _view; }
    ReportPage* page() const { return _page; }

    // Opens the report in its own window and returns it (deleted when closed).
    static ReportScreen* open(const QString& url);

private:
    QUrl _url;
    QStackedWidget* _body;
    QWebEngineView* _view = nullptr;
    ReportPage* _page = nullptr;
    bool _ready = false;
    bool _loading = false;
    class QProgressBar* _loadingBar = nullptr;
};
