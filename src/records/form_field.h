#pragma once
#include "core/ordered_json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

// The stored state of one live field of a form being filled (one row per field, one per cell
// field of a table row). Its identity is the text of its key: the compact JSON of the field key.
class FormField {
public:
    qint64 _id = 0;
    QString key;        // compact JSON of the field key (fixed member order)
    QString json;       // compact JSON of the field's state
    QString className;  // the form engine's field class, to rebuild the field
    QString parentForm; // compact JSON of the field's form

    OrderedJson::Object toMap() const;
    static FormField fromMap(const QVariantMap& map);

    // The key JSON as the form engine writes it: eight members in this fixed order.
    static QString keyJson(const QString& fieldId, qint64 originalFormId, qint64 formInstanceId,
                           const QString& parentFieldId, const QString& rowNumber, qint64 formLinkId,
                           const QString& actionGuid, qint64 visitId);
};

// A field state to store, its long texts already UTF-8 as the database keeps them. The field JSON
// ends with the member "parentForm", which holds the parent form's JSON (the row's parentForm
// column too): it is given as the JSON of the other members without their closing brace, and
// put together with the form when written, so that the form's text is not copied per field.
struct EncodedFormField {
    QString key;
    QByteArray jsonHead;
    QString className;
    QByteArray parentForm;
    // The members of the head not yet encoded: the writer encodes them on its thread (a state can
    // hold texts of megabytes). Used when jsonHead is empty.
    OrderedJson::Object members;
};

// The members of a stored key, read with their types; a key that is not a JSON object or a member
// of another type (null included) raises MapTypeError.
struct StoredFieldKey {
    QString fieldId;
    qint64 originalFormId = 0;
    qint64 formInstanceId = 0;
    QString parentFieldId;
    QString rowNumber;
    qint64 formLinkId = 0;
    QString actionGuid;
    qint64 visitId = 0;

    // withRow false: rowNumber is neither read nor required.
    static StoredFieldKey decode(const QString& key, bool withRow = true);
};

// Every change of the table (stores, updates, deletes) is a job of the store's writer, run off the
// UI thread in the order handed over, so a state handed over after a delete is written after it.
// Reads wait for the jobs handed over before them. A store of one key (look-up, largest id,
// insert) runs in one job, so it cannot add a second row of the same key.
class FormFieldDatabaseHandler {
public:
    QCoro::Task<std::optional<FormField>> get(QString key);
    // -1 and nothing written when the key is stored already; otherwise the new row's _id.
    QCoro::Task<qint64> addByFields(QString key, QString json, QString className, QString parentForm);
    // Sets all five columns on every row of that key (rows of one key end as one row).
    QCoro::Task<int> update(qint64 id, QString key, QString json, QString className, QString parentForm);
    QCoro::Task<int> remove(FormField field);
    // Stores many states, each as addByFields or update would (new keys get the next ids in turn,
    // every row of a stored key is overwritten), in commits of bounded size. A full disk or a held
    // lock keeps them queued and tried again; a later store of the same fields replaces them there.
    QCoro::Task<> storeAll(QList<EncodedFormField> states);
    QCoro::Task<QList<FormField>> getAll();
    // The rows of one form instance (in table order).
    QCoro::Task<QList<FormField>> getAllBy(qint64 formInstanceId, QString actionGuid, qint64 formLinkId,
                                           qint64 originalFormId, qint64 visitId);
    // The visit id under which the instance's field states are stored (the one the instance had
    // when it was first filled); none when it has no state.
    QCoro::Task<std::optional<qint64>> visitIdOfStates(qint64 formInstanceId);
    QCoro::Task<> deleteAllForFormInstanceId(qint64 formInstanceId);
    // The states of the fields of one table field (the fields whose parentFieldId is the table's
    // id) in one form instance; the instance's other fields keep theirs.
    QCoro::Task<> deleteAllForTable(QString actionGuid, qint64 formInstanceId, qint64 formLinkId,
                                    qint64 originalFormId, qint64 visitId, QString tableFieldId);
    // The states of the fields of one row of one table field.
    QCoro::Task<> deleteAllForRow(QString actionGuid, qint64 formInstanceId, qint64 formLinkId,
                                  qint64 originalFormId, QString rowNumber, qint64 visitId,
                                  QString tableFieldId);
    QCoro::Task<int> getCount();
};
