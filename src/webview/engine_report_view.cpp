// The report view over Qt WebEngine: the only code that links the web engine, built as a library
// of its own that the program loads when a report first opens.
#include "screens/shell/report_web_view.h"
#include "webview/report_page.h"

#include <QWebEngineView>

namespace {
class EngineReportView : public QObject, public ReportWebView {
public:
    explicit EngineReportView(QWidget* parent)
        : _view(new QWebEngineView(parent)), _page(new ReportPage(_view)) {
        _page->setBackgroundColor(Qt::transparent);
        _view->setPage(_page);
        connect(_page, &QWebEnginePage::loadStarted, this, [this] {
            if (loadStarted)
                loadStarted();
        });
        connect(_page, &QWebEnginePage::loadFinished, this, [this] {
            if (loadFinished)
                loadFinished();
        });
        _page->onLeave = [this](const QUrl& url) {
            if (leave)
                leave(url);
        };
    }
    QWidget* widget() const override { return _view; }
    void load(const QUrl& url) override {
        _page->setHome(url);
        _view->load(url);
    }
    QUrl url() const override { return _view->url(); }

private:
    QWebEngineView* _view;
    ReportPage* _page;
};
} // namespace

extern "C" Q_DECL_EXPORT ReportWebView* pelmoMakeReportWebView(QWidget* parent) {
    return new EngineReportView(parent);
}
