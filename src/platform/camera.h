#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

class QWidget;

// The device camera. The desktop has none: it is not supported and takes no picture.
class Camera {
public:
    virtual ~Camera() = default;
    virtual bool isSupported() const = 0;
    // The file of a new photo, or nothing when the user cancels.
    virtual QCoro::Task<std::optional<QString>> takePicture(QWidget* host) = 0;

    static Camera& instance();
    // Replaces the camera (tests); nullptr restores the desktop one.
    static void setInstance(std::unique_ptr<Camera> camera);
};

class DesktopCamera : public Camera {
public:
    bool isSupported() const override { return false; }
    QCoro::Task<std::optional<QString>> takePicture(QWidget*) override { co_return std::nullopt; }
};
