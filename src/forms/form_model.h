#pragma once
#include "records/form.h"
#include "records/person.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

class BaseField;
class PelmoTableField;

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
    static QCoro::Task<FormModel> loadFromXmlToTable(QString actionGuid, qint64 formInstanceId, qint64 formLinkId,
                                                     qint64 originalFormId, QString rowNumber, qint64 visitId,
                                                     std::shared_ptr<PelmoTableField> tableField, Form form,
                                                     QString tableXml);
};
