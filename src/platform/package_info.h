#pragma once
#include <QString>

// The application's package information: name, version (without the build number) and build
// number. Set once at start-up from the build's values.
struct PackageInfo {
    QString appName;
    QString version;
    QString buildNumber;

    static PackageInfo fromPlatform();
    static void setCurrent(const PackageInfo& info);
};
