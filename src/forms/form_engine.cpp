/*
 * Turns stored field rows back into live fields, builds the fields of table rows and empties the
 * live registry at sign-out. Both restore paths make fields through rebuild, register them in
 * BaseField::formFields under a key made of their own members, and only then rebuild dependencies
 * and recompute, so that a field can find the other restored ones by key. Sign-in goes through all
 * stored rows without recalculating and skips keys already live; opening a form restores one
 * context with recalculation and makes no such check.
 */
#include "forms/form_engine.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "forms/base_field.h"
#include "forms/fields/pelmo_datasource_field.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/form_model.h"
#include "records/form_engine_hooks.h"
#include "records/form_field.h"
#include "records/person.h"
#include "store/user.h"

namespace {
// The values go in by position, in the same order as the key BaseField::loadFromXml builds; the
// two must stay alike, or a restored field is not found again when its form is loaded.
FieldKey keyOfMembers(const BaseField& f) {
    return FieldKey{f.realId,    f.originalFormId, f.formInstanceId, f.parentFieldId,
                    f.rowNumber, f.formLinkId,     f.actionGuid,     f.visitId};
}

// One stored row rebuilt; nothing for a class that is not rebuilt or a row that does not read.
QCoro::Task<std::shared_ptr<BaseField>> rebuild(FormField row, bool recalculate) {
    // Declared outside the try: a row that throws before the assignment leaves it null, which both
    // callers skip.
    std::shared_ptr<BaseField> field;
    try {
        const QVariant json = OrderedJson::read(row.json);
        if (json.metaType() != QMetaType::fromType<OrderedJson::Object>())
            throw PelmoError(QStringLiteral("the stored field is not a JSON object"));
        field = co_await BaseField::fromMap(json.value<OrderedJson::Object>(), row.className, recalculate);
        if (field)
            field->noteRestoredFrom(row.json, row.parentForm);
    } catch (...) {
        // The error ends here, so one unreadable row does not stop the rows after it.
        DebugLog::print(
            QStringLiteral("Error restoring stored field %1: %2").arg(row.key, currentErrorText()));
    }
    co_return field;
}
// Whether a field of the stored key text is already live (a key that does not read counts as not).
bool isLive(const QString& keyText) {
    try {
        const QVariant json = OrderedJson::read(keyText);
        if (json.metaType() != QMetaType::fromType<OrderedJson::Object>())
            return false;
        // Goes by the key text alone, so a live row is skipped without rebuilding its field.
        return BaseField::formFields.contains(FieldKey::fromMap(json.value<OrderedJson::Object>()));
    } catch (...) {
        return false;
    }
}

// Once the whole context is back (data-sourced tables get back the result rows their rows were
// built from).
QCoro::Task<> finishRestore(QList<std::shared_ptr<BaseField>> restored) {
    // Fields can leave the registry while an earlier one is awaited, so each is tested just before
    // its own recompute.
    for (const auto& field : restored)
        if (!field->isDetached())
            co_await field->recompute(BaseField::Recompute::Restored);
}
} // namespace

void FormEngine::connectHooks() {
    FormEngineHooks::setDeleteFieldsByFormInstanceId(&BaseField::deleteFieldsByFormInstanceId);
    FormEngineHooks::setDatasourceTablesChanged(&PelmoDatasourceField::forgetRows);
}

QCoro::Task<> FormEngine::loadAllFormFields() {
    try {
        PersonDatabaseHandler people;
        // With nobody signed in the id looked up is -1; when no person is found, nothing is
        // restored.
        const auto person = co_await people.getById(User::personId.value_or(-1));
        if (!person)
            co_return;
        FormFieldDatabaseHandler handler;
        const QList<FormField> rows = co_await handler.getAll();
        QList<std::shared_ptr<BaseField>> restored;
        for (const FormField& row : rows) {
            // A form opened before the restore got here has restored (and maybe edited) its own
            // fields: they stay as they are.
            if (isLive(row.key))
                continue;
            auto field = co_await rebuild(row, false);
            if (!field)
                continue;
            BaseField::formFields.insert(keyOfMembers(*field), field);
            restored << field;
        }
        // A pass of its own after the registration loop, because a field may depend on one from a
        // later row.
        for (const auto& field : restored)
            if (!field->isDetached())
                co_await field->rebuildDependencies();
        co_await finishRestore(restored);
        // Runs last, so that a message kept in the stored state or set during the recompute does
        // not stay on screen.
        for (const auto& field : restored)
            if (!field->isDetached())
                co_await field->setProperty(QStringLiteral("errorMessage"), QString());
    } catch (...) {
        DebugLog::print(QStringLiteral("Error loading the stored form fields: ") + currentErrorText());
    }
}

QCoro::Task<QList<std::shared_ptr<BaseField>>>
FormEngine::restoreFormContext(qint64 formInstanceId, QString actionGuid, qint64 formLinkId,
                               qint64 originalFormId, qint64 visitId) {
    FormFieldDatabaseHandler handler;
    const QList<FormField> rows =
        co_await handler.getAllBy(formInstanceId, actionGuid, formLinkId, originalFormId, visitId);
    QList<std::shared_ptr<BaseField>> restored;
    for (const FormField& row : rows) {
        auto field = co_await rebuild(row, true);
        // The key comes from the rebuilt members, not from the query, so a field that disagrees
        // with the requested context is dropped instead of being registered under another one.
        if (!field || field->formInstanceId != formInstanceId || field->actionGuid != actionGuid ||
            field->formLinkId != formLinkId || field->originalFormId != originalFormId ||
            field->visitId != visitId)
            continue;
        BaseField::formFields.insert(keyOfMembers(*field), field);
        restored << field;
    }
    for (const auto& field : restored)
        co_await field->rebuildDependencies();
    co_await finishRestore(restored);
    co_return restored;
}

QCoro::Task<> FormEngine::createFormFieldsOfADatasourcedRow(std::shared_ptr<PelmoTableField> table,
                                                            int rowNumber) {
    const FormModel row = co_await FormModel::loadFromXmlToTable(
        table->actionGuid, table->formInstanceId, table->formLinkId, table->originalFormId,
        QString::number(rowNumber), table->visitId, table, table->parentForm,
        table->properties.value(QStringLiteral("tableXML")));
    // Each pass finishes for the whole row before the next begins, so a field can rely on its
    // neighbours having completed the earlier passes, whatever their order in the definition.
    for (const auto& field : row.fields)
        co_await field->initializeField();
    for (const auto& field : row.fields)
        co_await field->sourcesPass(BaseField::Sources::DataSources);
    for (const auto& field : row.fields)
        co_await field->valuesPass();
    for (const auto& field : row.fields)
        co_await field->conditionsPass();
    for (const auto& field : row.fields)
        co_await field->updateVisiblity();
}

void FormEngine::signOut() {
    // The registry is emptied first because clearCache drops a field's own formula results only
    // when its key is no longer registered; the other way round, the failures noted for these
    // fields would outlive the sign-out.
    BaseField::formFields.clear();
    BaseField::clearCache();
}

int FormEngine::liveFieldCount() {
    return BaseField::formFields.size();
}
