#pragma once
#include "core/ordered_json.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

class BaseField; // the form engine's field (a higher layer)
class Visit;

// Plain value classes passed between subsystems. None defines equality: two instances are the
// same only when they are the same object.

// Outcome of one field validation. A valid result carries empty texts.
class ValidationResult {
public:
    ValidationResult(bool isValid, const QString& fieldId = {}, const QString& message = {})
        : isValid(isValid), fieldId(fieldId), message(message) {}
    static ValidationResult valid() { return ValidationResult(true); }

    bool isValid;
    QString fieldId; // heading of the notice, as a rule the id of the field that failed
    QString message;
};

// A captured picture and where it was taken.
class ImageWithCoordinates {
public:
    ImageWithCoordinates(const QString& imageFilePath, std::optional<double> latitude,
                         std::optional<double> longitude)
        : imageFilePath(imageFilePath), latitude(latitude), longitude(longitude) {}

    // "imageFilePath", "latitude", "longitude" in this order; none stays null.
    OrderedJson::Object toMap() const;
    // The path must be a text and the coordinates doubles or null (an integer is a type error).
    static ImageWithCoordinates fromMap(const QVariantMap& map);

    QString imageFilePath;
    std::optional<double> latitude;
    std::optional<double> longitude;
};

// One dependent of a field in the formula engine, with the names of its properties that depend
// on the owning field (insertion order, no duplicates). The watcher is held weakly: a field that
// is gone is never recomputed through here.
class FieldDependency {
public:
    explicit FieldDependency(std::weak_ptr<BaseField> field, const QStringList& properties = {})
        : field(std::move(field)) {
        for (const auto& p : properties)
            addProperty(p);
    }
    void addProperty(const QString& name) {
        if (!propertyNames.contains(name))
            propertyNames.append(name);
    }

    std::weak_ptr<BaseField> field;
    QStringList propertyNames;
};

// Item of the agenda refresh stream: "update" (with the visit), "delete",
// "createOrUpdateVisitCategory", "createOrUpdateStateNode".
class VisitNotification {
public:
    VisitNotification(std::shared_ptr<const Visit> visit, const QString& action)
        : visit(std::move(visit)), action(action) {}

    std::shared_ptr<const Visit> visit; // null when the change concerns no single visit
    QString action;
};

// Items of the points-of-sale and products refresh streams: the arrival itself is the message.
class PointOfSaleNotification {};
class ProductNotification {};
