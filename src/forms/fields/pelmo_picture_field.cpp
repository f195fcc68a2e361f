/*
 * Handles a photo field whose pictures are kept as the text of a JSON array in the images
 * property. Validation only counts the entries of that array against the minimum and maximum.
 * Writing the filled XML goes further: it decodes each entry, reads the picture file and embeds
 * its bytes. The two differ on bad data, as counting takes an unreadable list for no photos while
 * writing throws.
 */
#include "forms/fields/pelmo_picture_field.h"

#include "core/errors.h"
#include "core/ordered_json.h"
#include "forms/fields/field_setup.h"
#include "forms/fields/filled_xml.h"

#include <QDomElement>

PelmoPictureField::PelmoPictureField(Args args)
    : BaseField(FieldSetup::withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoPictureField::initializeField() {
    if (!calculatedProperties.isEmpty())
        co_return;
    auto self = shared_from_this();
    writeKeyProperties();
    properties.set(QStringLiteral("isLoading"), QStringLiteral("1"));
    properties.set(QStringLiteral("imageResolution"), QStringLiteral("high"));
    // The list starts as empty text, not as "[]"; the counting and writing below both take empty
    // text as no pictures.
    properties.set(QStringLiteral("images"), QString());
    co_await FieldSetup::finish(*this);
}

QCoro::Task<> PelmoPictureField::loadWithFillInfo(QDomElement element) {
    // Pictures in the element are not loaded; the images property stays as it was.
    const QStringList names{QStringLiteral("label"), QStringLiteral("visible")};
    co_await FieldSetup::applyChildren(*this, element, names);
}

namespace {
// A photo bound: a whole number, or nothing when absent, empty or unreadable.
std::optional<qint64> photoBound(const BaseField& f, const QString& name, QString* text) {
    *text =
        f.calculatedProperties.contains(name) ? f.calculatedProperties.value(name) : f.properties.value(name);
    // The whole text must be an integer: "3" gives 3, while "2.5" gives nothing and so sets no
    // limit. The text is handed back in either case, for use in a message.
    bool ok = false;
    const qint64 n = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}
} // namespace

int PelmoPictureField::countImages(const QString& images) {
    if (images.isEmpty())
        return 0;
    try {
        const QVariant json = OrderedJson::read(images);
        // Only the length of an array counts: [{},{}] gives 2, and an object or a single value
        // gives 0. The entries are not looked into, so a count says nothing about whether their
        // files exist.
        return json.metaType().id() == QMetaType::QVariantList ? int(json.toList().size()) : 0;
    } catch (...) {
        return 0; // not the controls' JSON: no photos to count
    }
}

QCoro::Task<ValidationResult> PelmoPictureField::validateField() {
    if (FieldSetup::isHidden(*this))
        co_return ValidationResult::valid();
    const QString title = displayName();
    const QStringList checks{QStringLiteral("minNumberOfPhotos")};
    const QString unknown = co_await FieldSetup::unknownCheck(*this, checks);
    if (!unknown.isEmpty())
        co_return ValidationResult(false, title, unknown);
    const QString images = calculatedProperties.value(QStringLiteral("images"));
    QString minText;
    if (const auto n = photoBound(*this, QStringLiteral("minNumberOfPhotos"), &minText)) {
        // This message is for empty text only. With a minimum of 2, the text "[]" passes on to the
        // count below and is reported as having 0. A minimum of 0 accepts both.
        if (images.isEmpty() && *n > 0)
            co_return ValidationResult(false, title,
                                       QStringLiteral("Se requieren minimo ") + minText +
                                           QStringLiteral(" imagenes y no tiene ninguna"));
        const int count = countImages(images);
        if (count < *n)
            co_return ValidationResult(
                false, title,
                QStringLiteral("Se requieren minimo %1 imagenes y solo tiene %2").arg(*n).arg(count));
    }
    QString maxText;
    // Checked on its own, so a maximum works without a minimum. It is inclusive: with a maximum of
    // 5, five photos pass and six fail.
    if (const auto m = photoBound(*this, QStringLiteral("maxNumberOfPhotos"), &maxText)) {
        const int count = countImages(images);
        if (count > *m)
            co_return ValidationResult(
                false, title,
                QStringLiteral("Se requieren maximo %1 imagenes y tiene %2").arg(*m).arg(count));
    }
    co_return ValidationResult::valid();
}

QCoro::Task<std::shared_ptr<BaseField>> PelmoPictureField::fromMap(OrderedJson::Object map,
                                                                   bool recalculate) {
    auto field = BaseField::create<PelmoPictureField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{{QStringLiteral("images"), QString()}};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}

namespace {
// The file name part of a path (after its last separator).
QString fileNameOf(const QString& path) {
    // Either separator may come last. With none, both searches give -1 and the cut at 0 returns
    // the whole path.
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}
// The extension, dot included; empty when the file name has no dot after its first character.
QString extensionOf(const QString& path) {
    const QString name = fileNameOf(path);
    // The search runs on the file name, so a dot in a folder, as in a.b/photo, is not taken for an
    // extension. The name a.b.jpg gives .jpg, and .jpg alone gives nothing.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot <= 0 ? QString() : name.mid(dot);
}

QString coordinateText(const std::optional<double>& v) {
    // A missing coordinate becomes empty text and not 0, which would be a real place.
    return v ? OrderedJson::doubleText(*v) : QString();
}
} // namespace

QCoro::Task<QString> PelmoPictureField::toFilledFieldXml() {
    using namespace FilledXml;
    const QString listText = calculatedProperties.get(QStringLiteral("images")).value_or(nullText);
    QList<ImageWithCoordinates> pictures;
    if (!listText.isEmpty()) {
        // Read keeping number kinds: 4.0 stays a double, as the list was written.
        const QVariant list = OrderedJson::read(listText);
        if (list.typeId() != QMetaType::QVariantList)
            throw PelmoError(QStringLiteral("The picture list is not a JSON array: ") + listText);
        for (const QVariant& item : list.toList()) {
            if (item.metaType() != QMetaType::fromType<OrderedJson::Object>())
                throw PelmoError(QStringLiteral("A picture entry is not an object"));
            // The pairs are copied into the map type handed to ImageWithCoordinates; their order
            // is lost there, and a repeated key would keep its last value.
            QVariantMap map;
            for (const auto& [key, value] : item.value<OrderedJson::Object>())
                map.insert(key, value);
            pictures.append(ImageWithCoordinates::fromMap(map));
        }
    }
    Out o;
    head(o, *this, QStringLiteral("picture"));
    o.el(QLatin1String("label"), asHeld(*this, QStringLiteral("label")));
    visibleAndMustPrint(o, *this);
    // Written before the files are read. It stays true because each picture below either adds one
    // fileInfo or ends the whole writing with an exception.
    o.el(QLatin1String("numPictures"), QString::number(pictures.size()));
    for (const ImageWithCoordinates& picture : pictures) {
        // The file is read whole, and its Base64 text is a third larger, so 3 MB become 4 MB. The
        // texts of all pictures add up in the one output string.
        const auto bytes = readUploadFile(picture.imageFilePath, UploadFile::picture);
        if (!bytes)
            throw PelmoError(QStringLiteral("Cannot open file, path = '%1' (No such file or directory)")
                                 .arg(picture.imageFilePath));
        // Only the reported name drops the suffix: /p/a.jpg_compressed.jpg is written as /p/a.jpg,
        // while the bytes come from the path as held.
        const QString fileName = QString(picture.imageFilePath)
                                     .replace(QLatin1String(".jpg_compressed.jpg"), QLatin1String(".jpg"));
        o.open(QLatin1String("fileInfo"));
        o.el(QLatin1String("fileName"), fileName);
        // Receives the extension with its dot, such as .jpg, and not a MIME type.
        o.el(QLatin1String("contentType"), extensionOf(picture.imageFilePath));
        o.empty(QLatin1String("comments"));
        o.empty(QLatin1String("fileTypeId"));
        o.empty(QLatin1String("fileTypeName"));
        o.el(QLatin1String("fileLatitude"), coordinateText(picture.latitude));
        o.el(QLatin1String("fileLongitude"), coordinateText(picture.longitude));
        o.empty(QLatin1String("fileCategoryId"));
        // fileName above keeps the folders, while this element has the last part only: /p/a.jpg
        // there, a.jpg here.
        o.el(QLatin1String("serverFileName"), fileNameOf(fileName));
        o.el(QLatin1String("value"), QString::fromLatin1(bytes->toBase64()));
        o.close(QLatin1String("fileInfo"));
    }
    co_return o.s;
}
