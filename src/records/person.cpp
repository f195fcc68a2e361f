/*
 * Moves a person between the struct, the people table and the server's directory. toMap() and
 * fromMap() translate to and from a row by column name, and catalogue() describes the same columns
 * to the shared download that getFromServer() starts. The column names are therefore spelled out
 * three times and have to stay equal in all three places. personFileName() stands apart: it uses
 * no database and only works out where a picture is kept.
 */
#include "records/person.h"

#include "core/directory_path.h"
#include "records/column_map.h"
#include "store/user.h"

#include <QDir>

using catalogue::Column;
using catalogue::FieldKind;

namespace {
// Read when catalogue() first runs. Static initialisers of other files must not call catalogue(),
// because this global may not be set up yet at that point.
const QString table = QStringLiteral("people");
} // namespace

sql::ColumnValues Person::toMap() const {
    return {{QStringLiteral("_id"), orNull(_id)},
            {QStringLiteral("serverId"), orNull(serverId)},
            {QStringLiteral("name"), orNull(name)},
            {QStringLiteral("jobTitle"), orNull(jobTitle)},
            {QStringLiteral("cellPhone"), orNull(cellPhone)},
            {QStringLiteral("fixedPhone"), orNull(fixedPhone)},
            {QStringLiteral("email"), orNull(email)},
            {QStringLiteral("GCM_DeviceID"), orNull(GCM_DeviceID)},
            {QStringLiteral("favorite"), orNull(favorite)},
            {QStringLiteral("personName"), orNull(personName)},
            {QStringLiteral("imageURL"), orNull(imageURL)}};
}

// The opt getters keep a column without a value as an absent field, distinct from 0 or an empty
// text; orNull in toMap() is their counterpart.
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
    // Nine fields arrive, at positions 0 to 8, but eleven columns are filled: the key is not sent
    // and favorite starts as a fixed 0. That is why personName takes field 7 although it is the
    // tenth column.
    static const catalogue::Catalogue c{QStringLiteral("GetPeople"),
                                        1,
                                        9,
                                        table,
                                        {Column::databaseKey(QStringLiteral("_id")),
                                         Column::wire(QStringLiteral("serverId"), 0, FieldKind::Int),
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
    // Without a device id the request still goes out, with an empty text in its place.
    co_await catalogue::download(catalogue(), User::deviceId.value_or(QString()));
}

QString Person::personFileName(qint64 id) {
    try {
        const QString dir =
            DirectoryPath::getApplicationDocumentsDirectoryPath() + QStringLiteral("/pelmo/users");
        // mkpath also succeeds when the directory already exists, so only a real failure ends
        // here. For id 42 the result ends in /pelmo/users/user_42.jpg; whether that file exists is
        // not checked.
        if (!QDir().mkpath(dir))
            return {};
        return dir + QStringLiteral("/user_") + QString::number(id) + QStringLiteral(".jpg");
    } catch (...) {
        return {};
    }
}
