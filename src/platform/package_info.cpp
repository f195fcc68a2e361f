/*
 * Supplies the package information stored by setCurrent or, until that is called, the application
 * object's name and version with build number 1.
 */
#include "platform/package_info.h"

#include <QCoreApplication>
#include <optional>

namespace {
std::optional<PackageInfo>& current() {
    static std::optional<PackageInfo> info;
    return info;
}
} // namespace

PackageInfo PackageInfo::fromPlatform() {
    if (current())
        return *current();
    return {QCoreApplication::applicationName(), QCoreApplication::applicationVersion(), QStringLiteral("1")};
}

void PackageInfo::setCurrent(const PackageInfo& info) {
    current() = info;
}
