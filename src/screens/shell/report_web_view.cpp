#include "screens/shell/report_web_view.h"

#include "core/errors.h"

#include <QCoreApplication>
#include <QLibrary>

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
    return std::unique_ptr<ReportWebView>(maker()(parent));
}
