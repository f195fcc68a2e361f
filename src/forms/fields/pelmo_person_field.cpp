/*
 * Builds a pseudo field that takes its id from its own properties and gets a fixed name, type and
 * empty parent.
 */
#include "forms/fields/pelmo_person_field.h"

namespace {
BaseField::Args pseudo(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    args.internalName = PelmoPersonField::pseudoName;
    args.type = PelmoPersonField::typeCode;
    args.parentField = QString();
    return args;
}
} // namespace

PelmoPersonField::PelmoPersonField(Args args) : BaseField(pseudo(std::move(args)), {}) {}
