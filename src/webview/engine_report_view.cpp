// The report view over Qt WebEngine: the only code that links the web engine, built as a library
// of its own that the program loads when a report first opens.
#include "screens/shell/report_web_view.h"
#include "webview/report_gate.h"
#include "webview/report_page.h"

#include <QChildEvent>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QWebEngineView>

namespace {
// Notes the seller's presses on the view and on the widget the engine draws and takes input in
// (a child made when the page first shows), so the page can tell a click from a script.
class GestureWatch : public QObject {
public:
    GestureWatch(QWidget* view, ReportPage* page) : QObject(view), _view(view), _page(page) { watch(view); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (_page)
                _page->noteGesture(pointInView(watched, static_cast<QMouseEvent*>(event)->position()));
            break;
        case QEvent::TouchBegin:
            if (auto* touch = static_cast<QTouchEvent*>(event); _page && !touch->points().isEmpty())
                _page->noteGesture(pointInView(watched, touch->points().first().position()));
            break;
        case QEvent::KeyPress:
            if (_page)
                _page->noteGesture();
            break;
        case QEvent::ChildAdded:
            if (auto* child = static_cast<QChildEvent*>(event)->child(); child && child->isWidgetType())
                watch(child);
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPoint pointInView(QObject* watched, QPointF at) const {
        auto* widget = qobject_cast<QWidget*>(watched);
        return widget && _view ? widget->mapTo(_view, at.toPoint()) : at.toPoint();
    }
    void watch(QObject* object) {
        object->installEventFilter(this);
        for (QObject* child : object->children())
            if (child->isWidgetType())
                watch(child);
    }
    QPointer<QWidget> _view;
    QPointer<ReportPage> _page;
};

ReportWebView::FilesAsked asked(QWebEnginePage::FileSelectionMode mode) {
    switch (mode) {
    case QWebEnginePage::FileSelectOpen:
        break;
    case QWebEnginePage::FileSelectOpenMultiple:
        return ReportWebView::FilesAsked::Several;
    case QWebEnginePage::FileSelectUploadFolder:
        return ReportWebView::FilesAsked::Folder;
    case QWebEnginePage::FileSelectSave:
        return ReportWebView::FilesAsked::Save;
    }
    return ReportWebView::FilesAsked::One;
}

class EngineReportView : public QObject, public ReportWebView {
public:
    explicit EngineReportView(QWidget* parent)
        : _view(new QWebEngineView(parent)), _page(new ReportPage(_view)) {
        _page->setBackgroundColor(Qt::transparent);
        _view->setPage(_page);
        new GestureWatch(_view, _page);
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
        _page->onChooseFiles = [this](QWebEnginePage::FileSelectionMode mode, const QStringList& oldFiles,
                                      const QStringList& accepted) -> QStringList {
            if (!chooseFiles)
                return {};
            return chooseFiles(asked(mode), accepted, oldFiles.value(0));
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
    ReportGate::start(); // before the engine starts: it reads its flags once
    return new EngineReportView(parent);
}
