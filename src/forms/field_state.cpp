/*
 * Writes a field as JSON, hands its state to the store and rebuilds a field from what was stored.
 * The JSON is a head of the field's own members followed by the parent form as the last member;
 * the two are produced apart, so that the long form text can be shared between fields. A rebuild
 * reads the constructor's arguments with argsFromMap and then runs restoreState on the new object.
 * The last functions take fields out of the registry by parts of their key.
 */
#include "forms/base_field.h"

#include "core/errors.h"
#include "forms/form_screen_busy.h"
#include "forms/store_batch.h"
#include "records/form_field.h"
#include "records/record_values.h"

#include <QHash>

// The field JSON, the stored field state and the rebuild from it.

namespace {
// A property without a value becomes an invalid QVariant, not an empty text, so that the two
// remain distinct.
QVariant textMap(const PropertyMap& map) {
    OrderedJson::Object o;
    o.reserve(map.size());
    for (const auto& [k, v] : map)
        o.append({k, v ? QVariant(*v) : QVariant()});
    return QVariant::fromValue(o);
}
} // namespace

OrderedJson::Object BaseField::toMap() const {
    // The parent form has to come last: toJson writes it there, and noteRestoredFrom cuts the text
    // on that assumption.
    OrderedJson::Object members = headMembers();
    members.append({QStringLiteral("parentForm"), QVariant::fromValue(parentForm.toMap())});
    return members;
}

OrderedJson::Object BaseField::headMembers() const {
    // The order is part of the stored text. Moving, adding or renaming a member changes the digest
    // of a field whose state is the same, and sameMembers compares by position.
    return {{QStringLiteral("type"), type},
            {QStringLiteral("internalName"), internalName},
            {QStringLiteral("id"), properties.value(QStringLiteral("id"))},
            {QStringLiteral("rowNumber"), rowNumber},
            {QStringLiteral("parentField"), parentField},
            {QStringLiteral("properties"), textMap(properties)},
            {QStringLiteral("calculatedProperties"), textMap(calculatedProperties)},
            {QStringLiteral("fieldKey"), QVariant::fromValue(fieldKey.toMap())},
            {QStringLiteral("realId"), realId},
            {QStringLiteral("formInstanceId"), formInstanceId},
            {QStringLiteral("actionGuid"), actionGuid},
            {QStringLiteral("formLinkId"), formLinkId},
            {QStringLiteral("originalFormId"), originalFormId},
            {QStringLiteral("parentFieldId"), parentFieldId},
            {QStringLiteral("visitId"), visitId}};
}

namespace {
// The JSON of the forms that fields were made with, written once per form: every field of a form
// (every cell of every table row) carries the same text, the whole definition included.
struct FormJson {
    Form form;
    QString json;
    QByteArray utf8;
};

// The short members are compared first and the long definition last, so different forms mostly
// part early. Whatever Form::toJson writes has to be compared here, or a changed form would be
// given the text of the earlier one.
bool sameForm(const Form& a, const Form& b) {
    return a._id == b._id && a.serverId == b.serverId && a.formVersion == b.formVersion &&
           a.published == b.published && a.active == b.active && a.hasTableField == b.hasTableField &&
           a.originalFormId == b.originalFormId &&
           a.canOpenMultipleIndependentForms == b.canOpenMultipleIndependentForms &&
           a.canShare == b.canShare && a.formName == b.formName && a.formDescription == b.formDescription &&
           a.formXML == b.formXML;
}

// The reference points into the list and holds until the entry is pushed out by later forms, so
// callers copy the texts at once. The list is shared by the fields without a lock, so calls belong
// on one thread.
const FormJson& formJsonOf(const Form& form) {
    // A few forms are open at a time (a form, its row screens, a linked form): the most recent first.
    static QList<std::shared_ptr<const FormJson>> recent;
    constexpr int kept = 8;
    for (int i = 0; i < recent.size(); ++i) {
        if (sameForm(recent.at(i)->form, form)) {
            // A hit moves to the front, which leaves the form unused for longest at the end.
            if (i > 0)
                recent.move(i, 0);
            return *recent.first();
        }
    }
    auto entry = std::make_shared<FormJson>();
    entry->form = form;
    entry->json = form.toJson();
    entry->utf8 = entry->json.toUtf8();
    recent.prepend(std::move(entry));
    // A ninth form pushes out the last entry; fields that already copied its texts keep them.
    if (recent.size() > kept)
        recent.removeLast();
    return *recent.first();
}
} // namespace

