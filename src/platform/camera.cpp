/*
 * Keeps the process-wide camera, built on first use; setInstance destroys the previous one, which
 * ends any reference taken from instance().
 */
#include "platform/camera.h"

namespace {
std::unique_ptr<Camera>& current() {
    static std::unique_ptr<Camera> camera = std::make_unique<DesktopCamera>();
    return camera;
}
} // namespace

Camera& Camera::instance() {
    return *current();
}

void Camera::setInstance(std::unique_ptr<Camera> camera) {
    current() = camera ? std::move(camera) : std::make_unique<DesktopCamera>();
}
