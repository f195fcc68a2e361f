#include <gtest/gtest.h>

#include "records/form_field.h"
#include "records/form_tables.h"
#include "records/record_values.h"

namespace {
struct Key {
    QString fieldId;
    qint64 instance;
    QString parent = QStringLiteral("null");
    QString row = QStringLiteral("-1");
    qint64 link = 5;
    QString guid = QStringLiteral("G");
    qint64 form = 12;
    qint64 visit = 9;
    QString text() const {
        return FormField::keyJson(fieldId, form, instance, parent, row, link, guid, visit);
    }
};

qint64 store(const Key& k) {
    FormFieldDatabaseHandler h;
    return runTask(
        h.addByFields(k.text(), QStringLiteral("{}"), QStringLiteral("TextField"), QStringLiteral("{}")));
}

QStringList storedFieldIds() {
    FormFieldDatabaseHandler h;
    QStringList ids;
    for (const auto& f : runTask(h.getAll()))
        ids << StoredFieldKey::decode(f.key).fieldId + "@" + StoredFieldKey::decode(f.key).parentFieldId +
                   ":" + StoredFieldKey::decode(f.key).rowNumber;
    return ids;
}
} // namespace

TEST(FormField, KeyJsonHasTheEngineMemberOrder) {
    EXPECT_EQ(
        FormField::keyJson("f1", 12, 3, "null", "-1", 5, "g-1", -2),
        QStringLiteral(R"({"fieldId":"f1","originalFormId":12,"formInstanceId":3,"parentFieldId":"null",)"
                       R"("rowNumber":"-1","formLinkId":5,"actionGuid":"g-1","visitId":-2})"));
}

TEST(FormFieldDatabaseHandler, StoresOneRowPerKey) {
    openFormTables();
    FormFieldDatabaseHandler h;
    const Key a{"name", 1};
    EXPECT_EQ(store(a), 0); // the first row of an empty table
    EXPECT_EQ(store(Key{"age", 1}), 1);
    EXPECT_EQ(store(a), -1); // already stored: nothing written
    EXPECT_EQ(runTask(h.getCount()), 2);
    EXPECT_EQ(runTask(h.get(a.text()))->_id, 0);
    EXPECT_FALSE(runTask(h.get(Key{"other", 1}.text())).has_value());

    // Two rows of one key (an older client could leave them) fold into one on update.
    auto* db = DatabaseHandler::openDatabase();
    db->execute(
        "INSERT INTO formFields (_id, key, json, className, parentForm) VALUES (7, ?, 'old', 'X', '{}')",
        {a.text()});
    EXPECT_EQ(runTask(h.update(7, a.text(), "new", "TextField", "{}")), 2);
    const auto rows = db->query("SELECT _id, json FROM formFields WHERE key = ?", {a.text()});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().at(0).toLongLong(), 7);
    EXPECT_EQ(rows.first().at(1).toString(), QStringLiteral("new"));
}

TEST(FormFieldDatabaseHandler, SelectsAndDeletesByKeyMembers) {
    openFormTables();
    const QList<Key> keys = {
        {"name", 1},
        {"qty", 1, "items", "0"},
        {"qty", 1, "items", "1"},
        {"price", 1, "items", "1"},
        {"qty", 1, "other", "1"},                  // same row number in another table
        {"name", 2},                               // another instance
        {"name", 1, "null", "-1", 6},              // another link
        {"name", 1, "null", "-1", 5, "H"},         // another action
        {"name", 1, "null", "-1", 5, "G", 13},     // another form
        {"name", 1, "null", "-1", 5, "G", 12, 10}, // another visit
    };
    for (const auto& k : keys)
        store(k);
    FormFieldDatabaseHandler h;
    EXPECT_EQ(runTask(h.getAllBy(1, "G", 5, 12, 9)).size(), 5);

    runTask(h.deleteAllForRow("G", 1, 5, 12, "1", 9, "items"));
    EXPECT_EQ(runTask(h.getAllBy(1, "G", 5, 12, 9)).size(), 3);
    EXPECT_TRUE(storedFieldIds().contains("qty@other:1"));
    EXPECT_TRUE(storedFieldIds().contains("qty@items:0"));

    runTask(h.deleteAllForTable("G", 1, 5, 12, 9, "items"));
    EXPECT_EQ(runTask(h.getAllBy(1, "G", 5, 12, 9)).size(),
              2); // the main form's field and the other table stay
    EXPECT_TRUE(storedFieldIds().contains("name@null:-1"));

    runTask(h.deleteAllForFormInstanceId(1));
    EXPECT_EQ(storedFieldIds(), QStringList({"name@null:-1"})); // only instance 2 is left
}

TEST(FormFieldDatabaseHandler, AnUndecodableKeyFailsTheMatchingOperations) {
    auto* db = openFormTables();
    store(Key{"a", 7});
    db->execute(
        "INSERT INTO formFields (_id, key, json, className, parentForm) VALUES (5, ?, '{}', 'X', '{}')",
        {QStringLiteral(R"({"fieldId":"b","originalFormId":12,"formInstanceId":7,"parentFieldId":"null",)"
                        R"("rowNumber":"-1","formLinkId":5,"actionGuid":"G"})")}); // no visitId
    FormFieldDatabaseHandler h;
    EXPECT_THROW(runTask(h.getAllBy(7, "G", 5, 12, 9)), MapTypeError);
    EXPECT_THROW(runTask(h.deleteAllForTable("G", 7, 5, 12, 9, "null")), MapTypeError);
    EXPECT_THROW(runTask(h.deleteAllForFormInstanceId(7)), MapTypeError);
    // The row before the bad one was already deleted and stays deleted.
    EXPECT_EQ(runTask(h.getCount()), 1);
}

// Deletes of field states and the wipe run in one order with the stores: a state handed over while
// one of them waits for the stores before it is written after it, and survives it.
TEST(FormFieldDatabaseHandler, AStateHandedOverWhileADeleteWaitsSurvivesIt) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<>()> remove;
    };
    const Key row{"qty", 4, "items", "2"};
    FormFieldDatabaseHandler h;
    const QList<Case> cases = {
        {"row", [&] { return h.deleteAllForRow("G", 4, 5, 12, "2", 9, "items"); }},
        {"table", [&] { return h.deleteAllForTable("G", 4, 5, 12, 9, "items"); }},
        {"instance", [&] { return h.deleteAllForFormInstanceId(4); }},
        {"wipe", [] { return DatabaseHandler::deleteDatabaseFromDevice(); }},
    };
    const auto state = [&](const QString& value) {
        return QList<EncodedFormField>{
            {row.text(), QByteArray(R"({"value":")") + value.toUtf8() + '"', "TextField", "{}"}};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openFormTables();
        const auto scenario = [&]() -> QCoro::Task<> {
            // Stores before the delete keep it waiting; the second one is handed over meanwhile.
            auto before = h.storeAll(state("before"));
            auto removal = c.remove();
            auto after = h.storeAll(state("after"));
            co_await before;
            co_await removal;
            co_await after;
        };
        runTask(scenario());
        const auto stored = runTask(h.get(row.text()));
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->json, R"({"value":"after","parentForm":{}})");
        runTask(h.deleteAllForFormInstanceId(4));
    }
}