const QString& BaseField::parentFormJson() const {
    // The parent form (its whole definition included) does not change: written once, reused.
    if (_parentFormJson.isEmpty()) {
        // QString and QByteArray share their data on copying, so the fields of one form hold one
        // buffer of each text between them.
        const FormJson& cached = formJsonOf(parentForm);
        _parentFormJson = cached.json;
        _parentFormJsonUtf8 = cached.utf8;
    }
    return _parentFormJson;
}

const QByteArray& BaseField::parentFormJsonUtf8() const {
    // parentFormJson fills both texts together, so calling it is enough here.
    if (_parentFormJsonUtf8.isEmpty())
        parentFormJson();
    return _parentFormJsonUtf8;
}

QString BaseField::toJson() const {
    // The head comes without its closing brace, so the parent form can be joined on as text and
    // the brace added at the end.
    QString json = QString::fromUtf8(toJsonHeadUtf8());
    json += QStringLiteral(",\"parentForm\":");
    json += parentFormJson();
    json += QLatin1Char('}');
    return json;
}

QByteArray BaseField::toJsonHeadUtf8() const {
    QByteArray head = OrderedJson::write(headMembers()).toUtf8();
    // Cuts the closing brace, which is a single byte in UTF-8. The head has members, so what is
    // appended must start with a comma.
    head.chop(1);
    return head;
}

// ---------------------------------------------------------------------------------------------
// Storing and rebuilding

QCoro::Task<> BaseField::updateInDatabase(QString key, QString json, QString className, QString parentForm) {
    // While a form screen is busy nothing is written, and the caller gets no sign of it.
    if (FormScreenBusy::formScreenBusy())
        co_return;
    FormFieldDatabaseHandler handler;
    const auto row = co_await handler.get(key);
    if (!row) {
        // Look-up, new id and insert run without a wait in between: no second row for one key.
        co_await handler.addByFields(key, json, className, parentForm);
        co_return;
    }
    // The row found by the key is updated under its own _id, so a field keeps one row however
    // often it is stored.
    co_await handler.update(row->_id, key, json, className, parentForm);
}

QCoro::Task<> BaseField::storeState() {
    // A detached field has left the registry for good; a late call must not write its state again.
    if (_detached || FormScreenBusy::formScreenBusy())
        co_return;
    if (StoreBatch::active()) {
        StoreBatch::add(this); // written once when the cascade ends
        co_return;
    }
    // Outside a cascade a batch is opened for this one field, so that both cases are written by
    // the same route.
    StoreBatch batch;
    StoreBatch::add(this);
    batch.finish();
}

// Three numbers stand for the head, so its text need not be kept for comparison. Qt does not
// promise equal hash values between its versions, so a digest serves for comparing within the
// running process, not for storing.
BaseField::StateDigest BaseField::StateDigest::of(const QByteArray& head) {
    // Two independent hashes and the length: a row is left unwritten only when all three agree.
    return {head.size(), qHashBits(head.constData(), size_t(head.size()), 0x9e3779b9u),
            qHashBits(head.constData(), size_t(head.size()), 0x85ebca6bu)};
}

bool BaseField::sameMembers(const OrderedJson::Object& a, const OrderedJson::Object& b) {
    if (a.size() != b.size())
        return false;
    static const int objectType = qMetaTypeId<OrderedJson::Object>();
    // Members are compared by position: the same ones in another order count as different, as
    // their JSON text would be.
    for (qsizetype i = 0; i < a.size(); ++i) {
        const auto& [aName, aValue] = a.at(i);
        const auto& [bName, bValue] = b.at(i);
        // The type is compared before the value, so the text "5" and the number 5 differ. This
        // also makes the casts below valid, since both sides then hold the type that was tested on
        // one.
        if (aName != bName || aValue.typeId() != bValue.typeId() || aValue.isNull() != bValue.isNull())
            return false;
        if (aValue.typeId() == QMetaType::QString) {
            const auto* x = static_cast<const QString*>(aValue.constData());
            const auto* y = static_cast<const QString*>(bValue.constData());
            // The same shared text is equal without reading it.
            if (!(x->size() == y->size() && x->constData() == y->constData()) && *x != *y)
                return false;
        } else if (aValue.typeId() == objectType) {
            // Nested objects, such as the two property maps, are walked by the same rules, so the
            // shortcut for shared texts works inside them too.
            if (!sameMembers(*static_cast<const OrderedJson::Object*>(aValue.constData()),
                             *static_cast<const OrderedJson::Object*>(bValue.constData())))
                return false;
        } else if (aValue != bValue) {
            return false;
        }
    }
    return true;
}

