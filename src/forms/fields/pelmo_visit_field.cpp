/*
 * Builds the `_visit` field by overwriting its identity arguments before BaseField receives them,
 * so a caller's own name or type is ignored.
 */
#include "forms/fields/pelmo_visit_field.h"

namespace {
BaseField::Args pseudo(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    args.internalName = PelmoVisitField::pseudoName;
    args.type = PelmoVisitField::typeCode;
    args.parentField = QString();
    return args;
}
} // namespace

PelmoVisitField::PelmoVisitField(Args args) : BaseField(pseudo(std::move(args)), {}) {}
