// The filled-form XML: header, person, visit and the fields' elements, laid out for the server.
#include "core/date_helper.h"
#include "core/debug_log.h"
#include "core/guarded.h"
#include "core/ordered_json.h"
#include "forms/base_field.h"
#include "forms/form_model.h"
#include "forms/xml_element.h"
#include "records/form_instance.h"
#include "records/point_of_sale.h"
#include "records/visit.h"
#include "records/visit_category.h"
#include "store/user.h"

namespace {

// An absent number stays absent instead of turning into "0", so a visit without a server id can be
// told from one whose id is zero.
std::optional<QString> numberText(const std::optional<qint64>& n) {
    return n ? std::optional<QString>(QString::number(*n)) : std::nullopt;
}

// Elements 1 to 10 of the document.
void _buildBasicFormElements(XmlElement& form, const QString& formName, qint64 formVersion,
                             const FormInstance& instance, const QString& filledDate) {
    // Name and version come from the form model, while the link id, unique id and position come
    // from the saved instance.
    form.add(QStringLiteral("formName"), formName);
    form.add(QStringLiteral("formVersion"), QString::number(formVersion));
    form.add(QStringLiteral("formLinkId"), QString::number(instance.formLinkId));
    form.add(QStringLiteral("uniqueId"), instance.uniqueId);
    // A position with either coordinate at zero was never really taken.
    const bool located = instance.latitude != 0 && instance.longitude != 0;
    // Both coordinates are zeroed together: latitude 0 with longitude 12.5 is written as 0 for
    // both. The two texts are made once, so coords and the separate elements below cannot
    // disagree.
    const QString latitude = OrderedJson::doubleText(located ? instance.latitude : 0.0);
    const QString longitude = OrderedJson::doubleText(located ? instance.longitude : 0.0);
    form.add(QStringLiteral("coords"),
             QStringLiteral("(") + latitude + QStringLiteral(", ") + longitude + u')');
    form.add(QStringLiteral("latitude"), latitude);
    form.add(QStringLiteral("longitude"), longitude);
    form.add(QStringLiteral("filledDate"), filledDate);
    form.add(QStringLiteral("app"), QStringLiteral("v2"));
    // This is the moment the document is built, not a value read from the instance, so building
    // the same instance again later gives a different text.
    form.add(QStringLiteral("sentDate"), DateHelper::nowMMDDYYYYHHMM());
}

// The block is added even without a person. Each value read through the lambda is then absent,
// except personNumber, which falls back to an empty string; companyId comes from User and does not
// depend on the person.
void _buildPersonWhoFilledForm(XmlElement& form, const std::optional<Person>& person) {
    XmlElement& who = form.add(XmlElement(QStringLiteral("personWhoFilledForm")));
    auto of = [&](std::optional<QString> Person::*member) {
        return person ? (*person).*member : std::nullopt;
    };
    who.add(QStringLiteral("personName"), of(&Person::name));
    who.add(QStringLiteral("personEmail"), of(&Person::email));
    who.add(QStringLiteral("personCellPhone"), of(&Person::cellPhone));
    who.add(QStringLiteral("companyId"), User::getCompanyId());
    who.add(QStringLiteral("personFixedPhone"), of(&Person::fixedPhone));
    who.add(QStringLiteral("personNumber"), of(&Person::personName).value_or(QString()));
}

// The error is wrapped and reported but not thrown, so a problem in the visit block does not stop
// the rest of the document from being built.
void reportEventError(const QString& error) {
    Guarded::report(std::make_exception_ptr(PelmoError(error)), QStringLiteral("filled-form event"));
}

// The visit block; cut short where the category, the point of sale or a date is missing.
void _buildEventInfo(XmlElement& form, const Visit& visit, const std::optional<VisitCategory>& category,
                     const std::optional<PointOfSale>& pointOfSale, const QString& filledDate) {
    // The element joins the form before any check is made, so an early return leaves a shortened
    // block in the document with whatever was added up to then.
    XmlElement& event = form.add(XmlElement(QStringLiteral("event")));
    event.add(QStringLiteral("eventId"), numberText(visit.serverId));
    event.add(QStringLiteral("eventActivityId"), numberText(visit.categoryId));
    if (!category) {
        reportEventError(QStringLiteral("Null check operator used on a null value: the visit's category"));
        return;
    }
    event.add(QStringLiteral("eventActivityName"), category->name);
    event.add(QStringLiteral("eventCustomerId"), numberText(visit.posId));
    if (!pointOfSale) {
        reportEventError(
            QStringLiteral("Null check operator used on a null value: the visit's point of sale"));
        return;
    }
    event.add(QStringLiteral("eventCustomerCode"), pointOfSale->PointOfSalesCode);
    event.add(QStringLiteral("eventCustomerName"), pointOfSale->PointOfSalesName);
    event.add(QStringLiteral("eventPassInfo"), visit.passInfo);
    event.add(QStringLiteral("eventStart"), visit.startScheduled.value_or(QString()));
    event.add(QStringLiteral("eventEnd"), visit.endScheduled.value_or(QString()));
    // Only the delay depends on parsing the dates. If either parse throws, the error is reported
    // and the delay is left out, while the elements above stay.
    try {
        const QDateTime filled = DateHelper::parseDateTimeMMDDYYYHHMM(filledDate);
        const QDateTime start =
            DateHelper::parseStringToDateTimeWithAmPm(visit.startScheduled.value_or(QString()));
        // Positive when the form was filled after the scheduled start. A difference of 90 seconds
        // gives 1, minus 90 seconds gives -1, and 30 seconds either way gives 0.
        const qint64 minutes = start.msecsTo(filled) / 60000; // toward zero
        event.add(QStringLiteral("delay"), QString::number(minutes));
    } catch (...) {
        reportEventError(currentErrorText());
    }
}

// Result of one field's job. An empty error marks success, and only then is the element used.
struct FieldOutcome {
    XmlElement element;
    QString error;
};

// One field's element, parsed from its writer's text; a failure is kept, not raised.
QCoro::Task<FieldOutcome> fieldJob(std::shared_ptr<BaseField> field) {
    FieldOutcome outcome;
    try {
        const QString text = co_await field->toFilledFieldXml();
        // The wrapper gives the writer's text a single root to parse. Empty text becomes a field
        // element without children, which the collecting loop skips. Malformed text that makes the
        // parser throw counts as this field's error.
        outcome.element = XmlElement::parse(QStringLiteral("<field>") + text + QStringLiteral("</field>"));
    } catch (...) {
        outcome.error = currentErrorText();
        DebugLog::print(QStringLiteral("Error processing field ") + field->realId + QStringLiteral(": ") +
                        outcome.error);
    }
    co_return outcome;
}

// Every writer is started before any is waited for; the elements keep the fields' order. A field
// that cannot be written fails the whole document rather than leave it out unnoticed.
QCoro::Task<XmlElement> _getFilledFieldsXml(QList<std::shared_ptr<BaseField>> fields) {
    // A QCoro task starts running when its coroutine is called, so filling this vector is what
    // sets the writers going. Tasks can be moved but not copied, hence the std::vector and the
    // move when each is awaited.
    std::vector<QCoro::Task<FieldOutcome>> jobs;
    jobs.reserve(fields.size());
    for (const auto& field : fields)
        jobs.push_back(fieldJob(field));
    XmlElement result(QStringLiteral("fields"));
    std::optional<FilledFormFieldError> failure;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        // Awaiting by index keeps the fields' order whichever writer finishes first.
        FieldOutcome outcome = co_await std::move(jobs[size_t(i)]);
        // Only the first failure in field order is kept, and the loop goes on so that the
        // remaining jobs are still awaited before the throw. If the second and third of three
        // fields fail, the exception names the second.
        if (!outcome.error.isEmpty()) {
            if (!failure)
                failure.emplace(fields[i]->realId, outcome.error);
            continue;
        }
        if (!outcome.element.hasChildren())
            continue; // the field writes nothing
        result.add(std::move(outcome.element));
    }
    if (failure)
        throw *failure;
    result.selfClosing = !result.hasChildren();
    co_return result;
}

} // namespace

