#include "records/form_field.h"

#include "records/record_values.h"
#include "records/table_handler.h"
#include "store/database_handler.h"
#include "store/store_writer.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <functional>

namespace {

const QString kTable = QStringLiteral("formFields");

QList<FormField> fieldsOf(const QList<sql::Row>& rows) {
    QList<FormField> out;
    out.reserve(rows.size());
    for (const auto& r : rows)
        out << FormField::fromMap(r.toMap());
    return out;
}

QList<FormField> allRows(sql::Database* db) {
    return fieldsOf(db->query(QStringLiteral("SELECT * FROM formFields")));
}

// The ids and keys of every row, in table order: the long texts (each holds the whole form
// definition) are read only for the rows that are wanted.
QList<std::pair<qint64, QString>> allKeys(sql::Database* db) {
    QList<std::pair<qint64, QString>> out;
    sql::Statement st = db->prepare(QStringLiteral("SELECT _id, key FROM formFields"));
    while (st.step()) {
        const sql::Row row = st.row();
        out.append({row.at(0).toLongLong(), RecordValues::requireText(row.toMap(), QStringLiteral("key"))});
    }
    return out;
}

// Deletes, row by row in table order, every row whose decoded key matches, in one transaction.
// A key that cannot be decoded ends the operation; what was deleted before stays deleted.
int deleteMatching(sql::Database* db, bool withRow,
                   const std::function<bool(const StoredFieldKey&)>& matches) {
    int deleted = 0;
    const auto run = [&] {
        sql::Statement remove = db->prepare(QStringLiteral("DELETE FROM formFields WHERE _id = ?"));
        for (const auto& [id, key] : allKeys(db)) {
            if (!matches(StoredFieldKey::decode(key, withRow)))
                continue;
            remove.bind(1, id);
            remove.step();
            remove.reset();
            deleted += db->changes();
        }
    };
    if (db->inTransaction()) {
        run();
        return deleted;
    }
    db->exec(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        run();
    } catch (...) {
        // What was deleted before the failure stays deleted, as row-by-row deletes would leave it.
        try {
            db->exec(QStringLiteral("COMMIT"));
        } catch (...) {
            db->rollbackQuietly();
        }
        throw;
    }
    db->exec(QStringLiteral("COMMIT"));
    return deleted;
}

// The main connection once every state handed to the writer is written: what is read or deleted
// here is what the user last changed.
QCoro::Task<sql::Database*> settledDatabase() {
    co_await StoreWriter::drained();
    co_return co_await DatabaseHandler::database();
}

} // namespace

OrderedJson::Object FormField::toMap() const {
    return {
        {QStringLiteral("_id"), _id},
        {QStringLiteral("key"), key},
        {QStringLiteral("json"), json},
        {QStringLiteral("className"), className},
        {QStringLiteral("parentForm"), parentForm},
    };
}

FormField FormField::fromMap(const QVariantMap& m) {
    using namespace RecordValues;
    FormField f;
    f._id = requireInt(m, QStringLiteral("_id"));
    f.key = requireText(m, QStringLiteral("key"));
    f.json = requireText(m, QStringLiteral("json"));
    f.className = requireText(m, QStringLiteral("className"));
    f.parentForm = requireText(m, QStringLiteral("parentForm"));
    return f;
}

QString FormField::keyJson(const QString& fieldId, qint64 originalFormId, qint64 formInstanceId,
                           const QString& parentFieldId, const QString& rowNumber, qint64 formLinkId,
                           const QString& actionGuid, qint64 visitId) {
    return OrderedJson::write(OrderedJson::Object{
        {QStringLiteral("fieldId"), fieldId},
        {QStringLiteral("originalFormId"), originalFormId},
        {QStringLiteral("formInstanceId"), formInstanceId},
        {QStringLiteral("parentFieldId"), parentFieldId},
        {QStringLiteral("rowNumber"), rowNumber},
        {QStringLiteral("formLinkId"), formLinkId},
        {QStringLiteral("actionGuid"), actionGuid},
        {QStringLiteral("visitId"), visitId},
    });
}

