/*
 * Keeps one replaceable geocoder for the process, at first the desktop one, whose lookup completes
 * with an empty list instead of an error.
 */
#include "platform/geocoder.h"

namespace {
std::unique_ptr<Geocoder>& current() {
    static std::unique_ptr<Geocoder> geocoder = std::make_unique<DesktopGeocoder>();
    return geocoder;
}
} // namespace

Geocoder& Geocoder::instance() {
    return *current();
}

void Geocoder::setInstance(std::unique_ptr<Geocoder> geocoder) {
    // The slot is never left empty, since instance() dereferences it without a check.
    current() = geocoder ? std::move(geocoder) : std::make_unique<DesktopGeocoder>();
}

QCoro::Task<QList<GeoPosition>> DesktopGeocoder::locationFromAddress(const QString&) {
    co_return {};
}
