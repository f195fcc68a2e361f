#pragma once
#include "core/errors.h"
#include "records/form.h"
#include "records/person.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

class BaseField;
class PelmoTableField;
class Visit;
struct VisitCategory;
struct PointOfSale;

// A field whose element cannot be written: the filled form must not leave without it.
class FilledFormFieldError : public PelmoError {
public:
    FilledFormFieldError(const QString& fieldId, const QString& error)
        : PelmoError(QStringLiteral("No se pudo escribir el campo ") + fieldId + QStringLiteral(": ") +
                     error),
          fieldId(fieldId) {}
    QString fieldId;
};

// A loaded form (or one table row): its name, version, fields in definition order and the person
// who fills it.
class FormModel {
public:
    QString formName;
    qint64 formVersion = -1;
    QList<std::shared_ptr<BaseField>> fields;
    std::optional<Person> person;

    // Reads the main-form fields of a form definition (fields already registered are reused).
    static QCoro::Task<FormModel> loadFromXml(Form form, QString actionGuid, qint64 formInstanceId,
                                              qint64 formLinkId, qint64 originalFormId, QString rowNumber,
                                              qint64 visitId, std::optional<Person> person);
    // Reads the fields of one row of a table field from the table's definition XML.
    static QCoro::Task<FormModel> loadFromXmlToTable(QString actionGuid, qint64 formInstanceId,
                                                     qint64 formLinkId, qint64 originalFormId,
                                                     QString rowNumber, qint64 visitId,
                                                     std::shared_ptr<PelmoTableField> tableField, Form form,
                                                     QString tableXml);

    // The filled-form XML of this form for one form instance (filled_form_xml.cpp). Stores the
    // first document written for the instance. Other failures (instance not found, database) are
    // printed and give the empty text; a field whose element cannot be written raises
    // FilledFormFieldError and nothing is stored, so the caller keeps the instance unsent.
    QCoro::Task<QString> toFilledFormXml(std::optional<Visit> visit, std::optional<VisitCategory> category,
                                         std::optional<PointOfSale> pointOfSale, qint64 formInstanceId) const;
};