void BaseField::noteRestoredFrom(const QString& json, const QString& parentFormText) {
    if (_hasStoredRow)
        return; // the rebuild stored a newer state already
    // The row is known to exist even if its head cannot be recognised below. The digest then stays
    // empty, and there is nothing for a later state to agree with.
    _hasStoredRow = true;
    _storedDigest.reset();
    _storedMembers.reset();
    // The row's JSON is its head, then the parent form as the last member; the head is known only
    // when that form is this object's own.
    static const QString member = QStringLiteral(",\"parentForm\":");
    // For {"a":1,"parentForm":{}} this is 23 - 2 - 14 - 1 = 6, the length of {"a":1 without a
    // closing brace, which is the shape toJsonHeadUtf8 gives.
    const qsizetype headSize = json.size() - parentFormText.size() - member.size() - 1;
    // The size is tested first, so that the views below do not start before the text. The form
    // must equal this object's own because the digest covers the head alone: a different form in
    // the row would go unnoticed.
    if (headSize <= 0 || !json.endsWith(QLatin1Char('}')) || parentFormText != parentFormJson() ||
        QStringView(json).mid(headSize, member.size()) != member ||
        QStringView(json).mid(headSize + member.size(), parentFormText.size()) != parentFormText)
        return;
    _storedDigest = StateDigest::of(QStringView(json).left(headSize).toUtf8());
}

namespace {
// Nested objects stay OrderedJson objects; just the outer level becomes a QVariantMap, for readers
// that look members up by name.
QVariantMap plain(const OrderedJson::Object& o) {
    QVariantMap m;
    for (const auto& [k, v] : o)
        m.insert(k, v);
    return m;
}

// Null means the member is missing. The pointer leads into the object passed in, so it must not
// outlive it. Of a repeated name the first is found, where plain keeps the last.
const QVariant* member(const OrderedJson::Object& o, const QString& name) {
    for (const auto& entry : o)
        if (entry.first == name)
            return &entry.second;
    return nullptr;
}

bool isObject(const QVariant& v) {
    return v.metaType() == QMetaType::fromType<OrderedJson::Object>();
}

// A member that must be an object, or null / missing (empty).
OrderedJson::Object objectMember(const OrderedJson::Object& o, const QString& name) {
    const QVariant* v = member(o, name);
    if (!v || !v->isValid())
        return {};
    if (!isObject(*v))
        throw MapTypeError(
            QStringLiteral("type '%1' is not a subtype of type 'Map<String, dynamic>?' in type cast")
                .arg(RecordValues::kindName(*v)));
    return v->value<OrderedJson::Object>();
}

// Live properties hold text, so other kinds of value are brought to it: the text ab stays ab
// without quotes, true becomes the text true, and an object becomes its JSON.
QString anyJsonText(const QVariant& v) {
    if (RecordValues::isText(v))
        return v.toString();
    if (RecordValues::isDouble(v))
        return OrderedJson::doubleText(v.toDouble());
    if (isObject(v))
        return OrderedJson::write(v.value<OrderedJson::Object>());
    return OrderedJson::write(v);
}
} // namespace

BaseField::Args BaseField::argsFromMap(const OrderedJson::Object& map) {
    using namespace RecordValues;
    // Reads what is needed to construct the field; a bad member raises here, before there is a
    // field to leave half built. The real id and the field key are not among the arguments:
    // restoreState sets them.
    const QVariantMap m = plain(map);
    Args a;
    a.formInstanceId = requireInt(m, QStringLiteral("formInstanceId"));
    a.formLinkId = requireInt(m, QStringLiteral("formLinkId"));
    a.originalFormId = requireInt(m, QStringLiteral("originalFormId"));
    a.visitId = requireInt(m, QStringLiteral("visitId"));
    a.actionGuid = requireText(m, QStringLiteral("actionGuid"));
    a.parentFieldId = requireText(m, QStringLiteral("parentFieldId"));
    a.type = requireText(m, QStringLiteral("type"));
    a.internalName = requireText(m, QStringLiteral("internalName"));
    a.parentField = requireText(m, QStringLiteral("parentField"));
    a.rowNumber = requireText(m, QStringLiteral("rowNumber"));
    for (const auto& [k, v] : objectMember(map, QStringLiteral("properties"))) {
        if (!isText(v))
            throw MapTypeError(
                QStringLiteral("type '%1' is not a subtype of type 'String' in type cast").arg(kindName(v)));
        a.properties.set(k, v.toString());
    }
    // Read with member, not objectMember, because a missing form must raise and not pass as an
    // empty object.
    const QVariant* form = member(map, QStringLiteral("parentForm"));
    if (!form || !isObject(*form))
        throw MapTypeError(
            QStringLiteral("type '%1' is not a subtype of type 'Map<String, dynamic>' in type cast")
                .arg(form ? kindName(*form) : QStringLiteral("Null")));
    a.parentForm = Form::fromMap(plain(form->value<OrderedJson::Object>()));
    return a;
}

