#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

// The values a background task is configured with (the platform's notification model).
struct ForegroundTaskOptions {
    QString channelId;
    QString channelName;
    QString channelDescription;
    int channelImportance = 2; // low
    int priority = -1;         // low
    bool enableVibration = false;
    bool playSound = false;
    bool showWhen = false;
    bool isSticky = true;
    int visibility = 1; // public on the lock screen
    QString iconResType = QStringLiteral("mipmap");
    QString iconResPrefix = QStringLiteral("ic");
    QString iconName = QStringLiteral("launcher");
    bool iosShowNotification = true;
    bool iosPlaySound = false;
    qint64 interval = 0; // ms between two events
    bool isOnceEvent = false;
    bool autoRunOnBoot = false;
    bool allowWakeLock = true;
    bool allowWifiLock = false;
};

// What runs inside the background task.
class TaskHandler {
public:
    virtual ~TaskHandler() = default;
    virtual QCoro::Task<> onStart() = 0;
    virtual QCoro::Task<> onEvent() = 0;
    virtual QCoro::Task<> onDestroy() = 0;
    virtual void onButtonPressed(const QString& id) { Q_UNUSED(id); }
    virtual void onNotificationPressed() {}
};

// The platform's background task service. It must be configured (init) before it can start;
// the desktop has no such service, so its start fails with an error.
class ForegroundTask {
public:
    static inline const QString notSupportedText =
        QStringLiteral("The background task service is not available on this platform.");
    static inline const QString notInitializedText =
        QStringLiteral("The background task service has not been initialised.");

    virtual ~ForegroundTask() = default;
    virtual void init(const ForegroundTaskOptions& options);
    bool isInitialized() const { return _initialized; }
    const ForegroundTaskOptions& options() const { return _options; }
    // Starts the task, which calls `callback` in its own context; false when it already runs.
    // Raises when the platform cannot run it.
    virtual QCoro::Task<bool> startService(const QString& notificationTitle, const QString& notificationText,
                                           std::function<void()> callback) = 0;
    virtual QCoro::Task<bool> isRunningService() = 0;

    // Called by the task's start callback in the task's context.
    static void setTaskHandler(std::unique_ptr<TaskHandler> handler);
    static TaskHandler* taskHandler();

    static ForegroundTask& instance();
    // Replaces the service (tests); nullptr restores the desktop one.
    static void setInstance(std::unique_ptr<ForegroundTask> service);

private:
    bool _initialized = false;
    ForegroundTaskOptions _options;
};

class DesktopForegroundTask : public ForegroundTask {
public:
    QCoro::Task<bool> startService(const QString& notificationTitle, const QString& notificationText,
                                   std::function<void()> callback) override;
    QCoro::Task<bool> isRunningService() override;
};