// Callers have two kinds of failure to handle: a field that cannot be written raises
// FilledFormFieldError, while any other exception is logged and gives an empty string.
QCoro::Task<QString> FormModel::toFilledFormXml(std::optional<Visit> visit,
                                                std::optional<VisitCategory> category,
                                                std::optional<PointOfSale> pointOfSale,
                                                qint64 formInstanceId) const {
    // Copied first: the model may change while the writers wait.
    const QList<std::shared_ptr<BaseField>> fieldList = fields;
    const QString name = formName;
    const qint64 version = formVersion;
    const std::optional<Person> who = person;
    QString document;
    try {
        // A missing instance is thrown as an error inside this try, so it ends in the catch-all
        // below and the caller gets an empty string.
        std::optional<FormInstance> instance =
            co_await FormInstanceDatabaseHandler::getByIdStrictly(formInstanceId);
        if (!instance)
            throw PelmoError(QStringLiteral("Bad state: form instance %1 not found").arg(formInstanceId));
        const QString filledDate = instance->filledDate;
        XmlElement form(QStringLiteral("form"));
        _buildBasicFormElements(form, name, version, *instance, filledDate);
        form.add(QStringLiteral("filledDate"), filledDate);
        _buildPersonWhoFilledForm(form, who);
        if (visit)
            _buildEventInfo(form, *visit, category, pointOfSale, filledDate);
        form.add(co_await _getFilledFieldsXml(fieldList));
        document = form.toDocument();
        // An instance that already had XML when it was read above is not written to, yet the newly
        // built document is still returned. The store is awaited inside the try, so an exception
        // from it also gives an empty result.
        if (instance->formXML.isEmpty() && !document.isEmpty()) {
            FormInstanceDatabaseHandler handler;
            co_await handler.storeXmlIfEmpty(formInstanceId, document);
        }
    } catch (const FilledFormFieldError& e) {
        // This handler has to come before the catch-all, which would otherwise turn a field
        // failure into an empty string and lose which field it was.
        DebugLog::print(QStringLiteral("Error generating form XML: ") + e.message());
        throw;
    } catch (...) {
        DebugLog::print(QStringLiteral("Error generating form XML: ") + currentErrorText());
        co_return QString();
    }
    co_return document;
}
