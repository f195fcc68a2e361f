/*
 * Supplies what all form fields share: the constructor fixes the identity and derives the key,
 * create() then registers the field, and the hooks for loading, recomputing and validating have no
 * effect until a type overrides them. The error helpers write one text to both the definition and
 * the live values, the live one through setProperty so that the state is stored and listeners are
 * told.
 */
#include "forms/base_field.h"

#include "core/debug_log.h"
#include "core/errors.h"

#include <QDomElement>

BaseField::BaseField(Args args, QStringList sqlSelectProperties)
    : type(std::move(args.type)), internalName(std::move(args.internalName)), id(std::move(args.id)),
      rowNumber(std::move(args.rowNumber)), parentField(std::move(args.parentField)),
      properties(std::move(args.properties)), parentForm(std::move(args.parentForm)),
      formInstanceId(args.formInstanceId), actionGuid(std::move(args.actionGuid)),
      formLinkId(args.formLinkId), originalFormId(args.originalFormId),
      parentFieldId(std::move(args.parentFieldId)), visitId(args.visitId),
      _sqlSelectProperties(std::move(sqlSelectProperties)) {
    // Read from the members, since `args` has been moved from. With an empty id and the internal
    // name "total", realId is "total".
    realId = id.isEmpty() ? internalName : id;
    fieldKey = FieldKey{realId,    originalFormId, formInstanceId, parentFieldId,
                        rowNumber, formLinkId,     actionGuid,     visitId};
}

BaseField::~BaseField() = default;

void BaseField::registerSelf() {
    // shared_from_this() needs an owning shared_ptr, which does not exist during construction, so
    // create() calls this after make_shared.
    formFields.insert(fieldKey, shared_from_this());
}

QCoro::Task<> BaseField::initializeField() {
    // The co_return makes this a coroutine that finishes without suspending, so callers can await
    // any type alike.
    co_return;
}

QCoro::Task<> BaseField::loadWithFillInfo(QDomElement) {
    co_return;
}

QCoro::Task<ValidationResult> BaseField::validateField() {
    co_return ValidationResult::valid();
}

QCoro::Task<QString> BaseField::toFilledFieldXml() {
    co_return QString();
}

QCoro::Task<> BaseField::recompute(Recompute) {
    co_return;
}

bool BaseField::actsOnOwnProperty(const QString&) const {
    return false;
}

QCoro::Task<> BaseField::ownPropertyUpdated(QString) {
    co_return;
}

// Pairs with the empty sourcesPass: a type that gives that pass work must answer true here for the
// sources it reads.
bool BaseField::readsSources(Sources) const {
    return false;
}

QCoro::Task<> BaseField::sourcesPass(Sources) {
    co_return;
}

QCoro::Task<> BaseField::valuesPass() {
    co_return;
}

QCoro::Task<> BaseField::conditionsPass() {
    co_return;
}

QCoro::Task<> BaseField::rowsPass() {
    co_return;
}

QList<std::shared_ptr<BaseField>> BaseField::rowFields() const {
    return {};
}

bool BaseField::storedAfterEveryLoad() const {
    return false;
}

QColor BaseField::parseColor(const QString& text) {
    QString t = text == QStringLiteral("'null'") ? QStringLiteral("#ffffff") : text;
    const int hash = int(t.indexOf(QLatin1Char('#')));
    if (hash >= 0)
        t.remove(hash, 1);
    // Six digits carry no alpha, so they become opaque: "#1A2B3C" is read as FF1A2B3C. Eight
    // digits keep their own leading alpha.
    if (t.size() == 6)
        t.prepend(QStringLiteral("FF"));
    if (t == QStringLiteral("undefined"))
        return QColor(Qt::white);
    bool ok = false;
    const quint32 argb = t.toUInt(&ok, 16);
    if (!ok || t.isEmpty())
        return QColor(Qt::white); // not a hexadecimal colour: white, as for "undefined"
    // fromRgba keeps the alpha byte, which the QColor(QRgb) constructor would ignore.
    return QColor::fromRgba(argb);
}

QString BaseField::displayName() const {
    const QString label = calculatedProperties.value(QStringLiteral("label"));
    return label.isEmpty() ? realId : label;
}

void BaseField::writeKeyProperties() {
    // Taken from the key rather than from `id`, which may be empty.
    properties.set(QStringLiteral("fieldId"), fieldKey.fieldId);
    properties.set(QStringLiteral("rowNumber"), rowNumber);
    properties.set(QStringLiteral("formInstanceId"), QString::number(formInstanceId));
    properties.set(QStringLiteral("actionGuid"), actionGuid);
    properties.set(QStringLiteral("formLinkId"), QString::number(formLinkId));
    properties.set(QStringLiteral("originalFormId"), QString::number(originalFormId));
    properties.set(QStringLiteral("parentFieldId"), parentFieldId);
    properties.set(QStringLiteral("visitId"), QString::number(visitId));
}

QCoro::Task<> BaseField::setErrorMessage(QString text) {
    // Set before the live value, because setProperty stores the state and notifies, and both texts
    // should be in place by then.
    properties.set(QStringLiteral("errorMessage"), text);
    co_await setProperty(QStringLiteral("errorMessage"), text);
}

QCoro::Task<> BaseField::recordError(QString text) {
    try {
        co_await setProperty(QStringLiteral("errorMessage"), text);
        co_await setProperty(QStringLiteral("isLoading"), QStringLiteral("0"));
    } catch (...) {
        DebugLog::print(
            QStringLiteral("Error recording the error of field %1: %2").arg(realId, currentErrorText()));
    }
    // Outside the try, so the definition gets the text even when a live write failed.
    properties.set(QStringLiteral("errorMessage"), text);
}
