#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <memory>

// A position fix: degrees and the accuracy radius in metres.
struct GeoPosition {
    double latitude = 0;
    double longitude = 0;
    double accuracy = 0;
};

enum class LocationPermission { denied, deniedForever, whileInUse, always, unableToDetermine };
QString locationPermissionName(LocationPermission permission);

// The device's position service. The desktop has none: the service reads as off, the permission
// as denied, and asking for a position fails.
class LocationProvider {
public:
    // What the client prints wherever it would have taken a position on the desktop.
    static inline const QString notSupportedText = QStringLiteral("Geolocation is not supported on Windows.");

    virtual ~LocationProvider() = default;
    virtual QCoro::Task<bool> isLocationServiceEnabled() = 0;
    // Reads the permission state without asking the user.
    virtual QCoro::Task<LocationPermission> checkPermission() = 0;
    virtual QCoro::Task<LocationPermission> requestPermission() = 0;
    // The current position; raises when none comes within the limit (zero: no limit).
    virtual QCoro::Task<GeoPosition> getCurrentPosition(std::chrono::milliseconds timeLimit) = 0;

    static LocationProvider& instance();
    // Replaces the provider (tests); nullptr restores the desktop one.
    static void setInstance(std::unique_ptr<LocationProvider> provider);
};

class DesktopLocationProvider : public LocationProvider {
public:
    QCoro::Task<bool> isLocationServiceEnabled() override;
    QCoro::Task<LocationPermission> checkPermission() override;
    QCoro::Task<LocationPermission> requestPermission() override;
    QCoro::Task<GeoPosition> getCurrentPosition(std::chrono::milliseconds timeLimit) override;
};
