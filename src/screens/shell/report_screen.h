#pragma once
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <memory>

class QStackedWidget;
class ReportWebView;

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
    // A link the user clicked out of the report's server: the program's launcher opens it when
    // its scheme is one the launcher allows; anything else is refused.
    static void openOutside(const QUrl& link);
    // The web view; none for a refused address or when the web view could not be made.
    ReportWebView* view() const { return _view.get(); }

    // Opens the report in its own window and returns it (deleted when closed).
    static ReportScreen* open(const QString& url);

private:
    QUrl _url;
    QStackedWidget* _body;
    std::unique_ptr<ReportWebView> _view;
    bool _ready = false;
    bool _loading = false;
    class QProgressBar* _loadingBar = nullptr;
};
