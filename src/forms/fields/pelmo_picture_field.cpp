#include "forms/fields/pelmo_picture_field.h"

#include "forms/fields/field_setup.h"
#include "core/ordered_json.h"

#include <QDomElement>

PelmoPictureField::PelmoPictureField(Args args) : BaseField(FieldSetup::withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoPictureField::initializeField() {
    if (!calculatedProperties.isEmpty())
        co_return;
    auto self = shared_from_this();
    writeKeyProperties();
    properties.set(QStringLiteral("isLoading"), QStringLiteral("1"));
    properties.set(QStringLiteral("imageResolution"), QStringLiteral("high"));
    properties.set(QStringLiteral("images"), QString());
    co_await FieldSetup::finish(*this);
}

QCoro::Task<> PelmoPictureField::loadWithFillInfo(QDomElement element) {
    const QStringList names{QStringLiteral("label"), QStringLiteral("visible")};
    co_await FieldSetup::applyChildren(*this, element, names);
}

namespace {
// A photo bound: a whole number, or nothing when absent, empty or unreadable.
std::optional<qint64> photoBound(const BaseField& f, const QString& name, QString* text) {
    *text = f.calculatedProperties.contains(name) ? f.calculatedProperties.value(name) : f.properties.value(name);
    bool ok = false;
    const qint64 n = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}
} // namespace

int PelmoPictureField::countImages(const QString& images) {
    if (images.isEmpty())
        return 0;
    try {
        const QVariant json = OrderedJson::read(images);
        return json.metaType().id() == QMetaType::QVariantList ? int(json.toList().size()) : 0;
    } catch (...) {
        return 0; // not the controls' JSON: no photos to count
    }
}

QCoro::Task<ValidationResult> PelmoPictureField::validateField() {
    if (FieldSetup::isHidden(*this))
        co_return ValidationResult::valid();
    const QString title = displayName();
    const QString images = calculatedProperties.value(QStringLiteral("images"));
    QString minText;
    if (const auto n = photoBound(*this, QStringLiteral("minNumberOfPhotos"), &minText)) {
        if (images.isEmpty() && *n > 0)
            co_return ValidationResult(false, title,
                                       QStringLiteral("Se requieren minimo ") + minText + QStringLiteral(" imagenes y no tiene ninguna"));
        const int count = countImages(images);
        if (count < *n)
            co_return ValidationResult(false, title,
                                       QStringLiteral("Se requieren minimo %1 imagenes y solo tiene %2").arg(*n).arg(count));
    }
    QString maxText;
    if (const auto m = photoBound(*this, QStringLiteral("maxNumberOfPhotos"), &maxText)) {
        const int count = countImages(images);
        if (count > *m)
            co_return ValidationResult(false, title,
                                       QStringLiteral("Se requieren maximo %1 imagenes y tiene %2").arg(*m).arg(count));
    }
    co_return ValidationResult::valid();
}

QCoro::Task<std::shared_ptr<BaseField>> PelmoPictureField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoPictureField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("images"), QString()}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}
