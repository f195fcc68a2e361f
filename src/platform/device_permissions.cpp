/*
 * Names permission statuses and keeps the process-wide permission service. The desktop service
 * answers both of its calls from one fixed table, so nothing is stored between them.
 */
#include "platform/device_permissions.h"

QString permissionStatusName(PermissionStatus status) {
    switch (status) {
    case PermissionStatus::granted:
        return QStringLiteral("granted");
    case PermissionStatus::restricted:
        return QStringLiteral("restricted");
    case PermissionStatus::limited:
        return QStringLiteral("limited");
    case PermissionStatus::permanentlyDenied:
        return QStringLiteral("permanentlyDenied");
    // Leaves the switch for the final return, which also covers a value outside the enum. Without
    // a default label, compilers can warn when a new status has no case.
    case PermissionStatus::denied:
        break;
    }
    return QStringLiteral("denied");
}

namespace {
std::unique_ptr<DevicePermissions>& current() {
    static std::unique_ptr<DevicePermissions> permissions = std::make_unique<DesktopPermissions>();
    return permissions;
}
} // namespace

DevicePermissions& DevicePermissions::instance() {
    return *current();
}

void DevicePermissions::setInstance(std::unique_ptr<DevicePermissions> permissions) {
    // A null argument builds a fresh desktop service; the previous service is destroyed on
    // assignment.
    current() = permissions ? std::move(permissions) : std::make_unique<DesktopPermissions>();
}

namespace {
// Shared by status and request, so a request never changes the answer: sms reads denied before and
// after, storage granted.
PermissionStatus desktopStatus(DevicePermission permission) {
    return permission == DevicePermission::location || permission == DevicePermission::locationAlways ||
                   permission == DevicePermission::storage
               ? PermissionStatus::granted
               : PermissionStatus::denied;
}
} // namespace

QCoro::Task<PermissionStatus> DesktopPermissions::status(DevicePermission permission) {
    co_return desktopStatus(permission);
}

QCoro::Task<PermissionStatus> DesktopPermissions::request(DevicePermission permission) {
    co_return desktopStatus(permission);
}
