/*
 * Builds the parts of a field's filled-form XML that the field types share, and reads the files
 * that capture fields upload. The helpers append to the caller's Out, so the order of the calls is
 * the order of the elements: head first, then the type's own values, then tail. Values come from
 * the live map, where asHeld and orEmpty differ only in what they give for an absent key.
 */
#include "forms/fields/filled_xml.h"

#include "core/errors.h"
#include "core/raster_image.h"
#include "forms/capture_paths.h"

#include <QFile>
#include <QFileInfo>

namespace FilledXml {

QString asHeld(const BaseField& f, const QString& key) {
    auto v = f.calculatedProperties.get(key);
    // A key held with an empty text gives an empty element; only an absent key gives the word
    // null.
    return v ? *v : nullText;
}
QString orEmpty(const BaseField& f, const QString& key) {
    return f.calculatedProperties.value(key);
}

bool isSetFlag(const std::optional<QString>& v) {
    // Any other text clears the flag, so "0" does, and so does "true".
    return !v || v->isEmpty() || *v == QLatin1String("1") || *v == QLatin1String("'1'");
}

void head(Out& o, const BaseField& f, const QString& typeText) {
    o.el(QLatin1String("type"), typeText);
    o.el(QLatin1String("rowNumber"), f.rowNumber);
    o.el(QLatin1String("id"), f.realId);
}
void mustPrint(Out& o, const BaseField& f) {
    // Written as 1 or 0, while `visible` below is written as true or false from the same test.
    o.el(QLatin1String("mustPrint"), isSetFlag(f.calculatedProperties.get(QStringLiteral("mustPrint")))
                                         ? QLatin1String("1")
                                         : QLatin1String("0"));
}
void visibleAndMustPrint(Out& o, const BaseField& f) {
    o.el(QLatin1String("visible"), isSetFlag(f.calculatedProperties.get(QStringLiteral("visible")))
                                       ? QLatin1String("true")
                                       : QLatin1String("false"));
    mustPrint(o, f);
}
void tail(Out& o, const BaseField& f) {
    visibleAndMustPrint(o, f);
    o.el(QLatin1String("parent"), f.parentField);
}

QString simple(const BaseField& f, const QString& typeText,
               std::initializer_list<std::pair<QLatin1String, QString>> values) {
    Out o;
    head(o, f, typeText);
    o.el(QLatin1String("label"), asHeld(f, QStringLiteral("label")));
    // Each value passes through the escaping el, so markup in it stays text: "a<b" is written as
    // "a&lt;b".
    for (const auto& [name, value] : values)
        o.el(name, value);
    tail(o, f);
    return o.s;
}

// Callers must tell two outcomes apart: an empty optional means the file is gone, while an
// exception means it exists but was refused.
std::optional<QByteArray> readUploadFile(const QString& path, UploadFile kind) {
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    QString reason;
    auto bytes = CapturePaths::read(path, maxUploadFileBytes, &reason);
    if (!bytes)
        throw PelmoError(QStringLiteral("Not read for upload: ") + reason);
    // Judged by the content, so a text file renamed to .png is refused; an attachment skips this
    // test.
    if (kind == UploadFile::picture && RasterImage::formatOf(*bytes).isEmpty())
        throw PelmoError(QStringLiteral("Not read for upload: not a PNG, JPEG, GIF or WebP picture: ") +
                         path);
    return bytes;
}

} // namespace FilledXml
