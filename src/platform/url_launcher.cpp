/*
 * Opens links through the desktop, limited to a fixed list of schemes. launchUrl first asks
 * canLaunchUrl, which accepts web and mail links outright and has hasHandler query xdg-mime for
 * the other allowed schemes. The launcher itself sits in a replaceable process-wide slot that is
 * never empty.
 */
#include "platform/url_launcher.h"

#include "core/signal_wait.h"

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace {
std::unique_ptr<UrlLauncher>& current() {
    static std::unique_ptr<UrlLauncher> launcher = std::make_unique<DesktopUrlLauncher>();
    return launcher;
}

// Expects a lower-case scheme; both callers convert it first.
bool opensEverywhere(const QString& scheme) {
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("mailto");
}
} // namespace

bool UrlLauncher::isAllowedScheme(const QString& scheme) {
    const QString s = scheme.toLower();
    return opensEverywhere(s) || s == QLatin1String("tel") || s == QLatin1String("sms") ||
           s == QLatin1String("waze");
}

UrlLauncher& UrlLauncher::instance() {
    return *current();
}

void UrlLauncher::setInstance(std::unique_ptr<UrlLauncher> launcher) {
    current() = launcher ? std::move(launcher) : std::make_unique<DesktopUrlLauncher>();
}

// Asks xdg-mime for the default application of the scheme. Without the tool, the answer is no.
QCoro::Task<bool> DesktopUrlLauncher::hasHandler(QString scheme) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (tool.isEmpty())
        co_return false;
    QProcess process;
    // Named first: g++ 12 mishandles temporaries written inside a co_await expression.
    QStringList arguments;
    arguments << QStringLiteral("query") << QStringLiteral("default")
              << QStringLiteral("x-scheme-handler/") + scheme;
    // Its state says when it has ended, whether it started or not; each change is awaited through
    // signal_wait, never QCoro's own signal awaiter.
    const QDeadlineTimer deadline(3000);
    process.start(tool, arguments);
    // A process that fails to start goes back to NotRunning as well, so the loop ends for it too.
    // The deadline covers all state changes together, not each one.
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        const bool changed = co_await nextSignal(&process, &QProcess::stateChanged,
                                                 std::chrono::milliseconds(deadline.remainingTime()));
        // No change came within the remaining time.
        if (!changed)
            break;
    }
    // Returning here destroys the process object, which kills the tool if it still runs.
    if (process.state() != QProcess::NotRunning)
        co_return false;
    // A clean exit is not enough: empty output means that no application is registered.
    co_return process.exitStatus() == QProcess::NormalExit&& process.exitCode() == 0 &&
        !process.readAllStandardOutput().trimmed().isEmpty();
}

QCoro::Task<bool> DesktopUrlLauncher::canLaunchUrl(const QUrl& url) {
    if (!url.isValid() || !isAllowedScheme(url.scheme()))
        co_return false;
    const QString scheme = url.scheme().toLower();
    if (opensEverywhere(scheme))
        co_return true;
    // The remaining allowed schemes, such as tel or waze, depend on an installed application.
    co_return co_await hasHandler(scheme);
}

QCoro::Task<bool> DesktopUrlLauncher::launchUrl(const QUrl& url, LaunchMode) {
    const bool launchable = co_await canLaunchUrl(url);
    if (!launchable)
        co_return false;
    // The result tells whether the desktop accepted the request, not whether the page or
    // application really opened.
    co_return QDesktopServices::openUrl(url);
}
