/*
 * Tests form and form-link records from three sides: JSON and XML conversion, parsing of records
 * split into field lists, and storage through the database handlers. The first three tests need no
 * database; the later ones call openFormTables() before using a handler, and their keys and counts
 * assume tables that start empty. Handler calls return tasks, which runTask completes so that each
 * result can be compared at once.
 */
#include <gtest/gtest.h>

#include "records/form.h"
#include "records/form_link.h"
#include "records/form_tables.h"
#include "records/record_values.h"

namespace {
// Fills only the fields assigned here. _id, canShare and formLinkId keep the defaults of Form, so
// a test that depends on one of them sets it itself.
Form makeForm(qint64 serverId, qint64 originalFormId, const QString& name, qint64 published = 1) {
    Form f;
    f.serverId = serverId;
    f.formVersion = 3;
    f.formName = name;
    f.formDescription = QStringLiteral("desc ") + name;
    f.formXML = QStringLiteral("<form><name>%1</name></form>").arg(name);
    f.published = published;
    f.active = 1;
    f.originalFormId = originalFormId;
    return f;
}
} // namespace

TEST(Form, ParentFormJsonKeepsColumnOrderAndReadsBack) {
    // The quotes in the name also reach the description and the XML, so escaping is checked in
    // three string fields.
    Form f = makeForm(31, 7, QStringLiteral("Pedido \"A\""));
    f._id = 2;
    f.canShare = 1;
    f.formLinkId = 44; // not part of the stored map
    const QString json = f.toJson();
    EXPECT_EQ(
        json,
        QStringLiteral(
            R"({"_id":2,"serverId":31,"formVersion":3,"formName":"Pedido \"A\"","formDescription":"desc Pedido \"A\"",)"
            R"("formXML":"<form><name>Pedido \"A\"</name></form>","published":1,"active":1,"hasTableField":0,)"
            R"("originalFormId":7,"canOpenMultipleIndependentForms":0,"canShare":1})"));
    // Comparing the text written again covers the stored fields together. formLinkId needs its own
    // check: it was 44 before writing, but the JSON does not carry it, so it reads back as -1.
    const Form back = Form::fromJson(json);
    EXPECT_EQ(back.toJson(), json);
    EXPECT_EQ(back.formLinkId, -1);
    // Here _id is a JSON string, and the reader throws rather than convert "2" to a number.
    EXPECT_THROW(Form::fromJson(QStringLiteral(R"({"_id":"2"})")), MapTypeError);
}

// The element may sit at any depth and its text is compared case-sensitively, so "True" gives 0.
// In the third case two elements say true, and the flag is 0 rather than 1. CDATA text counts like
// plain text.
TEST(Form, DefinitionFlagsNeedExactlyOneTrueElement) {
    struct Case {
        const char* xml;
        qint64 multiple;
        qint64 share;
    };
    const Case cases[] = {
        {"<form><a><b><allowSimultaneus>true</allowSimultaneus></b></a></form>", 1, 0},
        {"<form><allowSimultaneus>True</allowSimultaneus><canShare>true</canShare></form>", 0, 1},
        {"<form><allowSimultaneus>true</allowSimultaneus><x><allowSimultaneus>true</allowSimultaneus></x></"
         "form>",
         0, 0},
        {"<form/>", 0, 0},
        {"<form><canShare><![CDATA[true]]></canShare></form>", 0, 1},
    };
    for (const auto& c : cases) {
        // No case expects -1, so starting there proves that both outputs are written, even for an
        // empty <form/>.
        qint64 multiple = -1, share = -1;
        Form::readDefinitionFlags(QString::fromUtf8(c.xml), multiple, share);
        EXPECT_EQ(multiple, c.multiple) << c.xml;
        EXPECT_EQ(share, c.share) << c.xml;
    }
    qint64 a, b;
    EXPECT_THROW(Form::readDefinitionFlags(QStringLiteral("<form><open></form>"), a, b), PelmoError);
}

TEST(Form, RecordsReadTheirFieldsByKind) {
    // The text ends with a separator, so the split gives 12 fields and one empty string after
    // them. The form id 70 is at index 11.
    const QStringList form =
        QStringLiteral(
            "11!~]2!~]Visita!~]Desc!~]<f><canShare>true</canShare></f>!~]x!~]y!~]1!~]1!~]0!~]z!~]70!~]")
            .split(QStringLiteral("!~]"));
    const Form f = Form::fromRecord(form);
    EXPECT_EQ(f.serverId, 11);
    EXPECT_EQ(f.formVersion, 2);
    EXPECT_EQ(f.formName, QStringLiteral("Visita"));
    EXPECT_EQ(f.originalFormId, 70);
    EXPECT_EQ(f.canShare, 1);
    EXPECT_EQ(f.formLinkId, -1);
    // "2a" starts with a valid digit, yet the record is refused instead of being read as version
    // 2.
    QStringList badInt = form;
    badInt[1] = QStringLiteral("2a");
    EXPECT_THROW(Form::fromRecord(badInt), PelmoError);
    // Keeps indexes 0 to 9 only, so the form id at index 11 is gone and the short record throws.
    EXPECT_THROW(Form::fromRecord(form.mid(0, 10)), PelmoError);

    // Numeric link fields may arrive empty and then read as -1, which keeps "not given" apart from
    // a real 0.
    const QStringList link =
        QStringLiteral("5!~]70!~]!~]!~]!~]3!~]!~]!~]GUID-1!~]0!~]!~]!~]1!~]").split(QStringLiteral("!~]"));
    const FormLink l = FormLink::fromRecord(link);
    EXPECT_EQ(l.serverId, 5);
    EXPECT_EQ(l.whoCanSeeForm, -1);
    EXPECT_EQ(l.socialGroupId, -1);
    EXPECT_EQ(l.howToShowForm, 3);
    EXPECT_EQ(l.actionGUID, QStringLiteral("GUID-1"));
    EXPECT_EQ(l.customerPOSId, -1);
    // Index 2 was empty and accepted above. Text that is not a number gets no such default and
    // throws.
    QStringList badLink = link;
    badLink[2] = QStringLiteral("x");
    EXPECT_THROW(FormLink::fromRecord(badLink), PelmoError);
}

