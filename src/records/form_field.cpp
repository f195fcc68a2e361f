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
#include <limits>
#include <optional>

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

// The main connection once every state handed to the writer is written: what is read here is what
// the user last changed (or, when a write failed and waits to be tried again, what the file holds).
QCoro::Task<sql::Database*> settledDatabase() {
    co_await StoreWriter::drained();
    co_return co_await DatabaseHandler::database();
}

// Changes of field states other than stores go through the writer too, in one order with the
// stores: a state handed over after a delete is written after it. Kept on a full disk, like them.
constexpr StoreWriter::Options kInOrder{.keptOnFailure = true};

// Which rows a delete of field states takes, judged by SQLite on the stored key (no key is decoded
// here): the conditions on the key's members, their arguments in order, and the same test on a
// decoded key for a row SQLite cannot judge.
struct KeyMatch {
    bool withRow = true; // whether rowNumber must be a text
    QStringList conditions;
    QVariantList args;
    std::function<bool(const StoredFieldKey&)> matches;
};

// 1 for a text key that StoredFieldKey::decode reads without error (a JSON object whose members
// have their types), else 0.
QString wellFormedKey(bool withRow) {
    QStringList members;
    for (const char* text : {"actionGuid", "fieldId", "parentFieldId", "rowNumber"})
        if (withRow || qstrcmp(text, "rowNumber") != 0)
            members << QStringLiteral("json_type(key, '$.%1') = 'text'").arg(QLatin1String(text));
    for (const char* integer : {"formInstanceId", "formLinkId", "originalFormId", "visitId"})
        members << QStringLiteral("json_type(key, '$.%1') = 'integer'").arg(QLatin1String(integer));
    // CASE keeps the order: json_type raises on a text that is no JSON.
    return QStringLiteral("CASE WHEN typeof(key) = 'text' AND json_valid(key) THEN CASE WHEN "
                          "json_type(key) = 'object' AND %1 THEN 1 ELSE 0 END ELSE 0 END")
        .arg(members.join(QStringLiteral(" AND ")));
}

QString member(const char* name) {
    return QStringLiteral("json_extract(key, '$.%1') = ?").arg(QLatin1String(name));
}

// Deletes the matching rows in table order, a piece per commit. Each piece's rows are found by a
// read before its transaction, so a write on the main connection waits for one piece's deletes at
// most, never for a look through the whole table. A key that cannot be decoded ends the delete with
// that error; the rows deleted before it stay deleted.
class FieldStatesDeleteJob : public StoreWriter::Job {
public:
    FieldStatesDeleteJob(KeyMatch match, std::shared_ptr<std::exception_ptr> error)
        : _match(std::move(match)), _error(std::move(error)) {
        const QString wellFormed = wellFormedKey(_match.withRow);
        // A key SQLite cannot judge is returned too (its column 2 is 0), to be decoded.
        _find = QStringLiteral("SELECT _id, key, %1 FROM formFields WHERE _id > ? AND CASE WHEN %1 THEN (%2) "
                               "ELSE 1 END ORDER BY _id LIMIT ?")
                    .arg(wellFormed, _match.conditions.join(QStringLiteral(" AND ")));
    }

    void beforeTransaction(sql::Database& db) override {
        // Found again before every attempt: the file may have changed since a failed one.
        _ids.clear();
        _undecided.reset();
        _end = false;
        sql::Statement find = db.prepare(_find);
        QVariantList args{_landed};
        args << _match.args << StoreWriter::commitRowLimit();
        find.bindAll(args);
        int rows = 0;
        while (find.step()) {
            ++rows;
            const sql::Row row = find.row();
            const qint64 id = row.at(0).toLongLong();
            if (row.at(2).toLongLong() == 0) {
                _undecided = std::make_pair(id, row.at(1));
                return; // its turn comes after the rows before it
            }
            _ids << id;
        }
        _end = rows < StoreWriter::commitRowLimit();
    }

