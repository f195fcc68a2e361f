/*
 * Converts forms between server records, JSON and rows of the table forms, and answers queries on
 * the stored ones. Records come in by two routes: the catalogue download, driven by the column
 * list in catalogue(), and refreshForm, which reads a single record with fromRecord. Both routes
 * fill the same columns, so their field positions have to agree, and both take two flags from the
 * form's XML through readDefinitionFlags. Single writes pass through the handler's queue, and the
 * larger reads of published forms run through TableRows.
 */
#include "records/form.h"

#include "core/errors.h"
#include "core/record_text.h"
#include "core/string_helper.h"
#include "core/xml_depth.h"
#include "net/webservice_helper.h"
#include "records/catalogue_download.h"
#include "records/record_values.h"
#include "store/database_handler.h"
#include "store/user.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

namespace {

const QString kTable = QStringLiteral("forms");

// Has to name every column that Form::fromMap requires. A new stored field needs an entry here as
// well as in toMap, fromMap, fromRecord and the catalogue.
QString columnsList() {
    return QStringLiteral(
        "_id, serverId, formVersion, formName, formDescription, formXML, published, active, "
        "hasTableField, originalFormId, canOpenMultipleIndependentForms, canShare");
}

QList<Form> formsOf(const QList<sql::Row>& rows) {
    QList<Form> out;
    out.reserve(rows.size());
    for (const auto& r : rows)
        out << Form::fromMap(r.toMap());
    return out;
}

// Reads one item as a whole number, ignoring blanks around it: " 12 " gives 12, while an empty
// text, "1.5" or a number beyond 64 bits raises. The bounds test comes first because
// QStringList::at needs a valid index; asking a 12-item record for item 12 reports the range
// 0..11.
qint64 intField(const QStringList& items, int i) {
    if (i >= items.size())
        throw PelmoError(QStringLiteral("RangeError (index): Invalid value: Not in inclusive range 0..%1: %2")
                             .arg(items.size() - 1)
                             .arg(i));
    bool ok = false;
    const qint64 v = items.at(i).trimmed().toLongLong(&ok);
    if (!ok)
        throw PelmoError(QStringLiteral("FormatException: Invalid radix-10 number (at character 1)\n") +
                         items.at(i));
    return v;
}

// Same bounds rule as intField, but the text is returned untouched, so blanks and empty items are
// kept.
QString textField(const QStringList& items, int i) {
    if (i >= items.size())
        throw PelmoError(QStringLiteral("RangeError (index): Invalid value: Not in inclusive range 0..%1: %2")
                             .arg(items.size() - 1)
                             .arg(i));
    return items.at(i);
}

} // namespace

// The keys must be the table's column names, because add inserts this map as it stands. For the
// same reason formLinkId has to stay out.
OrderedJson::Object Form::toMap() const {
    return {
        {QStringLiteral("_id"), _id},
        {QStringLiteral("serverId"), serverId},
        {QStringLiteral("formVersion"), formVersion},
        {QStringLiteral("formName"), formName},
        {QStringLiteral("formDescription"), formDescription},
        {QStringLiteral("formXML"), formXML},
        {QStringLiteral("published"), published},
        {QStringLiteral("active"), active},
        {QStringLiteral("hasTableField"), hasTableField},
        {QStringLiteral("originalFormId"), originalFormId},
        {QStringLiteral("canOpenMultipleIndependentForms"), canOpenMultipleIndependentForms},
        {QStringLiteral("canShare"), canShare},
    };
}

QString Form::toJson() const {
    return OrderedJson::write(toMap());
}

Form Form::fromMap(const QVariantMap& m) {
    using namespace RecordValues;
    Form f;
    f._id = requireInt(m, QStringLiteral("_id"));
    f.serverId = requireInt(m, QStringLiteral("serverId"));
    f.formVersion = requireInt(m, QStringLiteral("formVersion"));
    f.formName = requireText(m, QStringLiteral("formName"));
    f.formDescription = requireText(m, QStringLiteral("formDescription"));
    f.formXML = requireText(m, QStringLiteral("formXML"));
    f.published = requireInt(m, QStringLiteral("published"));
    f.active = requireInt(m, QStringLiteral("active"));
    f.hasTableField = requireInt(m, QStringLiteral("hasTableField"));
    f.originalFormId = requireInt(m, QStringLiteral("originalFormId"));
    f.canOpenMultipleIndependentForms = requireInt(m, QStringLiteral("canOpenMultipleIndependentForms"));
    f.canShare = requireInt(m, QStringLiteral("canShare"));
    f.formLinkId = -1;
    return f;
}

// Reverses toJson. Text that does not parse raises the parser's message; valid JSON of another
// shape, such as [1], raises MapTypeError instead.
Form Form::fromJson(const QString& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw PelmoError(QStringLiteral("FormatException: ") + error.errorString());
    if (!doc.isObject())
        throw MapTypeError(QStringLiteral("The parent form is not a JSON object"));
    return fromMap(doc.object().toVariantMap());
}