TEST(FormDatabaseHandler, AddsListsAndCounts) {
    openFormTables();
    FormDatabaseHandler h;
    EXPECT_EQ(runTask(h.getCount()), 0);
    // add returns the key the row received. makeForm sets none, so the four rows are numbered 1 to
    // 4 in order of insertion.
    EXPECT_EQ(runTask(h.add(makeForm(1, 10, "Zeta"))), 1);
    EXPECT_EQ(runTask(h.add(makeForm(2, 20, "Alfa"))), 2);
    EXPECT_EQ(runTask(h.add(makeForm(3, 20, "Alfa v2"))), 3);
    EXPECT_EQ(runTask(h.add(makeForm(4, 30, "Borrador", 0))), 4);

    // "Borrador" has published 0 and is left out. The other three come back sorted by name,
    // although "Zeta" was inserted first.
    const auto published = runTask(h.getAllPublishedForms());
    QStringList names;
    for (const auto& f : published)
        names << f.formName;
    EXPECT_EQ(names, QStringList({"Alfa", "Alfa v2", "Zeta"}));
    EXPECT_EQ(runTask(h.getByOriginalFormId(20))->serverId, 2); // the first row of that form
    EXPECT_FALSE(runTask(h.getByOriginalFormId(99)).has_value());

    // Returns the number of rows removed. Keys 1 and 4 remain, so the next add gets 5, neither the
    // freed key 2 nor the row count plus one.
    EXPECT_EQ(runTask(h.deleteByOriginalFormId(20)), 2);
    EXPECT_EQ(runTask(h.getCount()), 2);
    // A single refreshed form takes one more than the largest key.
    EXPECT_EQ(runTask(h.add(makeForm(5, 20, "Alfa v3"))), 5);
}

TEST(FormDatabaseHandler, BulkInsertSkipsBadRowsWhileLinksStopAtTheFirst) {
    auto* db = openFormTables();
    // A trigger stands in for a row the database refuses.
    db->exec(QStringLiteral("CREATE TRIGGER refuse_forms BEFORE INSERT ON forms WHEN NEW.serverId = 666 "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                            "CREATE TRIGGER refuse_links BEFORE INSERT ON formLinks WHEN NEW.serverId = 666 "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    // The refused row sits between two good ones, which shows both whether the work goes on after
    // a failure and what happens to rows written before it.
    QList<Form> forms;
    for (qint64 id : {1, 666, 3}) {
        Form f = makeForm(id, id, QString::number(id));
        f._id = id;
        forms << f;
    }
    FormDatabaseHandler fh;
    runTask(fh.bulkInsert(forms));
    EXPECT_EQ(runTask(fh.getCount()), 2);

    QList<FormLink> links;
    for (qint64 id : {1, 666, 3}) {
        FormLink l;
        l._id = id;
        l.serverId = id;
        links << l;
    }
    FormLinkDatabaseHandler lh;
    // The failure reaches the caller, and the count of 0 shows that link 1, accepted before the
    // refused one, is not kept either.
    EXPECT_THROW(runTask(lh.bulkInsert(links)), sql::SqlError);
    EXPECT_EQ(runTask(lh.getCount()), 0);
}

// Both queries filter by form and by howToShowForm: 1 for independent links, 3 for action links.
// Link 103 has the value 3 but belongs to form 8, and link 104 has the value 2, so neither is ever
// returned for form 7.
TEST(FormLinkDatabaseHandler, SelectsLinksByHowTheFormIsShown) {
    openFormTables();
    FormLinkDatabaseHandler h;
    for (auto [serverId, form, how] :
         {std::tuple{100, 7, 1}, {101, 7, 3}, {102, 7, 1}, {103, 8, 3}, {104, 7, 2}}) {
        FormLink l;
        l.serverId = serverId;
        l.originalFormId = form;
        l.howToShowForm = how;
        runTask(h.add(l));
    }
    QList<qint64> ids;
    for (const auto& l : runTask(h.getIndependentFormLink(7)))
        ids << l.serverId;
    EXPECT_EQ(ids, QList<qint64>({100, 102}));
    ids.clear();
    for (const auto& l : runTask(h.getActionFormLinks(7)))
        ids << l.serverId;
    EXPECT_EQ(ids, QList<qint64>({101}));
    // Link 101 was the one action link of form 7, so the list is now empty even though link 103
    // still exists for form 8.
    EXPECT_EQ(runTask(h.deleteByServerId(101)), 1);
    EXPECT_TRUE(runTask(h.getActionFormLinks(7)).isEmpty());
}
