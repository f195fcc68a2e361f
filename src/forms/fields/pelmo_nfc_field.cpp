/*
 * Handles a field that holds the text and format of an NFC capture. The text is the property
 * nfcValue inside the program but the element value in XML, so loading renames it one way and
 * writing the other. Validation looks at that text alone. A new field is set up by
 * initializeField, a stored one by fromMap.
 */
#include "forms/fields/pelmo_nfc_field.h"

#include "forms/fields/field_setup.h"
#include "forms/fields/filled_xml.h"

#include <QDomElement>

PelmoNFCField::PelmoNFCField(Args args) : BaseField(FieldSetup::withId(std::move(args)), {}) {}

QCoro::Task<> PelmoNFCField::initializeField() {
    if (!calculatedProperties.isEmpty())
        co_return;
    auto self = shared_from_this();
    writeKeyProperties();
    // Loading stays "1" across the awaited set-up and is cleared before storeState, so the stored
    // state shows a finished field.
    properties.set(QStringLiteral("isLoading"), QStringLiteral("1"));
    properties.set(QStringLiteral("nfcValue"), QString());
    properties.set(QStringLiteral("nfcFormat"), QString());
    properties.set(QStringLiteral("isCapturingNfc"), QStringLiteral("0"));
    co_await initializeProperties(true);
    properties.set(QStringLiteral("isLoading"), QStringLiteral("0"));
    co_await setProperty(QStringLiteral("isLoading"), QStringLiteral("0"));
    co_await storeState();
}

QCoro::Task<> PelmoNFCField::loadWithFillInfo(QDomElement element) {
    const QStringList names{QStringLiteral("label"), QStringLiteral("value"), QStringLiteral("visible")};
    // XML name first, property name second: the text of a value child goes to nfcValue. The format
    // has no such entry and is not loaded, though it is written.
    const QList<std::pair<QString, QString>> rename{{QStringLiteral("value"), QStringLiteral("nfcValue")}};
    co_await FieldSetup::applyChildren(*this, element, names, rename);
}

QCoro::Task<ValidationResult> PelmoNFCField::validateField() {
    co_return co_await FieldSetup::validateRequired(*this, QStringLiteral("nfcValue"));
}

QCoro::Task<std::shared_ptr<BaseField>> PelmoNFCField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoNFCField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("nfcValue"), std::nullopt}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}

QCoro::Task<QString> PelmoNFCField::toFilledFieldXml() {
    using namespace FilledXml;
    co_return simple(*this, QStringLiteral("nfc"),
                     {{QLatin1String("value"), asHeld(*this, QStringLiteral("nfcValue"))},
                      {QLatin1String("format"), asHeld(*this, QStringLiteral("nfcFormat"))}});
}
