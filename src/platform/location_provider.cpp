/*
 * Gives the process one replaceable position provider and turns permission values into their
 * names. The desktop provider answers its state queries at once with fixed values. Only the
 * request for a position ends in an error.
 */
#include "platform/location_provider.h"

#include "core/errors.h"

QString locationPermissionName(LocationPermission permission) {
    switch (permission) {
    case LocationPermission::denied:
        return QStringLiteral("denied");
    case LocationPermission::deniedForever:
        return QStringLiteral("deniedForever");
    case LocationPermission::whileInUse:
        return QStringLiteral("whileInUse");
    case LocationPermission::always:
        return QStringLiteral("always");
    case LocationPermission::unableToDetermine:
        // Leaves the switch for the shared return below, which also serves a value outside the
        // enumeration.
        break;
    }
    return QStringLiteral("unableToDetermine");
}

namespace {
std::unique_ptr<LocationProvider>& current() {
    static std::unique_ptr<LocationProvider> provider = std::make_unique<DesktopLocationProvider>();
    return provider;
}
} // namespace

LocationProvider& LocationProvider::instance() {
    return *current();
}

void LocationProvider::setInstance(std::unique_ptr<LocationProvider> provider) {
    // A null argument installs a new desktop provider, so references taken from instance() before
    // this call are no longer valid.
    current() = provider ? std::move(provider) : std::make_unique<DesktopLocationProvider>();
}

QCoro::Task<bool> DesktopLocationProvider::isLocationServiceEnabled() {
    co_return false;
}

QCoro::Task<LocationPermission> DesktopLocationProvider::checkPermission() {
    co_return LocationPermission::denied;
}

QCoro::Task<LocationPermission> DesktopLocationProvider::requestPermission() {
    co_return LocationPermission::denied;
}

QCoro::Task<GeoPosition> DesktopLocationProvider::getCurrentPosition(std::chrono::milliseconds) {
    throw PelmoError(notSupportedText);
    // Unreachable, yet needed: a co_return makes this a coroutine, whose error is kept in the task
    // and rethrown to whoever awaits it.
    co_return GeoPosition{};
}