StoredFieldKey StoredFieldKey::decode(const QString& key, bool withRow) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(key.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw MapTypeError(QStringLiteral("FormatException: ") + error.errorString() +
                           QStringLiteral(" in ") + key);
    if (!doc.isObject())
        throw MapTypeError(QStringLiteral("The field key is not a JSON object: ") + key);
    const QVariantMap m = doc.object().toVariantMap();
    using namespace RecordValues;
    StoredFieldKey k;
    k.actionGuid = requireText(m, QStringLiteral("actionGuid"));
    k.fieldId = requireText(m, QStringLiteral("fieldId"));
    k.parentFieldId = requireText(m, QStringLiteral("parentFieldId"));
    if (withRow)
        k.rowNumber = requireText(m, QStringLiteral("rowNumber"));
    k.formInstanceId = requireInt(m, QStringLiteral("formInstanceId"));
    k.formLinkId = requireInt(m, QStringLiteral("formLinkId"));
    k.originalFormId = requireInt(m, QStringLiteral("originalFormId"));
    k.visitId = requireInt(m, QStringLiteral("visitId"));
    return k;
}

QCoro::Task<std::optional<FormField>> FormFieldDatabaseHandler::get(QString key) {
    auto* db = co_await settledDatabase();
    const auto rows = db->query(QStringLiteral("SELECT * FROM formFields WHERE key = ? LIMIT 1"), {key});
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return FormField::fromMap(rows.first().toMap());
}

QCoro::Task<qint64> FormFieldDatabaseHandler::addByFields(QString key, QString json, QString className,
                                                          QString parentForm) {
    auto* db = co_await settledDatabase();
    // Look-up, largest id and insert without a wait in between: one key never gets two rows here.
    if (!db->query(QStringLiteral("SELECT _id FROM formFields WHERE key = ? LIMIT 1"), {key}).isEmpty())
        co_return -1;
    FormField f;
    f._id = DatabaseHandler::nextId(*db, kTable, QStringLiteral("_id"), 0);
    f.key = key;
    f.json = json;
    f.className = className;
    f.parentForm = parentForm;
    db->insert(kTable, f.toMap(), QStringLiteral("REPLACE"));
    co_return f._id;
}

QCoro::Task<int> FormFieldDatabaseHandler::update(qint64 id, QString key, QString json, QString className,
                                                  QString parentForm) {
    auto* db = co_await settledDatabase();
    co_return db->execute(
        QStringLiteral("UPDATE OR REPLACE formFields SET _id = ?, key = ?, json = ?, className = ?, "
                       "parentForm = ? WHERE key = ?"),
        {id, key, json, className, parentForm, key});
}

QCoro::Task<> FormFieldDatabaseHandler::storeAll(QList<EncodedFormField> states) {
    // Written on the writer's connection, off the UI thread, in order with every other state.
    const auto store = [states = std::move(states)](sql::Database& db) {
        // The rows to overwrite, found through the key index; the next id follows the largest.
        QHash<QString, QList<qint64>> idsOfKey;
        qint64 next = DatabaseHandler::nextId(db, kTable, QStringLiteral("_id"), 0);
        sql::Statement find = db.prepare(QStringLiteral("SELECT _id FROM formFields WHERE key = ?"));
        for (const EncodedFormField& f : states) {
            if (idsOfKey.contains(f.key))
                continue;
            QList<qint64>& ids = idsOfKey[f.key];
            find.bind(1, f.key);
            while (find.step())
                ids << find.row().at(0).toLongLong();
            find.reset();
        }
        sql::Statement insert =
            db.prepare(QStringLiteral("INSERT OR REPLACE INTO formFields (_id, key, json, className, "
                                      "parentForm) VALUES (?, ?, ?, ?, ?)"));
        sql::Statement update = db.prepare(QStringLiteral(
            "UPDATE formFields SET key = ?, json = ?, className = ?, parentForm = ? WHERE _id = ?"));
        // One buffer for every field JSON: written in place, never allocated again.
        QByteArray json;
        static const QByteArray parentMember = QByteArrayLiteral(",\"parentForm\":");
        for (const EncodedFormField& f : states) {
            json.resize(0);
            json.reserve(f.jsonHead.size() + parentMember.size() + f.parentForm.size() + 1);
            json.append(f.jsonHead).append(parentMember).append(f.parentForm).append('}');
            auto it = idsOfKey.find(f.key);
            if (it->isEmpty()) {
                const qint64 id = next++;
                insert.bind(1, id);
                insert.bind(2, f.key);
                insert.bindText(3, json);
                insert.bind(4, f.className);
                insert.bindText(5, f.parentForm);
                insert.step();
                insert.reset();
                idsOfKey[f.key] << id;
                continue;
            }
            for (qint64 id : *it) {
                update.bind(1, f.key);
                update.bindText(2, json);
                update.bind(3, f.className);
                update.bindText(4, f.parentForm);
                update.bind(5, id);
                update.step();
                update.reset();
            }
        }
    };
    co_await StoreWriter::run(store);
}

