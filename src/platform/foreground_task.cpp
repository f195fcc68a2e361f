/*
 * Keeps the process's background task service and its task handler in two function-local slots
 * that start out empty. init stores the options and sets the flag that startService checks first.
 * On the desktop a start throws either way; the flag only decides which text the error carries.
 */
#include "platform/foreground_task.h"

#include "core/errors.h"

namespace {
std::unique_ptr<ForegroundTask>& service() {
    static std::unique_ptr<ForegroundTask> s;
    return s;
}
std::unique_ptr<TaskHandler>& handler() {
    static std::unique_ptr<TaskHandler> h;
    return h;
}
} // namespace

void ForegroundTask::init(const ForegroundTaskOptions& options) {
    _options = options;
    _initialized = true;
}

void ForegroundTask::setTaskHandler(std::unique_ptr<TaskHandler> h) {
    handler() = std::move(h);
}
TaskHandler* ForegroundTask::taskHandler() {
    return handler().get();
}

ForegroundTask& ForegroundTask::instance() {
    // Also true after setInstance(nullptr): the service built here is new, so init has to be
    // called on it again.
    if (!service())
        service() = std::make_unique<DesktopForegroundTask>();
    return *service();
}

void ForegroundTask::setInstance(std::unique_ptr<ForegroundTask> s) {
    service() = std::move(s);
}

QCoro::Task<bool> DesktopForegroundTask::startService(const QString&, const QString&, std::function<void()>) {
    if (!isInitialized())
        throw PelmoError(notInitializedText);
    throw PelmoError(notSupportedText);
    // Never reached, but it makes the function a coroutine, so the errors above surface when the
    // task is awaited.
    co_return false;
}

QCoro::Task<bool> DesktopForegroundTask::isRunningService() {
    co_return false;
}
