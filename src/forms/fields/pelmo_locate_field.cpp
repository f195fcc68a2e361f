/*
 * Handles a field that holds a position and its side readings, all kept as text properties.
 * initializeField starts them empty, fill info can bring in the coordinates, and fromMap rebuilds
 * a stored field. Validation judges the position by its latitude, and the filled XML writes every
 * reading, partly under other names than the properties have.
 */
#include "forms/fields/pelmo_locate_field.h"

#include "forms/fields/field_setup.h"
#include "forms/fields/filled_xml.h"

#include <QDomElement>

PelmoLocateField::PelmoLocateField(Args args)
    : BaseField(FieldSetup::withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoLocateField::initializeField() {
    if (!calculatedProperties.isEmpty())
        co_return;
    auto self = shared_from_this();
    writeKeyProperties();
    // The field counts as loading while initializeProperties is awaited; the flag drops to "0"
    // only afterwards.
    properties.set(QStringLiteral("isLoading"), QStringLiteral("1"));
    properties.set(QStringLiteral("isFetchingLocation"), QStringLiteral("0"));
    // The readings are blanked before initializeProperties, so a new field starts without a
    // position even if its definition carried one.
    properties.set(QStringLiteral("latitude"), QString());
    properties.set(QStringLiteral("longitude"), QString());
    properties.set(QStringLiteral("accuracy"), QString());
    properties.set(QStringLiteral("altitude"), QString());
    properties.set(QStringLiteral("heading"), QString());
    properties.set(QStringLiteral("speed"), QString());
    properties.set(QStringLiteral("address"), QString());
    co_await initializeProperties(true);
    properties.set(QStringLiteral("isLoading"), QStringLiteral("0"));
    // The definition was changed on the line before and setProperty brings the change to the
    // field's live side. Storing comes last, so the stored state no longer says that the field is
    // loading.
    co_await setProperty(QStringLiteral("isLoading"), QStringLiteral("0"));
    co_await storeState();
}

QCoro::Task<> PelmoLocateField::loadWithFillInfo(QDomElement element) {
    // Only the coordinates are taken from the element; accuracy, altitude, heading, speed and
    // address keep what they had.
    const QStringList names{QStringLiteral("label"), QStringLiteral("latitude"), QStringLiteral("longitude"),
                            QStringLiteral("visible")};
    co_await FieldSetup::applyChildren(*this, element, names);
}

QCoro::Task<ValidationResult> PelmoLocateField::validateField() {
    // The latitude stands for the whole position: whatever sets it must set the longitude too, as
    // that is not checked here.
    co_return co_await FieldSetup::validateRequired(*this, QStringLiteral("latitude"));
}

QCoro::Task<std::shared_ptr<BaseField>> PelmoLocateField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoLocateField>(BaseField::argsFromMap(map));
    // The names and texts are those that initializeField sets, apart from isLoading. Keep the two
    // lists in step when a reading is added.
    QList<RestoredProperty> restored{{QStringLiteral("isFetchingLocation"), QStringLiteral("0")},
                                     {QStringLiteral("latitude"), QString()},
                                     {QStringLiteral("longitude"), QString()},
                                     {QStringLiteral("accuracy"), QString()},
                                     {QStringLiteral("altitude"), QString()},
                                     {QStringLiteral("heading"), QString()},
                                     {QStringLiteral("speed"), QString()},
                                     {QStringLiteral("address"), QString()}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}

QCoro::Task<QString> PelmoLocateField::toFilledFieldXml() {
    using namespace FilledXml;
    // The element names acuracy, altitud and bearing carry the properties accuracy, altitude and
    // heading. They are part of the written format, so respelling them changes what a reader of
    // the XML finds.
    co_return simple(*this, QStringLiteral("locate"),
                     {{QLatin1String("latitude"), asHeld(*this, QStringLiteral("latitude"))},
                      {QLatin1String("longitude"), asHeld(*this, QStringLiteral("longitude"))},
                      {QLatin1String("acuracy"), asHeld(*this, QStringLiteral("accuracy"))},
                      {QLatin1String("altitud"), asHeld(*this, QStringLiteral("altitude"))},
                      {QLatin1String("bearing"), asHeld(*this, QStringLiteral("heading"))},
                      {QLatin1String("speed"), asHeld(*this, QStringLiteral("speed"))},
                      {QLatin1String("address"), orEmpty(*this, QStringLiteral("address"))}});
}
