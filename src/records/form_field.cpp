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

// The main connection once every state handed to the writer is written: what is read here is what
// the user last changed (or, when a write failed and waits to be tried again, what the file holds).
QCoro::Task<sql::Database*> settledDatabase() {
    co_await StoreWriter::drained();
    co_return co_await DatabaseHandler::database();
}

// Changes of field states other than stores go through the writer too, in one order with the
// stores: a state handed over after a delete is written after it. Kept on a full disk, like them.
constexpr StoreWriter::Options kInOrder{.keptOnFailure = true};

// A delete of matching rows on the writer's connection. A key that cannot be decoded ends it with
// that error, after the rows deleted before were committed.
QCoro::Task<> deleteInOrder(bool withRow, std::function<bool(const StoredFieldKey&)> matches) {
    auto error = std::make_shared<std::exception_ptr>();
    const auto work = [error, withRow, matches = std::move(matches)](sql::Database& db) {
        try {
            deleteMatching(&db, withRow, matches);
        } catch (const sql::SqlError&) {
            throw; // nothing deleted: rolled back, and tried again when that can help
        } catch (...) {
            *error = std::current_exception();
        }
    };
    co_await StoreWriter::run(work, kInOrder);
    if (*error)
        std::rethrow_exception(*error);
}

// The bytes one state puts into its row (its key, its JSON, its form twice).
qint64 sizeOf(const EncodedFormField& f) {
    return f.key.size() + f.jsonHead.size() + 2 * f.parentForm.size() + f.className.size();
}

// Field states written in order, as many per commit as the writer's budget allows. A later job of
// states merges into this one while it waits: a state of a field not yet written replaces the
// older one in place (so new rows keep the ids they would have had), the others are appended.
class FieldStatesJob : public StoreWriter::Job {
public:
    explicit FieldStatesJob(QList<EncodedFormField> states) : _states(std::move(states)) {
        for (qsizetype i = 0; i < _states.size(); ++i)
            _position.insert(_states.at(i).key, i);
    }

    bool writeSome(sql::Database& db, StoreWriter::Budget& budget) override {
        qsizetype end = _done;
        while (end < _states.size() && (end == _done || !budget.spent())) {
            budget.add(1, sizeOf(_states.at(end)));
            ++end;
        }
        write(db, _done, end);
        _next = end;
        return end == _states.size();
    }
    void landed() override { _done = _next; }
    bool absorb(StoreWriter::Job& later) override {
        auto* other = dynamic_cast<FieldStatesJob*>(&later);
        if (!other)
            return false;
        for (EncodedFormField& f : other->_states) {
            const auto it = _position.constFind(f.key);
            if (it != _position.cend() && *it >= _done) {
                _states[*it] = std::move(f);
                continue;
            }
            _position.insert(f.key, _states.size());
            _states << std::move(f);
        }
        other->_states.clear();
        return true;
    }
    bool keptOnFailure() const override { return true; }

private:
    // Each state as addByFields or update would store it; the next id follows the largest.
    void write(sql::Database& db, qsizetype from, qsizetype to) const {
        // The rows to overwrite, found through the key index.
        QHash<QString, QList<qint64>> idsOfKey;
        qint64 next = DatabaseHandler::nextId(db, kTable, QStringLiteral("_id"), 0);
        sql::Statement find = db.prepare(QStringLiteral("SELECT _id FROM formFields WHERE key = ?"));
        for (qsizetype i = from; i < to; ++i) {
            const EncodedFormField& f = _states.at(i);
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
        for (qsizetype i = from; i < to; ++i) {
            const EncodedFormField& f = _states.at(i);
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
    }

    QList<EncodedFormField> _states;
    QHash<QString, qsizetype> _position; // the last place of each key
    qsizetype _done = 0;                 // states before it have committed
    qsizetype _next = 0;                 // the end of the part being written
};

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
    auto added = std::make_shared<qint64>(-1);
    // Look-up, largest id and insert in one job: one key never gets two rows here.
    const auto work = [=](sql::Database& db) {
        if (!db.query(QStringLiteral("SELECT _id FROM formFields WHERE key = ? LIMIT 1"), {key}).isEmpty())
            return;
        FormField f;
        f._id = DatabaseHandler::nextId(db, kTable, QStringLiteral("_id"), 0);
        f.key = key;
        f.json = json;
        f.className = className;
        f.parentForm = parentForm;
        db.insert(kTable, f.toMap(), QStringLiteral("REPLACE"));
        *added = f._id;
    };
    co_await StoreWriter::run(work, kInOrder);
    co_return *added;
}

QCoro::Task<int> FormFieldDatabaseHandler::update(qint64 id, QString key, QString json, QString className,
                                                  QString parentForm) {
    auto changed = std::make_shared<int>(0);
    const auto work = [=](sql::Database& db) {
        *changed = db.execute(
            QStringLiteral("UPDATE OR REPLACE formFields SET _id = ?, key = ?, json = ?, className = ?, "
                           "parentForm = ? WHERE key = ?"),
            {id, key, json, className, parentForm, key});
    };
    co_await StoreWriter::run(work, kInOrder);
    co_return *changed;
}

QCoro::Task<> FormFieldDatabaseHandler::storeAll(QList<EncodedFormField> states) {
    // Written on the writer's connection, off the UI thread, in order with every other state.
    co_await StoreWriter::run(std::make_unique<FieldStatesJob>(std::move(states)));
}

QCoro::Task<int> FormFieldDatabaseHandler::remove(FormField field) {
    auto removed = std::make_shared<int>(0);
    const qint64 id = field._id;
    const auto work = [removed, id](sql::Database& db) {
        *removed = db.execute(QStringLiteral("DELETE FROM formFields WHERE _id = ?"), {id});
    };
    co_await StoreWriter::run(work, kInOrder);
    co_return *removed;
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
    const auto matches = [formInstanceId](const StoredFieldKey& k) {
        return k.formInstanceId == formInstanceId;
    };
    co_await deleteInOrder(true, matches);
}

QCoro::Task<> FormFieldDatabaseHandler::deleteAllForTable(QString actionGuid, qint64 formInstanceId,
                                                          qint64 formLinkId, qint64 originalFormId,
                                                          qint64 visitId, QString tableFieldId) {
    const auto matches = [=](const StoredFieldKey& k) {
        return k.actionGuid == actionGuid && k.formInstanceId == formInstanceId &&
               k.formLinkId == formLinkId && k.originalFormId == originalFormId && k.visitId == visitId &&
               k.parentFieldId == tableFieldId;
    };
    co_await deleteInOrder(false, matches);
}

QCoro::Task<> FormFieldDatabaseHandler::deleteAllForRow(QString actionGuid, qint64 formInstanceId,
                                                        qint64 formLinkId, qint64 originalFormId,
                                                        QString rowNumber, qint64 visitId,
                                                        QString tableFieldId) {
    const auto matches = [=](const StoredFieldKey& k) {
        return k.actionGuid == actionGuid && k.formInstanceId == formInstanceId &&
               k.formLinkId == formLinkId && k.originalFormId == originalFormId && k.visitId == visitId &&
               k.parentFieldId == tableFieldId && k.rowNumber == rowNumber;
    };
    co_await deleteInOrder(true, matches);
}

QCoro::Task<int> FormFieldDatabaseHandler::getCount() {
    co_await StoreWriter::drained();
    co_return co_await TableRows::count(QStringLiteral("formFields"));
}
