/*
 * Checks how filled-in forms are kept in the formInstances table: their defaults, the conversion
 * to and from maps, reading the XML, the queries and the keys. Most of the tests write rows
 * through the handler and read them back, and change a row or the table by direct SQL where the
 * handler offers no way to reach a state. The XML gets the closest look because it has two ways of
 * being read: a lenient one for screens and a strict one that raises when the text cannot be had.
 */
#include <gtest/gtest.h>

#include "core/clock.h"
#include "records/form_instance.h"
#include "records/form_tables.h"
#include "records/record_values.h"

namespace {
// createNewFormInstance() already stores a row and gives the key; the update then writes the XML
// and the queue flag to that row. Form 12 and link 5 are fixed, so queries by form or link find
// all instances made here.
FormInstance storedInstance(const QString& xml, qint64 visitId = 9, qint64 pending = 1) {
    FormInstance f = runTask(FormInstance::createNewFormInstance(12, 5, visitId));
    f.formXML = xml;
    f.pendingToSend = pending;
    FormInstanceDatabaseHandler h;
    runTask(h.update(f));
    return f;
}
} // namespace

TEST(FormInstance, NewInstanceDefaults) {
    openFormTables();
    // The clock is pinned so that filledDate can be compared exactly, and released right after the
    // call so that later tests see the real time.
    Clock::setNow(QDateTime(QDate(2024, 5, 13), QTime(14, 5)));
    const FormInstance f = runTask(FormInstance::createNewFormInstance(12, 5, -3));
    Clock::setNow({});
    EXPECT_EQ(f.localId, 1);
    EXPECT_EQ(f.filledDate, QStringLiteral("05/13/2024 14:05"));
    EXPECT_EQ(f.fromMockProvider, QStringLiteral("false"));
    EXPECT_EQ(f.providerLoc, QStringLiteral(" "));
    // Link 5 was passed in, but the link used to open the form is a separate field and stays at -1
    // until someone sets it.
    EXPECT_EQ(f.formLinkIdUsedToOpenTheForm, -1);
    EXPECT_FALSE(f.delay.has_value());
    // 36 characters is a UUID with its hyphens and without braces.
    EXPECT_EQ(f.uniqueId.size(), 36);
    EXPECT_EQ(f.uniqueId, f.uniqueId.toLower());

    FormInstanceDatabaseHandler h;
    const auto back = runTask(h.getById(1));
    ASSERT_TRUE(back.has_value());
    // Comparing the two written maps covers all the fields that toMap() gives, so a column lost on
    // the way to the database shows up here.
    EXPECT_EQ(OrderedJson::write(back->toMap()), OrderedJson::write(f.toMap()));
    auto* db = DatabaseHandler::openDatabase();
    // An unset delay has to be stored as NULL; a 0 would read back as a real delay.
    EXPECT_FALSE(db->query("SELECT delay FROM formInstances").first().at(0).isValid());
}

TEST(FormInstance, FromMapWithoutXmlNamesTheForm) {
    try {
        FormInstance::fromMap({{"originalFormId", qlonglong(12)}});
        FAIL();
    } catch (const MissingFormXMLException& e) {
        EXPECT_EQ(e.originalFormId, QStringLiteral("12"));
        EXPECT_EQ(e.message(),
                  QStringLiteral(
                      "MissingFormXMLException: formXML es vacio para el formulario originalFormId: 12"));
    }
    // A null XML is treated like an absent one. With no form id in the map either, the text says
    // Unknown. messageText() leaves out the class name that message() puts in front.
    try {
        FormInstance::fromMap({{"formXML", QVariant()}});
        FAIL();
    } catch (const MissingFormXMLException& e) {
        EXPECT_EQ(e.messageText(),
                  QStringLiteral("formXML es vacio para el formulario originalFormId: Unknown"));
    }
    // With an XML, any other missing value is a type error.
    EXPECT_THROW(FormInstance::fromMap({{"formXML", QString()}}), MapTypeError);
}

TEST(FormInstanceDatabaseHandler, ReadsLongXmlInPiecesWithoutGapOrOverlap) {
    openFormTables();
    const QString emoji = QStringLiteral("😀");
    // SQLite counts an emoji as one character, QString as two units. In the third case the first
    // emoji is character 50000 for SQLite but units 50000 and 50001 in the QString, so an offset
    // counted one way and used the other would lose or repeat text.
    const QString cases[] = {
        QString(50000, QLatin1Char('a')),
        QString(50001, QLatin1Char('b')),
        // 120000 characters for the database, astral characters straddling the piece borders.
        QString(49999, QLatin1Char('c')) + emoji + emoji + QString(69997, QLatin1Char('d')) + emoji,
        QString(),
    };
    FormInstanceDatabaseHandler h;
    for (const auto& xml : cases) {
        const FormInstance f = storedInstance(xml);
        EXPECT_EQ(runTask(FormInstanceDatabaseHandler::readXml(f.localId)), xml) << xml.size();
        EXPECT_EQ(runTask(h.getById(f.localId))->formXML, xml);
    }
    // A null XML reads as the empty text and the instance is built without error.
    auto* db = DatabaseHandler::openDatabase();
    const FormInstance f = storedInstance(QStringLiteral("x"));
    db->execute("UPDATE formInstances SET formXML = NULL WHERE localId = ?", {f.localId});
    // In Qt a null QString equals an empty one, so this accepts either.
    EXPECT_EQ(runTask(h.getById(f.localId))->formXML, QString());
}

