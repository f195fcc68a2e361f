#pragma once
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

class QWidget;

// The report screen's embedded web view. The web engine lives in a library of its own
// (pelmo_webview), loaded the first time a report opens, so that the program starts without it.
class ReportWebView {
public:
    virtual ~ReportWebView() = default;
    // The view's widget, owned by the parent it was made in.
    virtual QWidget* widget() const = 0;
    virtual void load(const QUrl& url) = 0;
    virtual QUrl url() const = 0;
    // A page starts or ends loading (also after a link inside it).
    std::function<void()> loadStarted;
    std::function<void()> loadFinished;
    // The user clicked a link that leaves the report's server; the view stays where it is.
    std::function<void(const QUrl&)> leave;
    // What a file input of the page asks for.
    enum class FilesAsked { One, Several, Folder, Save };
    // The page asks for files (the types it accepts as it names them, a name to save as): the
    // program's own dialog answers at once, the page waiting. Set by create(); without it the page
    // is given no file.
    std::function<QStringList(FilesAsked asked, const QStringList& accepted, const QString& suggested)>
        chooseFiles;

    // A view in `parent`; throws when the web view's library cannot be loaded.
    static std::unique_ptr<ReportWebView> create(QWidget* parent);
};

// What the library exports under the name "pelmoMakeReportWebView".
using MakeReportWebView = ReportWebView* (*)(QWidget* parent);
