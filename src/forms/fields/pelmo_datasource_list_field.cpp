/*
 * Takes the id from the `id` property, fixes name and type code and clears the parent before the
 * base class gets the arguments.
 */
#include "forms/fields/pelmo_datasource_list_field.h"

namespace {
BaseField::Args pseudo(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    args.internalName = PelmoDatasourceListField::pseudoName;
    args.type = PelmoDatasourceListField::typeCode;
    args.parentField = QString();
    return args;
}
} // namespace

PelmoDatasourceListField::PelmoDatasourceListField(Args args) : BaseField(pseudo(std::move(args)), {}) {}