    bool writeSome(sql::Database& db, StoreWriter::Budget& budget) override {
        sql::Statement remove = db.prepare(QStringLiteral("DELETE FROM formFields WHERE _id = ?"));
        const auto deleteRow = [&](qint64 id) {
            remove.bind(1, id);
            remove.step();
            remove.reset();
        };
        for (qint64 id : std::as_const(_ids))
            deleteRow(id);
        budget.add(int(_ids.size()), 0);
        _next = _ids.isEmpty() ? _landed : _ids.last();
        if (!_undecided)
            return _end;
        const auto& [id, key] = *_undecided;
        try {
            const QString text =
                RecordValues::requireText({{QStringLiteral("key"), key}}, QStringLiteral("key"));
            const StoredFieldKey decoded = StoredFieldKey::decode(text, _match.withRow);
            if (_match.matches(decoded)) {
                deleteRow(id);
                budget.add(1, 0);
            }
        } catch (const sql::SqlError&) {
            throw;
        } catch (...) {
            *_error = std::current_exception();
            return true;
        }
        _next = id;
        return false;
    }
    void landed() override { _landed = _next; }
    bool keptOnFailure() const override { return true; }

private:
    KeyMatch _match;
    std::shared_ptr<std::exception_ptr> _error;
    QString _find;
    qint64 _landed = std::numeric_limits<qint64>::min(); // rows up to it are done
    qint64 _next = 0;
    QList<qint64> _ids;                                    // this piece's rows to delete
    std::optional<std::pair<qint64, QVariant>> _undecided; // a key SQLite cannot judge, after _ids
    bool _end = false;                                     // no row matches past this piece
};

QCoro::Task<> deleteInOrder(KeyMatch match) {
    auto error = std::make_shared<std::exception_ptr>();
    co_await StoreWriter::run(std::make_unique<FieldStatesDeleteJob>(std::move(match), error));
    if (*error)
        std::rethrow_exception(*error);
}

// Field states written in order, as many per commit as the writer's budget allows. A later job of
// states merges into this one while it waits: a state of a field not yet written replaces the
// older one in place (so new rows keep the ids they would have had), the others are appended.
//
// The budget counts what a commit really changes: a new row whole (its form twice), an overwritten
// row without its form, which stays as it was. Counting the unchanged form would cut one
// keystroke of a large form into several durable commits.
class FieldStatesJob : public StoreWriter::Job {
public:
    explicit FieldStatesJob(QList<EncodedFormField> states) : _states(std::move(states)) {
        for (qsizetype i = 0; i < _states.size(); ++i)
            _position.insert(_states.at(i).key, i);
    }

    void beforeTransaction(sql::Database&) override {
        // Encoded here rather than on the window's thread, before the write lock is taken.
        for (qsizetype i = _done; i < _states.size(); ++i) {
            EncodedFormField& f = _states[i];
            if (!f.jsonHead.isEmpty() || f.members.isEmpty())
                continue;
            f.jsonHead = OrderedJson::write(f.members).toUtf8();
            f.jsonHead.chop(1);
            f.members.clear();
        }
    }