// Walks the XML once, keeping a stack of open elements. One canShare element holding "true" sets
// its flag to 1; two of them give 0 even if both say "true", and so does "True" or a text with
// blanks around it. The two outputs are assigned only at the end, so a definition that raises
// leaves the caller's variables unchanged.
void Form::readDefinitionFlags(const QString& xml, qint64& canOpenMultiple, qint64& canShareFlag) {
    struct Seen {
        int count = 0;
        QString text;
    };
    Seen multiple, share;
    // Inner text of the elements being read, innermost last; an element counts once its end is met.
    QList<std::pair<Seen*, QString>> open;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            // Names are matched letter by letter, so the spelling allowSimultaneus must stay as it
            // is. A qualified name includes its prefix, so x:canShare is not counted.
            const auto name = reader.qualifiedName();
            Seen* target = name == QLatin1String("allowSimultaneus") ? &multiple
                           : name == QLatin1String("canShare")       ? &share
                                                                     : nullptr;
            // Elements of no interest are pushed too, with a null target; otherwise the takeLast
            // at an end tag would remove the entry of a different element.
            open.append({target, QString()});
            break;
        }
        case QXmlStreamReader::Characters:
            // Text goes to every wanted element that is open, not just the innermost:
            // <canShare>tr<b>ue</b></canShare> reads as "true".
            for (auto& [target, text] : open)
                if (target)
                    text += reader.text();
            break;
        // A document type declaration ends the parse at once, even if the rest is well-formed.
        case QXmlStreamReader::DTD:
            throw PelmoError(QStringLiteral("XmlParserException: ") +
                             XmlDepth::doctypeRefusal(QStringLiteral("definition")));
        case QXmlStreamReader::EndElement: {
            // The stack cannot be empty here: the reader reports an end tag only for an element it
            // has opened, and treats a mismatched one as an error.
            auto [target, text] = open.takeLast();
            if (target) {
                ++target->count;
                target->text = text;
            }
            break;
        }
        default:
            break;
        }
    }
    // The loop also stops at a parse error, so this test must come before the flags are set; a
    // definition cut off halfway would otherwise yield flags from its first part.
    if (reader.hasError())
        throw PelmoError(QStringLiteral("XmlParserException: %1 at %2:%3")
                             .arg(reader.errorString())
                             .arg(reader.lineNumber())
                             .arg(reader.columnNumber()));
    canOpenMultiple = multiple.count == 1 && multiple.text == QLatin1String("true") ? 1 : 0;
    canShareFlag = share.count == 1 && share.text == QLatin1String("true") ? 1 : 0;
}

// The offset o is where the record starts in the list: with o = 12, originalFormId is read from
// item 23. Items 5, 6 and 10 of a record are not used. _id keeps its default 0, as the record
// carries no local key.
Form Form::fromRecord(const QStringList& items, int o) {
    Form f;
    f.serverId = intField(items, o + 0);
    f.formVersion = intField(items, o + 1);
    f.formName = textField(items, o + 2);
    f.formDescription = textField(items, o + 3);
    f.formXML = textField(items, o + 4);
    f.published = intField(items, o + 7);
    f.active = intField(items, o + 8);
    f.hasTableField = intField(items, o + 9);
    f.originalFormId = intField(items, o + 11);
    readDefinitionFlags(f.formXML, f.canOpenMultipleIndependentForms, f.canShare);
    f.formLinkId = -1;
    return f;
}

const catalogue::Catalogue& Form::catalogue() {
    using catalogue::Column;
    using catalogue::FieldKind;
    static const catalogue::Catalogue c = [] {
        catalogue::Catalogue c{
            QStringLiteral("ListForms"),
            1,
            12,
            kTable,
            {Column::localKey(QStringLiteral("_id")),
             Column::wire(QStringLiteral("serverId"), 0, FieldKind::Int),
             Column::wire(QStringLiteral("formVersion"), 1, FieldKind::Int),
             Column::wire(QStringLiteral("formName"), 2, FieldKind::Text),
             Column::wire(QStringLiteral("formDescription"), 3, FieldKind::Text),
             Column::wire(QStringLiteral("formXML"), 4, FieldKind::Text),
             Column::wire(QStringLiteral("published"), 7, FieldKind::Int),
             Column::wire(QStringLiteral("active"), 8, FieldKind::Int),
             Column::wire(QStringLiteral("hasTableField"), 9, FieldKind::Int),
             Column::wire(QStringLiteral("originalFormId"), 11, FieldKind::Int),
             Column::derived(QStringLiteral("canOpenMultipleIndependentForms")),
             Column::derived(QStringLiteral("canShare"))},
        };
        c.badRow = catalogue::BadRow::Skips;
        // Every definition is parsed as it is read: one that is not well-formed fails the download
        // before the table is touched.
        c.derive = [](const std::vector<QByteArrayView>& fields, catalogue::Value* row) {
            qint64 multiple = 0;
            qint64 share = 0;
            // Two numberings meet here. fields counts the items of the server's record, where
            // formXML is 4; row counts the columns listed above from _id = 0, which puts the two
            // derived ones at 10 and 11. Moving a column in the list means changing the row
            // indexes too.
            readDefinitionFlags(QString::fromUtf8(fields[4]), multiple, share);
            row[10] = catalogue::Value::integer(multiple);
            row[11] = catalogue::Value::integer(share);
        };
        return c;
    }();
    return c;
}

