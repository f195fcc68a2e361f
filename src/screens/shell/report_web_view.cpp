#include "screens/shell/report_web_view.h"

#include "core/errors.h"
#include "ui/file_dialogs.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QPointer>
#include <QWidget>

namespace {
// The library beside the program, else one the process or the loader's path already has.
MakeReportWebView maker() {
    static MakeReportWebView make = nullptr;
    if (make)
        return make;
    QString errors;
    for (const QString& name : {QCoreApplication::applicationDirPath() + QStringLiteral("/pelmo_webview"),
                                QStringLiteral("pelmo_webview")}) {
        QLibrary library(name);
        // The web engine cannot be unloaded once started.
        library.setLoadHints(QLibrary::PreventUnloadHint);
        make = reinterpret_cast<MakeReportWebView>(library.resolve("pelmoMakeReportWebView"));
        if (make)
            return make;
        errors += QStringLiteral(" ") + library.errorString();
    }
    throw PelmoError(QStringLiteral("the web view library could not be loaded:") + errors);
}
} // namespace

std::unique_ptr<ReportWebView> ReportWebView::create(QWidget* parent) {
    std::unique_ptr<ReportWebView> view(maker()(parent));
    // A page's file input gets the program's dialogs: they never open what they list, and hand on
    // no file of the store.
    view->chooseFiles = [widget = QPointer<QWidget>(view->widget())](
                            FilesAsked asked, const QStringList& accepted, const QString& suggested) {
        const auto choice = asked == FilesAsked::Several  ? FileDialogs::Choice::SeveralFiles
                            : asked == FilesAsked::Folder ? FileDialogs::Choice::Folder
                            : asked == FilesAsked::Save   ? FileDialogs::Choice::SaveAs
                                                          : FileDialogs::Choice::OneFile;
        return FileDialogs::chooseNow(widget, choice, accepted, suggested);
    };
    return view;
}