    bool writeSome(sql::Database& db, StoreWriter::Budget& budget) override {
        qsizetype end = _done;
        Writing writing(db);
        while (end < _states.size() && (end == _done || !budget.spent())) {
            budget.add(1, writing.write(_states.at(end)));
            ++end;
        }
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
    // One commit's statements: each state as addByFields or update would store it; the next id
    // follows the largest.
    class Writing {
    public:
        explicit Writing(sql::Database& db)
            : _next(DatabaseHandler::nextId(db, kTable, QStringLiteral("_id"), 0)),
              _find(db.prepare(QStringLiteral("SELECT _id FROM formFields WHERE key = ?"))),
              _insert(db.prepare(QStringLiteral("INSERT OR REPLACE INTO formFields (_id, key, json, "
                                                "className, parentForm) VALUES (?, ?, ?, ?, ?)"))),
              _update(db.prepare(QStringLiteral("UPDATE formFields SET key = ?, json = ?, className = ?, "
                                                "parentForm = ? WHERE _id = ?"))) {}

        // Writes one state; the bytes it changes.
        qint64 write(const EncodedFormField& f) {
            // The rows to overwrite, found through the key index; a key met before in this commit
            // has the rows it had then.
            auto it = _idsOfKey.find(f.key);
            if (it == _idsOfKey.end()) {
                it = _idsOfKey.insert(f.key, {});
                _find.bind(1, f.key);
                while (_find.step())
                    *it << _find.row().at(0).toLongLong();
                _find.reset();
            }
            static const QByteArray parentMember = QByteArrayLiteral(",\"parentForm\":");
            _json.resize(0);
            _json.reserve(f.jsonHead.size() + parentMember.size() + f.parentForm.size() + 1);
            _json.append(f.jsonHead).append(parentMember).append(f.parentForm).append('}');
            const qint64 own = f.key.size() + f.jsonHead.size() + f.className.size();
            if (it->isEmpty()) {
                const qint64 id = _next++;
                _insert.bind(1, id);
                _insert.bind(2, f.key);
                _insert.bindText(3, _json);
                _insert.bind(4, f.className);
                _insert.bindText(5, f.parentForm);
                _insert.step();
                _insert.reset();
                *it << id;
                return own + 2 * f.parentForm.size();
            }
            for (qint64 id : *it) {
                _update.bind(1, f.key);
                _update.bindText(2, _json);
                _update.bind(3, f.className);
                _update.bindText(4, f.parentForm);
                _update.bind(5, id);
                _update.step();
                _update.reset();
            }
            return own * it->size();
        }

    private:
        qint64 _next;
        sql::Statement _find;
        sql::Statement _insert;
        sql::Statement _update;
        QHash<QString, QList<qint64>> _idsOfKey;
        QByteArray _json; // one buffer for every field JSON: written in place, never allocated again
    };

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

QCoro::Task<std::optional<qint64>> FormFieldDatabaseHandler::visitIdOfStates(qint64 formInstanceId) {
    auto* db = co_await settledDatabase();
    const auto rows = db->query(QStringLiteral("SELECT json_extract(key, '$.visitId') FROM formFields WHERE "
                                               "json_extract(key, '$.formInstanceId') = ? AND "
                                               "json_type(key, '$.visitId') = 'integer' LIMIT 1"),
                                {formInstanceId});
    if (rows.isEmpty() || rows.first().at(0).isNull())
        co_return std::nullopt;
    co_return rows.first().at(0).toLongLong();
}

QCoro::Task<> FormFieldDatabaseHandler::deleteAllForFormInstanceId(qint64 formInstanceId) {
    KeyMatch match;
    match.conditions << member("formInstanceId");
    match.args << formInstanceId;
    match.matches = [formInstanceId](const StoredFieldKey& k) { return k.formInstanceId == formInstanceId; };
    co_await deleteInOrder(std::move(match));
}

namespace {
// The five members that name one form instance's context, and the table's id as the parent field.
KeyMatch tableMatch(const QString& actionGuid, qint64 formInstanceId, qint64 formLinkId,
                    qint64 originalFormId, qint64 visitId, const QString& tableFieldId) {
    KeyMatch match;
    for (const char* name :
         {"actionGuid", "formInstanceId", "formLinkId", "originalFormId", "visitId", "parentFieldId"})
        match.conditions << member(name);
    match.args << actionGuid << formInstanceId << formLinkId << originalFormId << visitId << tableFieldId;
    match.matches = [=](const StoredFieldKey& k) {
        return k.actionGuid == actionGuid && k.formInstanceId == formInstanceId &&
               k.formLinkId == formLinkId && k.originalFormId == originalFormId && k.visitId == visitId &&
               k.parentFieldId == tableFieldId;
    };
    return match;
}
} // namespace

QCoro::Task<> FormFieldDatabaseHandler::deleteAllForTable(QString actionGuid, qint64 formInstanceId,
                                                          qint64 formLinkId, qint64 originalFormId,
                                                          qint64 visitId, QString tableFieldId) {
    KeyMatch match =
        tableMatch(actionGuid, formInstanceId, formLinkId, originalFormId, visitId, tableFieldId);
    match.withRow = false;
    co_await deleteInOrder(std::move(match));
}

QCoro::Task<> FormFieldDatabaseHandler::deleteAllForRow(QString actionGuid, qint64 formInstanceId,
                                                        qint64 formLinkId, qint64 originalFormId,
                                                        QString rowNumber, qint64 visitId,
                                                        QString tableFieldId) {
    KeyMatch match =
        tableMatch(actionGuid, formInstanceId, formLinkId, originalFormId, visitId, tableFieldId);
    match.conditions << member("rowNumber");
    match.args << rowNumber;
    match.matches = [inTable = std::move(match.matches), rowNumber](const StoredFieldKey& k) {
        return inTable(k) && k.rowNumber == rowNumber;
    };
    co_await deleteInOrder(std::move(match));
}

QCoro::Task<int> FormFieldDatabaseHandler::getCount() {
    co_await StoreWriter::drained();
    co_return co_await TableRows::count(QStringLiteral("formFields"));
}