QCoro::Task<int> FormFieldDatabaseHandler::remove(FormField field) {
    auto* db = co_await settledDatabase();
    co_return db->execute(QStringLiteral("DELETE FROM formFields WHERE _id = ?"), {field._id});
}

QCoro::Task<QList<FormField>> FormFieldDatabaseHandler::getAll() {
    auto* db = co_await settledDatabase();
    co_return allRows(db);
}

QCoro::Task<QList<FormField>> FormFieldDatabaseHandler::getAllBy(qint64 formInstanceId, QString actionGuid,
                                                                 qint64 formLinkId, qint64 originalFormId,
                                                                 qint64 visitId) {
    auto* db = co_await settledDatabase();
    QList<FormField> out;
    sql::Statement row = db->prepare(QStringLiteral("SELECT * FROM formFields WHERE _id = ?"));
    for (const auto& [id, key] : allKeys(db)) {
        const auto k = StoredFieldKey::decode(key);
        if (k.formInstanceId != formInstanceId || k.actionGuid != actionGuid || k.formLinkId != formLinkId ||
            k.originalFormId != originalFormId || k.visitId != visitId)
            continue;
        row.bind(1, id);
        if (row.step())
            out << FormField::fromMap(row.row().toMap());
        row.reset();
    }
    co_return out;
}

QCoro::Task<> FormFieldDatabaseHandler::deleteAllForFormInstanceId(qint64 formInstanceId) {
    auto* db = co_await settledDatabase();
    deleteMatching(db, true, [&](const StoredFieldKey& k) { return k.formInstanceId == formInstanceId; });
}

QCoro::Task<> FormFieldDatabaseHandler::deleteAllForTable(QString actionGuid, qint64 formInstanceId,
                                                          qint64 formLinkId, qint64 originalFormId,
                                                          qint64 visitId, QString tableFieldId) {
    auto* db = co_await settledDatabase();
    deleteMatching(db, false, [&](const StoredFieldKey& k) {
        return k.actionGuid == actionGuid && k.formInstanceId == formInstanceId &&
               k.formLinkId == formLinkId && k.originalFormId == originalFormId && k.visitId == visitId &&
               k.parentFieldId == tableFieldId;
    });
}

QCoro::Task<> FormFieldDatabaseHandler::deleteAllForRow(QString actionGuid, qint64 formInstanceId,
                                                        qint64 formLinkId, qint64 originalFormId,
                                                        QString rowNumber, qint64 visitId,
                                                        QString tableFieldId) {
    auto* db = co_await settledDatabase();
    deleteMatching(db, true, [&](const StoredFieldKey& k) {
        return k.actionGuid == actionGuid && k.formInstanceId == formInstanceId &&
               k.formLinkId == formLinkId && k.originalFormId == originalFormId && k.visitId == visitId &&
               k.parentFieldId == tableFieldId && k.rowNumber == rowNumber;
    });
}

QCoro::Task<int> FormFieldDatabaseHandler::getCount() {
    co_await StoreWriter::drained();
    co_return co_await TableRows::count(QStringLiteral("formFields"));
}
