#pragma once
#include <QCoro/QCoroTask>
#include <QUrl>
#include <memory>

enum class LaunchMode { platformDefault, externalApplication };

// Hands a link ("tel:", "sms:", "mailto:", web pages) to whatever the platform opens it with.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // Whether the platform has something that opens this kind of link.
    virtual QCoro::Task<bool> canLaunchUrl(const QUrl& url) = 0;
    // Opens the link; false when the platform could not; may raise.
    virtual QCoro::Task<bool> launchUrl(const QUrl& url, LaunchMode mode) = 0;

    // The schemes any launcher may open ("tel", "sms", "mailto", "waze", "http", "https"); "file" and
    // everything else are refused, whatever the link's source.
    static bool isAllowedScheme(const QString& scheme);

    static UrlLauncher& instance();
    // Replaces the launcher (tests); nullptr restores the desktop one.
    static void setInstance(std::unique_ptr<UrlLauncher> launcher);
};

// The desktop opens web and mail links with the user's programs; "tel:" and "sms:" links only
// when the desktop names a program for them (a softphone), which most desktops do not.
class DesktopUrlLauncher : public UrlLauncher {
public:
    QCoro::Task<bool> canLaunchUrl(const QUrl& url) override;
    QCoro::Task<bool> launchUrl(const QUrl& url, LaunchMode mode) override;
    static QCoro::Task<bool> hasHandler(QString scheme);
};
