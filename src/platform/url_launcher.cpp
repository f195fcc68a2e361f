#include "platform/url_launcher.h"

#include <QDesktopServices>

namespace {
std::unique_ptr<UrlLauncher>& current() {
    static std::unique_ptr<UrlLauncher> launcher = std::make_unique<DesktopUrlLauncher>();
    return launcher;
}
} // namespace

UrlLauncher& UrlLauncher::instance() { return *current(); }

void UrlLauncher::setInstance(std::unique_ptr<UrlLauncher> launcher) {
    current() = launcher ? std::move(launcher) : std::make_unique<DesktopUrlLauncher>();
}

bool DesktopUrlLauncher::handlesScheme(const QString& scheme) {
    const QString s = scheme.toLower();
    return s == QLatin1String("http") || s == QLatin1String("https") || s == QLatin1String("mailto") ||
           s == QLatin1String("file");
}

QCoro::Task<bool> DesktopUrlLauncher::canLaunchUrl(const QUrl& url) {
    co_return url.isValid() && handlesScheme(url.scheme());
}

QCoro::Task<bool> DesktopUrlLauncher::launchUrl(const QUrl& url, LaunchMode) {
    if (!url.isValid() || !handlesScheme(url.scheme()))
        co_return false;
    co_return QDesktopServices::openUrl(url);
}
