#include "forms/form_model.h"

#include "core/errors.h"
#include "core/xml_depth.h"
#include "forms/base_field.h"
#include "forms/field_types.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/fields/pelmo_unsupported_field.h"

#include <QDomDocument>
#include <QDomElement>
#include <QTextStream>

namespace {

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

QString localName(const QDomElement& e) {
    const QString tag = e.tagName();
    const qsizetype colon = tag.indexOf(QLatin1Char(':'));
    return colon < 0 ? tag : tag.mid(colon + 1);
}

QString serialised(const QDomNode& node) {
    QString out;
    QTextStream stream(&out);
    node.save(stream, -1);
    return out;
}

QString innerXml(const QDomElement& e) {
    QString out;
    for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling())
        out += serialised(n);
    return out;
}

} // namespace

QCoro::Task<std::shared_ptr<BaseField>> BaseField::fromMap(OrderedJson::Object map, QString className,
                                                           bool recalculate) {
    const FieldType* type = FieldTypes::byClassName(className);
    if (!type || !type->rebuild)
        co_return std::shared_ptr<BaseField>();
    co_return co_await type->rebuild(std::move(map), recalculate);
}

QCoro::Task<std::shared_ptr<BaseField>>
BaseField::loadFromXml(QDomElement element, QString actionGuid, qint64 formInstanceId, qint64 formLinkId,
                       qint64 originalFormId, QString rowNumber, Form parentForm,
                       std::shared_ptr<BaseField> parentTable, qint64 visitId) {
    const QString fieldType = element.attribute(QStringLiteral("type"));
    const QString name = element.attribute(QStringLiteral("internalName"));
    const FieldType* known = FieldTypes::byCode(fieldType);
    const bool markup = known && known->definitionKeepsMarkup;
    PropertyMap definition;
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        definition.set(localName(child), markup ? innerXml(child) : child.text());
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
        const QString definitionId = definition.value(QStringLiteral("id"));
        const FieldKey key{definitionId.isEmpty() ? name : definitionId,
                           originalFormId,
                           formInstanceId,
                           parentId,
                           rowNumber,
                           formLinkId,
                           actionGuid,
                           visitId};
        if (auto existing = formFields.value(key))
            co_return existing;
        if (known->keepsDefinitionXml)
            definition.set(QStringLiteral("tableXML"), serialised(element));
        args.properties = std::move(definition);
        co_return known->make(std::move(args));
    }
    args.properties = std::move(definition);
    co_return create<PelmoUnsupportedField>(std::move(args));
}

QCoro::Task<FormModel> FormModel::loadFromXml(Form form, QString actionGuid, qint64 formInstanceId,
                                              qint64 formLinkId, qint64 originalFormId, QString rowNumber,
                                              qint64 visitId, std::optional<Person> person) {
    const QDomDocument doc = parse(form.formXML);
    const QDomElement root = doc.firstChildElement(QStringLiteral("form"));
    if (root.isNull())
        throw PelmoError(QStringLiteral("Bad state: No element"));
    const QDomElement fieldsElement = root.firstChildElement(QStringLiteral("fields"));
    if (fieldsElement.isNull())
        throw PelmoError(QStringLiteral("Bad state: No element"));
    FormModel model;
    model.formName = form.formName;
    model.formVersion = form.formVersion;
    model.person = std::move(person);
    for (QDomElement e = fieldsElement.firstChildElement(QStringLiteral("field")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("field"))) {
        model.fields << co_await BaseField::loadFromXml(e, actionGuid, formInstanceId, formLinkId,
                                                        originalFormId, rowNumber, form, nullptr, visitId);
    }
    co_return model;
}

QCoro::Task<FormModel> FormModel::loadFromXmlToTable(QString actionGuid, qint64 formInstanceId,
                                                     qint64 formLinkId, qint64 originalFormId,
                                                     QString rowNumber, qint64 visitId,
                                                     std::shared_ptr<PelmoTableField> tableField, Form form,
                                                     QString tableXml) {
    const QDomDocument doc = parse(tableXml);
    QDomElement table;
    const QDomNodeList all = doc.elementsByTagName(QStringLiteral("field"));
    for (int i = 0; i < all.size() && table.isNull(); ++i) {
        const QDomElement e = all.at(i).toElement();
        if (e.attribute(QStringLiteral("type")) == PelmoTableField::typeCode)
            table = e;
    }
    if (table.isNull())
        throw PelmoError(QStringLiteral("Bad state: No element"));
    FormModel model;
    const QDomNodeList rowFields = table.elementsByTagName(QStringLiteral("field"));
    for (int i = 0; i < rowFields.size(); ++i) {
        model.fields << co_await BaseField::loadFromXml(rowFields.at(i).toElement(), actionGuid,
                                                        formInstanceId, formLinkId, originalFormId, rowNumber,
                                                        form, tableField, visitId);
    }
    co_return model;
}