QCoro::Task<> Form::getFromServer() {
    co_await catalogue::download(catalogue(), User::deviceId.value_or(QString()));
}

// Nothing in the table changes until the request has succeeded, the record has been parsed and the
// session checked. The check follows the last wait before the writes, since a sign-out can happen
// during either wait.
QCoro::Task<Form> Form::refreshForm(qint64 formId) {
    const User::Session session;
    const QString imei = User::deviceId.value_or(QString());
    const WebserviceResult result = co_await WebServiceHelper::refreshForm(imei, formId);
    if (!result.success)
        throw PelmoError(result.details);
    // The record comes plain in the details text.
    Form form = fromRecord(result.details.split(RecordText::separator));
    // add chooses the row key on its own copy, so this 0 cannot be used to find the stored row.
    form._id = 0;
    // A forms download being written would drop the form in its swap.
    co_await catalogue::settled();
    // Signed out meanwhile: the form is the ended session's.
    session.check(QStringLiteral("the form"));
    FormDatabaseHandler remover;
    // Deletes by originalFormId, which the versions of a form share. It has to run before the add,
    // because the new row carries the same value and would be deleted with the old ones.
    co_await remover.deleteByOriginalFormId(form.originalFormId);
    FormDatabaseHandler adder;
    co_await adder.add(form); // the returned form keeps _id 0, as the record gave it
    co_return form;
}

// --- FormDatabaseHandler ---

const TableDescription& FormDatabaseHandler::description() {
    static const TableDescription d{kTable, catalogue::BadRow::Skips};
    return d;
}

// Any _id in the passed form is ignored: the queued task sets a new key on a copy.
QCoro::Task<qint64> FormDatabaseHandler::add(Form form) {
    auto task = [form]() -> QCoro::Task<qint64> {
        auto* db = co_await DatabaseHandler::database();
        // Reading the largest key and inserting happen without a wait in between.
        Form copy = form;
        copy._id = DatabaseHandler::nextId(*db, kTable, QStringLiteral("_id"), 1);
        co_return db->insert(kTable, copy.toMap());
    };
    return queue.enqueue(task);
}

QCoro::Task<int> FormDatabaseHandler::deleteByOriginalFormId(qint64 originalFormId) {
    auto task = [originalFormId]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->execute(QStringLiteral("DELETE FROM forms WHERE originalFormId = ?"), {originalFormId});
    };
    return queue.enqueue(task);
}

// Gives nullopt when no row matches. Without an ORDER BY, SQL does not define which row LIMIT 1
// picks if several versions are stored, so callers cannot count on the newest.
QCoro::Task<std::optional<Form>> FormDatabaseHandler::getByOriginalFormId(qint64 originalFormId) {
    auto* db = co_await DatabaseHandler::database();
    const auto rows =
        db->query(QStringLiteral("SELECT %1 FROM forms WHERE originalFormId = ? LIMIT 1").arg(columnsList()),
                  {originalFormId});
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return Form::fromMap(rows.first().toMap());
}

QCoro::Task<QList<Form>> FormDatabaseHandler::getAllPublishedForms() {
    // The rows are turned into forms inside the lambda, so that this work runs apart as well as
    // the query. It uses the connection it is handed, not the one from
    // DatabaseHandler::database().
    auto read = [](sql::Database& db) {
        return formsOf(db.query(
            QStringLiteral("SELECT %1 FROM forms WHERE published = 1 ORDER BY formName").arg(columnsList())));
    };
    co_return co_await TableRows::readApart(std::move(read));
}

// fromMap accepts the cut texts because it does not parse formXML. A cut definition is rarely
// well-formed, so readDefinitionFlags would raise on it.
QCoro::Task<QList<Form>> FormDatabaseHandler::getPublishedHeads(qsizetype chars) {
    const QList<sql::Row> rows = co_await TableRows::orderedHeadRows(
        kTable, QStringLiteral("WHERE published = 1"), {}, QStringLiteral("formName"), chars);
    co_return formsOf(rows);
}

// The id is the local row key _id, not serverId or originalFormId. A form that is stored but not
// published gives nullopt too. refreshForm replaces the row under a newly chosen key, so an id
// kept from an earlier list may no longer match.
QCoro::Task<std::optional<Form>> FormDatabaseHandler::getPublishedById(qint64 id) {
    auto read = [id](sql::Database& db) -> std::optional<Form> {
        const QList<sql::Row> rows = db.query(
            QStringLiteral("SELECT %1 FROM forms WHERE _id = ? AND published = 1").arg(columnsList()),
            {qlonglong(id)});
        if (rows.isEmpty())
            return std::nullopt;
        return Form::fromMap(rows.first().toMap());
    };
    co_return co_await TableRows::readApart(std::move(read));
}
