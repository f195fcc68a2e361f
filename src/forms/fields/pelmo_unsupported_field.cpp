#include "forms/fields/pelmo_unsupported_field.h"

namespace {
BaseField::Args withId(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    return args;
}
} // namespace

PelmoUnsupportedField::PelmoUnsupportedField(Args args) : BaseField(withId(std::move(args)), {}) {}
