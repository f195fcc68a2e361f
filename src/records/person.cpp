#include "records/person.h"

#include "core/directory_path.h"
#include "records/column_map.h"
#include "records/table_batch.h"
#include "store/database_handler.h"
#include "store/user.h"

#include <QDir>

using catalogue::Column;
using catalogue::FieldKind;

namespace {
const QString table = QStringLiteral("people");
const QStringList columns{"_id",   "serverId", "name",     "jobTitle",   "cellPhone", "fixedPhone",
                          "email", "GCM_DeviceID", "favorite", "personName", "imageURL"};
} // namespace

Person Person::fromMap(const sql::Row& row) {
    const ColumnMap m(row);
    Person p;
    p._id = m.optInteger(QStringLiteral("_id"));
    p.serverId = m.optInteger(QStringLiteral("serverId"));
    p.name = m.optText(QStringLiteral("name"));
    p.jobTitle = m.optText(QStringLiteral("jobTitle"));
    p.cellPhone = m.optText(QStringLiteral("cellPhone"));
    p.fixedPhone = m.optText(QStringLiteral("fixedPhone"));
    p.email = m.optText(QStringLiteral("email"));
    p.GCM_DeviceID = m.optText(QStringLiteral("GCM_DeviceID"));
    p.favorite = m.optInteger(QStringLiteral("favorite"));
    p.personName = m.optText(QStringLiteral("personName"));
    p.imageURL = m.optText(QStringLiteral("imageURL"));
    return p;
}

const catalogue::Catalogue& Person::catalogue() {
    static const catalogue::Catalogue c{
        QStringLiteral("GetPeople"),
        1,
        9,
        table,
        {Column::databaseKey(QStringLiteral("_id")), Column::wire(QStringLiteral("serverId"), 0, FieldKind::Int),
         Column::wire(QStringLiteral("name"), 1, FieldKind::Text),
         Column::wire(QStringLiteral("jobTitle"), 2, FieldKind::Text),
         Column::wire(QStringLiteral("cellPhone"), 3, FieldKind::Text),
         Column::wire(QStringLiteral("fixedPhone"), 4, FieldKind::Text),
         Column::wire(QStringLiteral("email"), 5, FieldKind::Text),
         Column::wire(QStringLiteral("GCM_DeviceID"), 6, FieldKind::Text),
         Column::fixed(QStringLiteral("favorite"), qint64(0)),
         Column::wire(QStringLiteral("personName"), 7, FieldKind::Text),
         Column::wire(QStringLiteral("imageURL"), 8, FieldKind::Text)},
        false,
        catalogue::EmptyObjects::Fails,
        catalogue::BadRow::Skips,
        {},
        {}};
    return c;
}

QCoro::Task<> Person::getFromServer() {
    co_await catalogue::download(catalogue(), User::deviceId.value_or(QString()));
}

QString Person::personFileName(qint64 id) {
    try {
        const QString dir = DirectoryPath::getApplicationDocumentsDirectoryPath() + QStringLiteral("/pelmo/users");
        if (!QDir().mkpath(dir))
            return {};
        return dir + QStringLiteral("/user_") + QString::number(id) + QStringLiteral(".jpg");
    } catch (...) {
        return {};
    }
}

QCoro::Task<> PersonDatabaseHandler::bulkInsert(QList<Person> people) {
    auto insert = [people = std::move(people)]() -> QCoro::Task<> {
        sql::Database* db = co_await DatabaseHandler::database();
        catalogue::Rows rows(int(columns.size()));
        rows.reserve(people.size());
        auto add = [&](const auto& v) { rows.appendVariant(v ? QVariant::fromValue(*v) : QVariant()); };
        for (const Person& p : people) {
            rows.append(catalogue::Value::null()); // _id: numbered by SQLite
            add(p.serverId);
            add(p.name);
            add(p.jobTitle);
            add(p.cellPhone);
            add(p.fixedPhone);
            add(p.email);
            add(p.GCM_DeviceID);
            add(p.favorite);
            add(p.personName);
            add(p.imageURL);
        }
        db->transaction([&] { catalogue::writeRows(*db, table, columns, rows, catalogue::BadRow::Skips); });
    };
    return queue.enqueue(insert);
}

QCoro::Task<int> PersonDatabaseHandler::deleteAll() {
    return queue.enqueue([]() -> QCoro::Task<int> {
        sql::Database* db = co_await DatabaseHandler::database();
        co_return db->execute(QStringLiteral("DELETE FROM people"));
    });
}

QCoro::Task<std::optional<Person>> PersonDatabaseHandler::getById(qint64 serverId) {
    sql::Database* db = co_await DatabaseHandler::database();
    const auto rows = db->query(QStringLiteral("SELECT * FROM people WHERE serverId = ?"), {serverId});
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return Person::fromMap(rows.first());
}

QCoro::Task<QList<Person>> PersonDatabaseHandler::getAll() {
    sql::Database* db = co_await DatabaseHandler::database();
    QList<Person> out;
    for (const sql::Row& row : db->query(QStringLiteral("SELECT * FROM people")))
        out << Person::fromMap(row);
    co_return out;
}

QCoro::Task<int> PersonDatabaseHandler::getCount() {
    sql::Database* db = co_await DatabaseHandler::database();
    co_return int(TableBatch::firstInteger(*db, QStringLiteral("SELECT COUNT(*) FROM people")));
}
