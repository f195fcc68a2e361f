#include "forms/fields/pelmo_attachment_field.h"

#include <QDomElement>

namespace {
BaseField::Args withId(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    return args;
}
} // namespace

PelmoAttachmentField::PelmoAttachmentField(Args args) : BaseField(withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoAttachmentField::initializeField() { co_return; }

QCoro::Task<> PelmoAttachmentField::loadWithFillInfo(QDomElement) { co_return; }

QCoro::Task<ValidationResult> PelmoAttachmentField::validateField() { co_return ValidationResult::valid(); }

QCoro::Task<std::shared_ptr<BaseField>> PelmoAttachmentField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoAttachmentField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("filePath"), std::nullopt}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}
