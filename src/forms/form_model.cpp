/*
 * Reads form and table definitions from XML and makes or reuses the fields they describe. The work
 * has two stages: plain functions turn the text into FieldDefinition values, apart from the
 * calling thread when the text is long, and then BaseField::loadFromXml takes the definitions one
 * at a time, returning the registered field for a known type whose key is already live. A table's
 * definition keeps its own element as tableXML, which loadFromXmlToTable later parses again for
 * each row. Missing elements and malformed XML raise PelmoError.
 */
#include "forms/form_model.h"

#include "core/errors.h"
#include "core/off_thread.h"
#include "core/xml_depth.h"
#include "forms/base_field.h"
#include "forms/field_types.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/fields/pelmo_unsupported_field.h"

#include <QDomDocument>
#include <QDomElement>
#include <QTextStream>

namespace {

// The depth check comes before the parser sees the text. Namespace processing is off (the false
// argument), so tag names keep their prefix and localName has to cut it.
QDomDocument parse(const QString& xml) {
    XmlDepth::check(xml, QStringLiteral("definition"));
    QDomDocument doc;
    QString error;
    int line = 0;
    int column = 0;
    if (!doc.setContent(xml, false, &error, &line, &column))
        throw PelmoError(QStringLiteral("XmlParserException: %1 at %2:%3").arg(error).arg(line).arg(column));
    return doc;
}

// For "a:label" the colon is at 1, so the text from 2 on, "label", is returned; a tag without a
// colon comes back whole.
QString localName(const QDomElement& e) {
    const QString tag = e.tagName();
    const qsizetype colon = tag.indexOf(QLatin1Char(':'));
    return colon < 0 ? tag : tag.mid(colon + 1);
}

QString serialised(const QDomNode& node) {
    QString out;
    QTextStream stream(&out);
    // An indent of -1 adds no whitespace, so the text does not gain line breaks or spaces that
    // were not in the definition.
    node.save(stream, -1);
    return out;
}

// Keeps the tags of nested elements, where QDomElement::text() would join only their characters: a
// child holding "a " and a bold "c" gives "a c" there, but keeps the bold tags here.
QString innerXml(const QDomElement& e) {
    QString out;
    for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling())
        out += serialised(n);
    return out;
}

// One field element as its type code, internal name and child texts (a table keeps its whole
// element too): what making the field needs of the document.
struct FieldDefinition {
    QString type;
    QString name;
    PropertyMap definition;
};

FieldDefinition definitionOf(const QDomElement& element) {
    FieldDefinition d;
    d.type = element.attribute(QStringLiteral("type"));
    d.name = element.attribute(QStringLiteral("internalName"));
    // Null for a type code that is not known; its children are then read as plain text and no
    // tableXML is added.
    const FieldType* known = FieldTypes::byCode(d.type);
    const bool markup = known && known->definitionKeepsMarkup;
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        d.definition.set(localName(child), markup ? innerXml(child) : child.text());
    if (known && known->keepsDefinitionXml)
        d.definition.set(QStringLiteral("tableXML"), serialised(element));
    return d;
}

// The fields of a form's definition, in order.
QList<FieldDefinition> formFieldsOf(const QString& xml) {
    const QDomDocument doc = parse(xml);
    const QDomElement root = doc.firstChildElement(QStringLiteral("form"));
    if (root.isNull())
        throw PelmoError(QStringLiteral("Bad state: No element"));
    const QDomElement fieldsElement = root.firstChildElement(QStringLiteral("fields"));
    if (fieldsElement.isNull())
        throw PelmoError(QStringLiteral("Bad state: No element"));
    QList<FieldDefinition> out;
    // Only direct children are taken, so the fields nested inside a table field are not listed
    // among the form's own.
    for (QDomElement e = fieldsElement.firstChildElement(QStringLiteral("field")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("field")))
        out << definitionOf(e);
    return out;
}

// The fields of a row of the first table field of a definition, in order.
QList<FieldDefinition> rowFieldsOf(const QString& xml) {
    const QDomDocument doc = parse(xml);
    QDomElement table;
    // The document's list includes its root element, which matters here: tableXML has the table
    // field itself as its root.
    const QDomNodeList all = doc.elementsByTagName(QStringLiteral("field"));
    for (int i = 0; i < all.size() && table.isNull(); ++i) {
        const QDomElement e = all.at(i).toElement();
        if (e.attribute(QStringLiteral("type")) == PelmoTableField::typeCode)
            table = e;
    }
    if (table.isNull())
        throw PelmoError(QStringLiteral("Bad state: No element"));
    QList<FieldDefinition> out;
    // Called on an element, this lists descendants only, at any depth, so the table is not among
    // its own row fields.
    const QDomNodeList rowFields = table.elementsByTagName(QStringLiteral("field"));
    for (int i = 0; i < rowFields.size(); ++i)
        out << definitionOf(rowFields.at(i).toElement());
    return out;
}

// A definition of megabytes (a label or a list pasted whole) is read apart from the window's
// thread: parsing it holds the window for most of a second. Short ones here, without a wait.
constexpr qsizetype kReadHere = 256 * 1024;

