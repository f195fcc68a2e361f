/*
 * Makes the fields that stand for the user's person, the form's visit and the datasources, so that
 * they can be looked up like fields of the form. Each method takes the calling field's key with a
 * pseudo name as field id, returns if that key is taken, reads the records into a PropertyMap and
 * registers a new field in formFields. The registry is shared and the reads can suspend, so the
 * key is tested again after the last one; no await stands between that test and the insert.
 */
#include "core/ordered_json.h"
#include "forms/base_field.h"
#include "forms/fields/pelmo_datasource_list_field.h"
#include "forms/fields/pelmo_person_field.h"
#include "forms/fields/pelmo_visit_field.h"
#include "records/datasource.h"
#include "records/form_instance.h"
#include "records/person.h"
#include "records/point_of_sale.h"
#include "records/visit.h"
#include "records/visit_category.h"
#include "store/user.h"

namespace {
// The members of the field that makes a pseudo field, with the pseudo field's own values.
BaseField::Args pseudoArgs(const BaseField& f, PropertyMap values) {
    // The context is copied from the calling field, so the pseudo field belongs to the same form
    // instance, row and visit; only the properties are its own.
    BaseField::Args a;
    a.actionGuid = f.actionGuid;
    a.formInstanceId = f.formInstanceId;
    a.formLinkId = f.formLinkId;
    a.originalFormId = f.originalFormId;
    a.parentFieldId = f.parentFieldId;
    a.parentForm = f.parentForm;
    a.rowNumber = f.rowNumber;
    a.visitId = f.visitId;
    a.properties = std::move(values);
    return a;
}

// An absent number gives an empty text, which keeps it apart from a coordinate of 0.
QString realText(const std::optional<double>& v) {
    return v ? OrderedJson::doubleText(*v) : QString();
}
} // namespace

QCoro::Task<> BaseField::addPersonField() {
    const FieldKey key = fieldKey.withFieldId(PelmoPersonField::pseudoName);
    if (formFields.contains(key))
        co_return;
    PersonDatabaseHandler people;
    // Without a personId the search is for -1; if nobody is found no field is registered, and a
    // later call tries again.
    const auto person = co_await people.getById(User::personId.value_or(-1));
    if (!person || formFields.contains(key))
        co_return;
    // A missing detail is set as an empty text and not left out, so contains() is true for each of
    // these names.
    PropertyMap values;
    values.set(QStringLiteral("personId"), person->serverId ? QString::number(*person->serverId) : QString());
    values.set(QStringLiteral("name"), person->name.value_or(QString()));
    values.set(QStringLiteral("email"), person->email.value_or(QString()));
    values.set(QStringLiteral("cellPhone"), person->cellPhone.value_or(QString()));
    values.set(QStringLiteral("fixedPhone"), person->fixedPhone.value_or(QString()));
    values.set(QStringLiteral("personNumber"), person->personName.value_or(QString()));
    values.set(QStringLiteral("defaultWarehouse"), User::defaultWarehouse.value_or(QString()));
    auto field = create<PelmoPersonField>(pseudoArgs(*this, std::move(values)));
    formFields.insert(key, field);
}

QCoro::Task<> BaseField::addVisitField() {
    const FieldKey key = fieldKey.withFieldId(PelmoVisitField::pseudoName);
    if (formFields.contains(key))
        co_return;
    VisitDatabaseHandler visits;
    std::optional<Visit> visit = co_await visits.getById(fieldKey.visitId);
    if (!visit) {
        // Filled first on a visit made on the device that has taken its server id since: the
        // instance knows the visit's id of now.
        const std::optional<qint64> now =
            co_await FormInstanceDatabaseHandler::visitIdOf(fieldKey.formInstanceId);
        // If the key holds 7 and the instance now says 812, the visit is read again as 812. The
        // key itself keeps 7, so fields of this form still find the pseudo field under the id they
        // carry.
        if (now && *now != fieldKey.visitId)
            visit = co_await visits.getById(*now);
    }
    if (!visit)
        co_return;
    const auto pos = co_await PointOfSaleDatabaseHandler::getById(visit->posId.value_or(-1));
    const auto category = co_await VisitCategoryDatabaseHandler::getById(visit->categoryId.value_or(-1));
    // Another call may have registered the field during the reads above; without this second test
    // the insert would replace a field already in use.
    if (formFields.contains(key))
        co_return;
    PropertyMap values;
    values.set(QStringLiteral("customerPOSCode"), pos ? pos->PointOfSalesCode : QString());
    values.set(QStringLiteral("customerPOSName"), pos ? pos->PointOfSalesName : QString());
    values.set(QStringLiteral("categoryName"), category ? category->name : QString());
    // Without a point of sale the ids become "-1" and the names empty texts, so a formula gets a
    // number wherever it expects an id.
    values.set(QStringLiteral("priceListHeaderId"),
               pos ? QString::number(pos->PriceListHeaderId) : QStringLiteral("-1"));
    values.set(QStringLiteral("paymentTermId"),
               pos ? QString::number(pos->DefaultPaymentTermId) : QStringLiteral("-1"));
    values.set(QStringLiteral("priceListName"), pos ? pos->PriceListName : QString());
    values.set(QStringLiteral("paymentTermName"), pos ? pos->DefaultPaymentTermName : QString());
    values.set(QStringLiteral("passInfo"), visit->passInfo.value_or(QString()));
    values.set(QStringLiteral("latitude"), realText(visit->latitude));
    values.set(QStringLiteral("longitude"), realText(visit->longitude));
    values.set(QStringLiteral("customerId"), pos ? QString::number(pos->customerId) : QStringLiteral("-1"));
    values.set(QStringLiteral("posId"), pos ? QString::number(pos->serverId) : QStringLiteral("-1"));
    // A visit without a server id yet gives "-1" here, not the id it was found by.
    values.set(QStringLiteral("id"),
               visit->serverId ? QString::number(*visit->serverId) : QStringLiteral("-1"));
    // Registered under its own key (the visit's id) by its making, and under the pseudo key.
    auto field = create<PelmoVisitField>(pseudoArgs(*this, std::move(values)));
    formFields.insert(key, field);
}

QCoro::Task<> BaseField::addDatasourceField() {
    const FieldKey key = fieldKey.withFieldId(PelmoDatasourceListField::pseudoName);
    if (formFields.contains(key))
        co_return;
    const auto sources = co_await DatasourceDatabaseHandler::getAll();
    if (formFields.contains(key))
        co_return;
    PropertyMap values;
    // A repeated name keeps its first place and takes the last table: A to t1, B to t2, A to t3
    // leaves A with t3, then B with t2. Sources without a name share the empty key.
    for (const auto& source : sources)
        values.set(source.dataSourceName.value_or(QString()), source.tableName.value_or(QString()));
    // Made even when there are no sources; the empty field then spares later calls the query.
    auto field = create<PelmoDatasourceListField>(pseudoArgs(*this, std::move(values)));
    formFields.insert(key, field);
}
