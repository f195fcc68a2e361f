#pragma once
#include "forms/base_field.h"

#include <QByteArray>
#include <QLatin1String>
#include <QString>
#include <initializer_list>
#include <optional>
#include <utility>

// The pieces the field types write their elements of the filled-form XML with.
namespace FilledXml {

// The children of one field element, as text.
class Out {
public:
    QString s;

    // <name>escaped value</name>
    void el(QLatin1String name, QLatin1String constant) {
        open(name);
        s += constant;
        close(name);
    }
    void el(QLatin1String name, const QString& value) {
        open(name);
        for (const QChar c : value) {
            if (c == u'&')
                s += QLatin1String("&amp;");
            else if (c == u'<')
                s += QLatin1String("&lt;");
            else if (c == u'>')
                s += QLatin1String("&gt;");
            else
                s += c;
        }
        close(name);
    }
    // The value written unchanged, its markup becoming child elements.
    void markup(QLatin1String name, const QString& value) {
        open(name);
        s += value;
        close(name);
    }
    void empty(QLatin1String name) {
        open(name);
        close(name);
    }
    void selfClosing(QLatin1String name) {
        s += u'<';
        s += name;
        s += QLatin1String("/>");
    }
    void open(QLatin1String name) {
        s += u'<';
        s += name;
        s += u'>';
    }
    void close(QLatin1String name) {
        s += QLatin1String("</");
        s += name;
        s += u'>';
    }
};

inline const QString nullText = QStringLiteral("null");

// A live value as held: the four letters null when the field does not hold it.
QString asHeld(const BaseField& f, const QString& key);
QString orEmpty(const BaseField& f, const QString& key);
// A flag that is set when absent, empty, 1 or '1'.
bool isSetFlag(const std::optional<QString>& v);

// type, rowNumber, id.
void head(Out& o, const BaseField& f, const QString& typeText);
void mustPrint(Out& o, const BaseField& f);
void visibleAndMustPrint(Out& o, const BaseField& f);
// visible, mustPrint, parent.
void tail(Out& o, const BaseField& f);
// type, rowNumber, id, label (as held), the given value elements, visible, mustPrint, parent.
QString simple(const BaseField& f, const QString& typeText,
               std::initializer_list<std::pair<QLatin1String, QString>> values);

// What a capture field uploads; a picture must be one by its bytes.
enum class UploadFile { picture, attachment };
// The most a picture or attachment may weigh: it travels base64 inside one SOAP request.
inline constexpr qint64 maxUploadFileBytes = 25LL * 1024 * 1024;
// The file as a regular file the program may read for upload (a picture of a raster format, at
// most `maxUploadFileBytes`), or nothing when it is gone; raises for any other file.
std::optional<QByteArray> readUploadFile(const QString& path, UploadFile kind);

} // namespace FilledXml
