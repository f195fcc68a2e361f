#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

enum class DevicePermission { phone, sms, location, locationAlways, storage };
enum class PermissionStatus { denied, granted, restricted, limited, permanentlyDenied };
QString permissionStatusName(PermissionStatus status);

// The phone and SMS permissions of the device. The desktop has neither service: both read as
// denied and a request is refused without asking anybody. The location permissions gate the
// shell's menu and storage gates the file picker; a desktop program is not asked for them, so
// they read as granted.
class DevicePermissions {
public:
    virtual ~DevicePermissions() = default;
    virtual QCoro::Task<PermissionStatus> status(DevicePermission permission) = 0;
    virtual QCoro::Task<PermissionStatus> request(DevicePermission permission) = 0;

    static DevicePermissions& instance();
    // Replaces the service (tests); nullptr restores the desktop one.
    static void setInstance(std::unique_ptr<DevicePermissions> permissions);
};

class DesktopPermissions : public DevicePermissions {
public:
    QCoro::Task<PermissionStatus> status(DevicePermission permission) override;
    QCoro::Task<PermissionStatus> request(DevicePermission permission) override;
};