// Does nothing here. restoreState awaits it after the initialisation and before the restored
// properties are written back, so those have the last word over what it sets.
QCoro::Task<> BaseField::restoreInitialValue() {
    co_return;
}

// Does nothing here. restoreState awaits it as its last step, when the properties have their
// restored values.
QCoro::Task<> BaseField::restoreOptionLists() {
    co_return;
}

QCoro::Task<> BaseField::restoreState(OrderedJson::Object map, bool recalculate,
                                      QList<RestoredProperty> restored, bool liveAnyJson) {
    using namespace RecordValues;
    // Collected in a local map first, so a value of the wrong kind raises while the field is still
    // unchanged.
    PropertyMap live;
    for (const auto& [k, v] : objectMember(map, QStringLiteral("calculatedProperties"))) {
        // With liveAnyJson a null becomes a property without a value and other kinds are turned
        // into text; without it anything but text raises.
        if (liveAnyJson) {
            live.set(k, v.isValid() ? std::optional<QString>(anyJsonText(v)) : std::nullopt);
        } else {
            if (!isText(v))
                throw MapTypeError(QStringLiteral("type '%1' is not a subtype of type 'String' in type cast")
                                       .arg(kindName(v)));
            live.set(k, v.toString());
        }
    }
    calculatedProperties = live;
    const QVariantMap m = plain(map);
    // The real id and the key must be in place before initializeProperties, which registers the
    // field under that key and uses the id to tell a reference to itself.
    realId = requireText(m, QStringLiteral("realId"));
    fieldKey = FieldKey::fromMap(objectMember(map, QStringLiteral("fieldKey")));
    // Set in the definition as well as live, so that a stored loading state is not brought back by
    // the evaluation below.
    properties.set(QStringLiteral("isLoading"), QStringLiteral("0"));
    co_await setProperty(QStringLiteral("isLoading"), QStringLiteral("0"));

    // Taken before the initialisation, because a recalculation may replace these live values; they
    // are written back after it.
    QList<std::optional<QString>> saved;
    saved.reserve(restored.size());
    for (const auto& p : restored)
        saved << calculatedProperties.get(p.name);
    co_await initializeProperties(recalculate);
    co_await restoreInitialValue();
    for (int i = 0; i < restored.size(); ++i) {
        std::optional<QString> v = saved.at(i);
        // A property that had no stored live value takes its fallback: with nothing saved and a
        // fallback of "0", "0" is set.
        if (!v)
            v = restored.at(i).fallback;
        co_await setProperty(restored.at(i).name, v);
    }
    co_await restoreOptionLists();
}

// ---------------------------------------------------------------------------------------------
// Registry deletions

void BaseField::deleteTableFields(const QString& actionGuid, qint64 formInstanceId, qint64 formLinkId,
                                  qint64 originalFormId, const QString& parentFieldId, qint64 visitId) {
    // Compares everything but the field id and row number, so the whole table goes, in each of its
    // rows. A removed field is detached once it stands under no other key.
    formFields.removeIf([&](const FieldKey& k) {
        return k.originalFormId == originalFormId && k.formInstanceId == formInstanceId &&
               k.parentFieldId == parentFieldId && k.formLinkId == formLinkId && k.actionGuid == actionGuid &&
               k.visitId == visitId;
    });
}

void BaseField::deleteFieldsByFormInstanceId(qint64 formInstanceId) {
    // Takes the fields of the instance from its tables, rows, links and visits alike.
    formFields.removeIf([&](const FieldKey& k) { return k.formInstanceId == formInstanceId; });
}

void BaseField::deleteMatchingFields(const QString& actionGuid, qint64 formInstanceId, qint64 formLinkId,
                                     qint64 originalFormId, const QString& parentFieldId,
                                     const QString& rowNumber, qint64 visitId) {
    // The same test as deleteTableFields with the row number added, so the table's other rows stay
    // registered.
    formFields.removeIf([&](const FieldKey& k) {
        return k.originalFormId == originalFormId && k.formInstanceId == formInstanceId &&
               k.parentFieldId == parentFieldId && k.formLinkId == formLinkId && k.actionGuid == actionGuid &&
               k.visitId == visitId && k.rowNumber == rowNumber;
    });
}
