/*
 * Builds the placeholder field, giving BaseField an empty list of names.
 */
#include "forms/fields/pelmo_unsupported_field.h"

#include "forms/fields/field_setup.h"

PelmoUnsupportedField::PelmoUnsupportedField(Args args)
    : BaseField(FieldSetup::withId(std::move(args)), {}) {}