// The size counts UTF-16 units, not bytes: a text of 262144 is still read here, one of 262145 goes
// to OffThread. The lambda owns its text, so the work does not depend on the caller's string.
QCoro::Task<QList<FieldDefinition>> read(QString xml, QList<FieldDefinition> (*fieldsOf)(const QString&)) {
    if (xml.size() <= kReadHere)
        co_return fieldsOf(xml);
    // Named, the work and its task: g++ 12 destroys the temporaries of a co_await that throws twice.
    auto work = [xml = std::move(xml), fieldsOf] { return fieldsOf(xml); };
    QCoro::Task<QList<FieldDefinition>> running = OffThread::run(std::move(work));
    co_return co_await std::move(running);
}

} // namespace

QCoro::Task<std::shared_ptr<BaseField>> BaseField::fromMap(OrderedJson::Object map, QString className,
                                                           bool recalculate) {
    // An unknown class name, or a type without a rebuild function, gives a null pointer and not an
    // error; callers must test for it.
    const FieldType* type = FieldTypes::byClassName(className);
    if (!type || !type->rebuild)
        co_return std::shared_ptr<BaseField>();
    co_return co_await type->rebuild(std::move(map), recalculate);
}

QCoro::Task<std::shared_ptr<BaseField>>
BaseField::loadFromXml(QString fieldType, QString name, PropertyMap definition, QString actionGuid,
                       qint64 formInstanceId, qint64 formLinkId, qint64 originalFormId, QString rowNumber,
                       Form parentForm, std::shared_ptr<BaseField> parentTable, qint64 visitId) {
    const FieldType* known = FieldTypes::byCode(fieldType);
    // The text "null" stands for the main form and must stay equal to what targetOf in the formula
    // engine writes for main-form references, or those would find no field. Inside a table it is
    // the table's id, or its internalName when the id is empty.
    const QString parentId = !parentTable                ? QStringLiteral("null")
                             : parentTable->id.isEmpty() ? parentTable->internalName
                                                         : parentTable->id;
    Args args;
    args.actionGuid = actionGuid;
    args.formInstanceId = formInstanceId;
    args.formLinkId = formLinkId;
    args.internalName = name;
    args.originalFormId = originalFormId;
    args.parentField = parentId;
    args.parentFieldId = parentId;
    args.parentForm = std::move(parentForm);
    args.rowNumber = rowNumber;
    args.type = fieldType;
    args.visitId = visitId;
    if (known) {
        // Read before definition is moved into the arguments below. A definition without an id is
        // keyed by its name: with no id and the name "qty", the key's field id is "qty".
        const QString definitionId = definition.value(QStringLiteral("id"));
        const FieldKey key{definitionId.isEmpty() ? name : definitionId,
                           originalFormId,
                           formInstanceId,
                           parentId,
                           rowNumber,
                           formLinkId,
                           actionGuid,
                           visitId};
        // The live field is returned as it stands, with its values; the definition just read is
        // not applied to it.
        if (auto existing = formFields.value(key))
            co_return existing;
        args.properties = std::move(definition);
        co_return known->make(std::move(args));
    }
    // A type code that is not known still yields a field, so the form loads and the fields after
    // it keep their places. No registry lookup is made for it.
    args.properties = std::move(definition);
    co_return create<PelmoUnsupportedField>(std::move(args));
}

QCoro::Task<FormModel> FormModel::loadFromXml(Form form, QString actionGuid, qint64 formInstanceId,
                                              qint64 formLinkId, qint64 originalFormId, QString rowNumber,
                                              qint64 visitId, std::optional<Person> person) {
    // Named: g++ 12 destroys the temporaries of a co_await that throws twice.
    QCoro::Task<QList<FieldDefinition>> reading = read(form.formXML, &formFieldsOf);
    const QList<FieldDefinition> definitions = co_await std::move(reading);
    FormModel model;
    model.formName = form.formName;
    model.formVersion = form.formVersion;
    model.person = std::move(person);
    // Awaited one after another, which keeps model.fields in definition order. The null parent
    // table makes these main-form fields.
    for (const FieldDefinition& d : definitions)
        model.fields << co_await BaseField::loadFromXml(d.type, d.name, d.definition, actionGuid,
                                                        formInstanceId, formLinkId, originalFormId, rowNumber,
                                                        form, nullptr, visitId);
    co_return model;
}

QCoro::Task<FormModel> FormModel::loadFromXmlToTable(QString actionGuid, qint64 formInstanceId,
                                                     qint64 formLinkId, qint64 originalFormId,
                                                     QString rowNumber, qint64 visitId,
                                                     std::shared_ptr<PelmoTableField> tableField, Form form,
                                                     QString tableXml) {
    QCoro::Task<QList<FieldDefinition>> reading = read(tableXml, &rowFieldsOf); // named, as above
    const QList<FieldDefinition> definitions = co_await std::move(reading);
    // Only the fields are filled in: the name stays empty, the version -1 and the person unset.
    // Passing tableField as the parent is what sets these keys apart from main-form ones, and
    // rowNumber sets one row apart from another.
    FormModel model;
    for (const FieldDefinition& d : definitions)
        model.fields << co_await BaseField::loadFromXml(d.type, d.name, d.definition, actionGuid,
                                                        formInstanceId, formLinkId, originalFormId, rowNumber,
                                                        form, tableField, visitId);
    co_return model;
}
