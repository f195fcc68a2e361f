/*
 * Handles a form element that carries no value: its filled XML is just the common head and tail.
 * Set-up runs once on a new field, and fromMap rebuilds a stored one instead. Of the fill info
 * only the visibility is taken.
 */
#include "forms/fields/pelmo_line_field.h"

#include "forms/fields/field_setup.h"
#include "forms/fields/filled_xml.h"

#include <QDomElement>

PelmoLineField::PelmoLineField(Args args)
    : BaseField(FieldSetup::withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoLineField::initializeField() {
    if (!calculatedProperties.isEmpty())
        co_return;
    // Holds a reference to the field in the coroutine, so it outlives the await even if the caller
    // lets go of it.
    auto self = shared_from_this();
    writeKeyProperties();
    co_await FieldSetup::finishWithOwnId(*this);
}

QCoro::Task<> PelmoLineField::loadWithFillInfo(QDomElement element) {
    const QStringList names{QStringLiteral("visible")};
    co_await FieldSetup::applyChildren(*this, element, names);
}

QCoro::Task<std::shared_ptr<BaseField>> PelmoLineField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoLineField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}

QCoro::Task<QString> PelmoLineField::toFilledFieldXml() {
    using namespace FilledXml;
    Out o;
    head(o, *this, type);
    tail(o, *this);
    co_return o.s;
}
