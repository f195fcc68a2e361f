#pragma once
// What several benchmarks share: a form record around a definition, the product table that
// data-sourced tables read, and a count of the store's commits.
#include "records/form.h"
#include "store/sqlite_db.h"

#include <sqlite3.h>

namespace BenchSupport {

inline Form formOf(qint64 id, qint64 serverId, const QString& name, const QString& xml) {
    Form f;
    f._id = id;
    f.serverId = serverId;
    f.formVersion = 1;
    f.formName = name;
    f.formXML = xml;
    f.originalFormId = serverId;
    return f;
}

// The table a data-sourced table's rows come from: code, name and price of `rows` products.
inline void createProducts(sql::Database& db, int rows) {
    db.exec(QStringLiteral("CREATE TABLE ds_products (code TEXT, name TEXT, price TEXT)"));
    db.transaction([&] {
        for (int i = 0; i < rows; ++i)
            db.execute(QStringLiteral("INSERT INTO ds_products VALUES (?, ?, ?)"),
                       {QStringLiteral("P%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("Producto %1").arg(i),
                        QString::number(i * 1.5)});
    });
}

// The row definition of a table over ds_products: a data-source field and a calculated one.
inline QString productTableXml() {
    return QStringLiteral(
        "<field type=\"tableField\" internalName=\"lines\"><id>lines</id><label>Lineas</label>"
        "<sql>SELECT code, name, price FROM ds_products ORDER BY code</sql><fields>"
        "<field type=\"dataSourceField\" internalName=\"prod\"><id>prod</id><externalSource>2</externalSource>"
        "<queryValue>code</queryValue><queryText>name</queryText></field>"
        "<field type=\"calculatedField\" internalName=\"desc\"><id>desc</id><formula>[prod.value] || ' - ' || "
        "[prod.text]</formula></field>"
        "</fields></field>");
}

// Counts the commits of one connection while it lives.
class CommitCounter {
public:
    explicit CommitCounter(sqlite3* db) : _db(db) { sqlite3_commit_hook(db, &CommitCounter::count, this); }
    ~CommitCounter() { sqlite3_commit_hook(_db, nullptr, nullptr); }
    CommitCounter(const CommitCounter&) = delete;
    CommitCounter& operator=(const CommitCounter&) = delete;
    int commits() const { return _commits; }

private:
    static int count(void* self) {
        ++static_cast<CommitCounter*>(self)->_commits;
        return 0;
    }
    sqlite3* _db;
    int _commits = 0;
};

} // namespace BenchSupport
