#include "forms/fields/pelmo_nfc_field.h"

#include <QDomElement>

namespace {
BaseField::Args withId(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    return args;
}
} // namespace

PelmoNFCField::PelmoNFCField(Args args) : BaseField(withId(std::move(args)), {}) {}

QCoro::Task<> PelmoNFCField::initializeField() { co_return; }

QCoro::Task<> PelmoNFCField::loadWithFillInfo(QDomElement) { co_return; }

QCoro::Task<ValidationResult> PelmoNFCField::validateField() { co_return ValidationResult::valid(); }

QCoro::Task<std::shared_ptr<BaseField>> PelmoNFCField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoNFCField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("nfcValue"), std::nullopt}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}
