/*
 * Implements the field that holds a scanned code as its live `value`. The value starts empty at
 * set-up, can be replaced by fill information or a restored state, and is what the required check
 * and the filled-form XML read.
 */
#include "forms/fields/pelmo_barcode_field.h"

#include "forms/fields/field_setup.h"
#include "forms/fields/filled_xml.h"

#include <QDomElement>

PelmoBarcodeField::PelmoBarcodeField(Args args)
    : BaseField(FieldSetup::withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoBarcodeField::initializeField() {
    // A second call must do nothing, because set-up would empty a `value` that has been captured
    // since.
    if (!calculatedProperties.isEmpty())
        co_return;
    auto self = shared_from_this();
    writeKeyProperties();
    properties.set(QStringLiteral("isLoading"), QStringLiteral("1"));
    // Emptied in the definition before the copy into the live map, so a value in the definition
    // never shows up as a scan. It also makes the key exist, so an unscanned field writes an empty
    // `value` and not the word null.
    properties.set(QStringLiteral("value"), QString());
    co_await initializeProperties(true);
    properties.set(QStringLiteral("isLoading"), QStringLiteral("0"));
    co_await setProperty(QStringLiteral("isLoading"), QStringLiteral("0"));
    co_await storeState();
}

QCoro::Task<> PelmoBarcodeField::loadWithFillInfo(QDomElement element) {
    // Applied in this order, each only if the child exists; an empty `value` child therefore
    // clears the scan.
    const QStringList names{QStringLiteral("label"), QStringLiteral("value"), QStringLiteral("visible")};
    co_await FieldSetup::applyChildren(*this, element, names);
}

QCoro::Task<ValidationResult> PelmoBarcodeField::validateField() {
    co_return co_await FieldSetup::validateRequired(*this, QStringLiteral("value"));
}

QCoro::Task<std::shared_ptr<BaseField>> PelmoBarcodeField::fromMap(OrderedJson::Object map,
                                                                   bool recalculate) {
    // Build the arguments first: the map is moved away two lines below.
    auto field = BaseField::create<PelmoBarcodeField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("value"), std::nullopt}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}

QCoro::Task<QString> PelmoBarcodeField::toFilledFieldXml() {
    using namespace FilledXml;
    Out o;
    head(o, *this, QStringLiteral("barcode"));
    o.el(QLatin1String("label"), asHeld(*this, QStringLiteral("label")));
    o.el(QLatin1String("value"), asHeld(*this, QStringLiteral("value")));
    // Written as an open and close pair, while the names below are self-closing. An XML parser
    // reads both forms as empty elements, but the text differs.
    o.empty(QLatin1String("format"));
    // These elements are always written empty, whatever the scan holds; the code itself travels
    // only in `value`.
    for (const char* name : {"numCedula", "primerApellido", "segundoApellido", "primerNombre",
                             "segundoNombre", "sexo", "fechaNacimiento", "grupoSanguineo"})
        o.selfClosing(QLatin1String(name));
    tail(o, *this);
    co_return o.s;
}
