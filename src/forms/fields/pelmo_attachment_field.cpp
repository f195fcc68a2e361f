/*
 * Implements the field that holds the path of an attached file and submits the file's content as
 * base64. Set-up leaves an empty live `filePath`, validation looks only at whether that path is
 * filled, and the file itself is first read when the filled-form XML is written. A file that can't
 * be read at that point doesn't stop the submission: its element goes out with an empty value.
 */
#include "forms/fields/pelmo_attachment_field.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "forms/fields/field_setup.h"
#include "forms/fields/filled_xml.h"

#include <QDomElement>

PelmoAttachmentField::PelmoAttachmentField(Args args)
    : BaseField(FieldSetup::withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoAttachmentField::initializeField() {
    // A live map with entries means the field has been set up already; running again would reset
    // `filePath` and lose the chosen file.
    if (!calculatedProperties.isEmpty())
        co_return;
    auto self = shared_from_this();
    writeKeyProperties();
    properties.set(QStringLiteral("isLoading"), QStringLiteral("1"));
    co_await initializeProperties(true);
    properties.set(QStringLiteral("isLoading"), QStringLiteral("0"));
    co_await setProperty(QStringLiteral("isLoading"), QStringLiteral("0"));
    // Set after the definition has been copied, so the field starts with no file even if the
    // definition carries a `filePath`. Since the key now exists, `fileName` is written empty and
    // not as null.
    co_await setProperty(QStringLiteral("filePath"), QString());
    co_await storeState();
}

// Fill information changes nothing here, neither the label nor the path.
QCoro::Task<> PelmoAttachmentField::loadWithFillInfo(QDomElement) {
    co_return;
}

QCoro::Task<ValidationResult> PelmoAttachmentField::validateField() {
    // A hidden field is never required.
    if (FieldSetup::isHidden(*this))
        co_return ValidationResult::valid();
    // Must come before the test of `required`: a formula without an answer would match neither "1"
    // nor "'1'" and the field would pass.
    const QStringList checks{QStringLiteral("required")};
    const QString unknown = co_await FieldSetup::unknownCheck(*this, checks);
    if (!unknown.isEmpty())
        co_return ValidationResult(false, displayName(), unknown);
    const QString required = FieldSetup::requiredText(*this);
    // The quoted form counts as well here, whereas FieldSetup::isRequired accepts the bare 1
    // alone.
    if ((required == QStringLiteral("1") || required == QStringLiteral("'1'")) &&
        FieldSetup::isEmptyLive(*this, QStringLiteral("filePath")))
        co_return ValidationResult(false, QStringLiteral("Campo requerido"),
                                   QStringLiteral("Debe adjuntar un archivo"));
    co_return ValidationResult::valid();
}

QCoro::Task<std::shared_ptr<BaseField>> PelmoAttachmentField::fromMap(OrderedJson::Object map,
                                                                      bool recalculate) {
    // The arguments are read from the map before restoreState takes it by move; the other way
    // round they would come from an emptied map.
    auto field = BaseField::create<PelmoAttachmentField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("filePath"), std::nullopt}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}

QCoro::Task<QString> PelmoAttachmentField::toFilledFieldXml() {
    using namespace FilledXml;
    const auto filePath = calculatedProperties.get(QStringLiteral("filePath"));
    QString encoded;
    if (filePath && !filePath->isEmpty()) {
        try {
            // A file that is gone gives no bytes and no log entry, and `encoded` stays empty.
            // Base64 turns every 3 bytes into 4 characters, so a file at the limit of 26,214,400
            // bytes becomes 34,952,536 characters.
            if (const auto bytes = readUploadFile(*filePath, UploadFile::attachment))
                encoded = QString::fromLatin1(bytes->toBase64());
        } catch (...) {
            // A refused or unreadable file is only logged, so the other fields of the form can
            // still be submitted.
            DebugLog::print(QStringLiteral("Error reading attachment file: ") + currentErrorText());
        }
    }
    const QString required = orEmpty(*this, QStringLiteral("required"));
    Out o;
    head(o, *this, QStringLiteral("attachment"));
    o.el(QLatin1String("label"), asHeld(*this, QStringLiteral("label")));
    // Reads the live value alone: if `required` is absent there, 0 is written even when the
    // definition says otherwise.
    o.el(QLatin1String("required"), required == QLatin1String("1") || required == QLatin1String("'1'")
                                        ? QLatin1String("1")
                                        : QLatin1String("0"));
    // The path is written as held, even when the file could not be read, so a filled name can
    // stand beside an empty value.
    o.el(QLatin1String("fileName"), filePath ? *filePath : nullText);
    o.empty(QLatin1String("uriString"));
    o.el(QLatin1String("value"), encoded);
    tail(o, *this);
    co_return o.s;
}
