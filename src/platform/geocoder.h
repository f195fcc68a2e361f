#pragma once
#include "platform/location_provider.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>

// The platform's address lookup. The desktop has none: every address has no match.
class Geocoder {
public:
    virtual ~Geocoder() = default;
    // The places that match the address, best first; may raise.
    virtual QCoro::Task<QList<GeoPosition>> locationFromAddress(const QString& address) = 0;

    static Geocoder& instance();
    // Replaces the geocoder (tests); nullptr restores the desktop one.
    static void setInstance(std::unique_ptr<Geocoder> geocoder);
};

class DesktopGeocoder : public Geocoder {
public:
    QCoro::Task<QList<GeoPosition>> locationFromAddress(const QString& address) override;
};
