/*
 * Converts a picture record to an ordered JSON object and back, using the strict RecordValues
 * readers.
 */
#include "records/small_records.h"

#include "records/record_values.h"

OrderedJson::Object ImageWithCoordinates::toMap() const {
    return {
        {QStringLiteral("imageFilePath"), imageFilePath},
        {QStringLiteral("latitude"), latitude ? QVariant(*latitude) : QVariant()},
        {QStringLiteral("longitude"), longitude ? QVariant(*longitude) : QVariant()},
    };
}

// Constructor arguments have no fixed evaluation order, so with several bad values any one of them
// may be reported.
ImageWithCoordinates ImageWithCoordinates::fromMap(const QVariantMap& map) {
    return ImageWithCoordinates(RecordValues::requireText(map, QStringLiteral("imageFilePath")),
                                RecordValues::optionalDouble(map, QStringLiteral("latitude")),
                                RecordValues::optionalDouble(map, QStringLiteral("longitude")));
}
