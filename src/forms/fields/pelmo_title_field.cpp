/*
 * Sets up, fills, restores and writes a title, a field that shows text and holds no entered value.
 * Its text lives under `titleText`, although a received element and the written XML both call it
 * `label`, so loading and writing each translate the name.
 */
#include "forms/fields/pelmo_title_field.h"

#include "forms/fields/field_setup.h"
#include "forms/fields/filled_xml.h"

#include <QDomElement>

PelmoTitleField::PelmoTitleField(Args args)
    : BaseField(FieldSetup::withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoTitleField::initializeField() {
    // Live values mean the field is already set up, and a second setup is skipped.
    if (!calculatedProperties.isEmpty())
        co_return;
    auto self = shared_from_this();
    writeKeyProperties();
    co_await FieldSetup::finishWithOwnId(*this);
}

QCoro::Task<> PelmoTitleField::loadWithFillInfo(QDomElement element) {
    const QStringList names{QStringLiteral("label"), QStringLiteral("visible")};
    // Without this renaming the received text would land under `label`, which toFilledFieldXml()
    // does not read.
    const QList<std::pair<QString, QString>> rename{{QStringLiteral("label"), QStringLiteral("titleText")}};
    co_await FieldSetup::applyChildren(*this, element, names, rename);
}

QCoro::Task<std::shared_ptr<BaseField>> PelmoTitleField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoTitleField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}

QCoro::Task<QString> PelmoTitleField::toFilledFieldXml() {
    using namespace FilledXml;
    Out o;
    head(o, *this, QStringLiteral("title"));
    o.el(QLatin1String("label"), asHeld(*this, QStringLiteral("titleText")));
    tail(o, *this);
    co_return o.s;
}