TEST(FormInstanceDatabaseHandler, UnreadableXmlIsEmptyForScreensButRaisesForTheUpload) {
    auto* db = openFormTables();
    const FormInstance f = storedInstance(QStringLiteral("<x/>"));
    // A read of the XML column that fails (here: the column is gone) must not pass for "no XML".
    db->exec("ALTER TABLE formInstances RENAME COLUMN formXML TO formXML_gone");
    LogCapture log;
    // The lenient read turns the failure into empty text, so the log line is the only trace that
    // the XML was unreadable and not just empty.
    EXPECT_EQ(runTask(FormInstanceDatabaseHandler::readXml(f.localId)), QString());
    EXPECT_TRUE(log.contains(QStringLiteral("Error reading XML in chunks for localId %1: ").arg(f.localId)));
    EXPECT_THROW(runTask(FormInstanceDatabaseHandler::readXmlStrictly(f.localId, 12)),
                 MissingFormXMLException);
    FormInstanceDatabaseHandler h;
    EXPECT_EQ(runTask(h.getById(f.localId))->formXML, QString());
    EXPECT_THROW(runTask(FormInstanceDatabaseHandler::getByIdStrictly(f.localId)), MissingFormXMLException);
}

TEST(FormInstanceDatabaseHandler, QueriesSelectTheirInstances) {
    auto* db = openFormTables();
    FormInstanceDatabaseHandler h;
    const auto unsent = storedInstance(QString(), 9, 0);           // 1
    const auto queued = storedInstance(QStringLiteral("<a/>"));    // 2
    const auto other = storedInstance(QStringLiteral("<b/>"), -4); // 3
    const auto sub = storedInstance(QStringLiteral("<c/>"), 9);    // 4: not top-level
    // The helper makes top-level instances only, so the sub-form mark is set by hand. This
    // instance keeps pendingToSend 1 and is left out of the queue for that mark alone.
    db->execute("UPDATE formInstances SET subFormFieldId = 'table1' WHERE localId = ?", {sub.localId});

    EXPECT_EQ(runTask(h.getAllSendingOrPendingToSendIds()), QList<qint64>({queued.localId, other.localId}));
    EXPECT_TRUE(runTask(h.hasFormsByVisitId(9)));
    db->execute("UPDATE formInstances SET pendingToSend = 0 WHERE localId = ?", {queued.localId});
    EXPECT_FALSE(runTask(h.hasFormsByVisitId(9))); // unsent and sub-form instances do not count

    // Pending does not mean queued here. Of visit 9's instances only the sub-form still has
    // pendingToSend 1, so a count of 2 must include instances that were never queued or no longer
    // are.
    EXPECT_EQ(runTask(h.getPendingByVisitId(5, 9)).size(), 2);
    EXPECT_EQ(runTask(h.getPendingIndependentForm(5)).size(), 2);
    EXPECT_EQ(runTask(h.getAllByOriginalFormId(12)).size(), 4);
    EXPECT_EQ(runTask(h.getMinVisitId()), std::optional<qint64>(-4));
    runTask(h.updateVisitId(-4, 900));
    // Only negative visit ids count: once -4 has become 900 there is no minimum, although rows of
    // visit 9 remain.
    EXPECT_FALSE(runTask(h.getMinVisitId()).has_value());
    EXPECT_EQ(runTask(h.getById(other.localId))->visitId, 900);
    EXPECT_EQ(runTask(h.getCount()), 4);
    EXPECT_EQ(unsent.localId, 1);

    // A key is never given twice: not even the largest, once its row is deleted.
    EXPECT_EQ(runTask(h.remove(sub.localId)), 1);
    // The deleted row had key 4, the largest, and the new one gets 5. Field states carry the
    // instance id in their key, so a reused id could pick up another form's states.
    EXPECT_EQ(storedInstance(QString()).localId, sub.localId + 1);
}

TEST(FormInstanceDatabaseHandler, AddsFromTwoHandlersGetDistinctKeys) {
    openFormTables();
    FormInstanceDatabaseHandler a, b;
    FormInstance f;
    f.filledDate = QStringLiteral("x");
    // Both adds are started before either is waited for, and from separate handlers, so distinct
    // keys cannot rest on state held in one handler.
    auto ta = a.add(f);
    auto tb = b.add(f);
    const auto ia = runTask(std::move(ta));
    const auto ib = runTask(std::move(tb));
    EXPECT_NE(ia.localId, ib.localId);
    EXPECT_EQ(runTask(a.getCount()), 2);
}
