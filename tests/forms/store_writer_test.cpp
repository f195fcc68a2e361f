// The field-state writer: large jobs in short commits that let the main connection in, and a full
// disk that the seller hears about once, loses nothing stored and is caught up once space is back.
#include "form_fixture.h"

#include "core/notices.h"
#include "forms/fields/pelmo_text_field.h"
#include "records/form_field.h"
#include "store/store_writer.h"

#include <mutex>

class StoreWriterTest : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        Notices::setSink([this](const Notice& n) { notices << n; });
        StoreWriter::setCommitObserver([this](const StoreWriter::Commit& c) {
            std::lock_guard lock(commitsMutex);
            commits << c;
        });
    }
    void TearDown() override {
        waitForStoreWrites();
        StoreWriter::setCommitObserver({});
        StoreWriter::setBeforeEachTransactionForTesting({});
        StoreWriter::setRetryPauses(500, 30000);
        Notices::setSink({});
        FormFixture::TearDown();
    }

    qsizetype commitCount() {
        std::lock_guard lock(commitsMutex);
        return commits.size();
    }

    // The file may not grow: each write of the writer's connection meets a full disk.
    void capTheFileAtItsSize() {
        db->exec("VACUUM");
        const qint64 pages = db->query("PRAGMA page_count").first().at(0).toLongLong();
        StoreWriter::setBeforeEachTransactionForTesting(
            [pages](sql::Database& w) { w.exec(QStringLiteral("PRAGMA max_page_count=%1").arg(pages)); });
    }

    int logLines(const QString& start) const {
        int n = 0;
        for (const QString& line : log)
            n += line.startsWith(start);
        return n;
    }

    QList<Notice> notices;
    std::mutex commitsMutex;
    QList<StoreWriter::Commit> commits;
};

TEST_F(StoreWriterTest, ALargeJobIsCommittedInShortPiecesAndAMainWriteGoesBetweenThem) {
    // 400 states of 20 KB: one job of 8 MB.
    const QByteArray value(20 * 1024, 'x');
    QList<EncodedFormField> states;
    for (int i = 0; i < 400; ++i)
        states << EncodedFormField{
            FormField::keyJson(QStringLiteral("big%1").arg(i), 12, 3, "null", "-1", 7, "g", 99),
            "{\"value\":\"" + value + '"', "PelmoTextField", "{}"};
    const qint64 oneState = states.first().key.size() + states.first().jsonHead.size() + 4 + 14;
    waitForStoreWrites();
    {
        std::lock_guard lock(commitsMutex);
        commits.clear();
    }
    auto job = FormFieldDatabaseHandler().storeAll(states);
    ASSERT_TRUE(waitUntil([&] { return commitCount() > 0; }));

    // A write on the main connection while the job goes on waits for one short commit, not all.
    db->execute("INSERT INTO people (serverId, name) VALUES (4711, 'Entre medias')");
    const qsizetype beforeMainWrite = commitCount();
    runTask(std::move(job));

    std::lock_guard lock(commitsMutex);
    EXPECT_LT(beforeMainWrite, commits.size());
    EXPECT_GE(commits.size(), 8 * 1024 * 1024 / StoreWriter::commitByteLimit());
    long long rows = 0;
    for (const auto& c : commits) {
        EXPECT_EQ(c.job, commits.first().job);
        EXPECT_LE(c.rows, StoreWriter::commitRowLimit());
        EXPECT_LT(c.bytes, StoreWriter::commitByteLimit() + oneState);
        rows += c.rows;
    }
    EXPECT_EQ(rows, 400);
    EXPECT_EQ(db->query("SELECT count(*) FROM formFields WHERE key LIKE '%\"big%'").first().at(0).toInt(),
              400);
    db->execute("DELETE FROM people WHERE serverId = 4711");
}

TEST_F(StoreWriterTest, AFullDiskIsToldOnceKeepsWhatIsStoredAndTheStatesLandWhenSpaceIsBack) {
    StoreWriter::setRetryPauses(20, 80);
    auto kept = make<PelmoTextField>("kept");
    auto typed = make<PelmoTextField>("typed");
    runTask(kept->initializeField());
    runTask(typed->initializeField());
    runTask(kept->setProperty("value", "guardado"));
    ASSERT_TRUE(runTask(StoreWriter::drained()));
    const QString keptRow = storedFor("kept");
    const QString typedRow = storedFor("typed");
    ASSERT_TRUE(keptRow.contains("guardado"));

    // The writer's connection meets a full disk.
    capTheFileAtItsSize();
    const QString typing(64 * 1024, u'a');
    for (int i = 0; i < 5; ++i)
        runTask(typed->setProperty("value", typing + QString::number(i)));
    EXPECT_FALSE(runTask(StoreWriter::drained()));
    ASSERT_TRUE(
        waitUntil([&] { return logLines("Field states not written (database or disk is full") >= 3; }));

    // One notice for the seller, however many attempts and keystrokes.
    runTask(typed->setProperty("value", typing + QStringLiteral("final")));
    ASSERT_TRUE(waitUntil([&] { return logLines("Field states not written") >= 5; }));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first().text,
              "No se pudo guardar lo escrito en el formulario: el almacenamiento del equipo está lleno o "
              "bloqueado. Se volverá a intentar; libere espacio y no cierre la aplicación.");
    EXPECT_EQ(notices.first().kind, NoticeKind::Error);
    // What was stored is there as it was.
    EXPECT_EQ(storedFor("kept"), keptRow);
    EXPECT_EQ(storedFor("typed"), typedRow);

    // Space comes back: the last state typed lands, once.
    StoreWriter::setBeforeEachTransactionForTesting({});
    ASSERT_TRUE(waitUntil([&] { return logLines("Field states written again") == 1; }));
    EXPECT_TRUE(runTask(StoreWriter::drained()));
    const QString landed = storedFor("typed");
    EXPECT_TRUE(landed.contains("\"value\":\"" + typing + "final\""));
    EXPECT_EQ(storedFor("kept"), keptRow);
    EXPECT_EQ(db->query("SELECT count(*) FROM formFields WHERE key LIKE '%\"typed\"%'").first().at(0).toInt(),
              1);
    EXPECT_EQ(notices.size(), 1);
}

TEST_F(StoreWriterTest, SigningOutWhileTheDiskIsFullDropsTheQueuedStatesAndWipes) {
    StoreWriter::setRetryPauses(20, 80);
    auto typed = make<PelmoTextField>("typed");
    runTask(typed->initializeField());
    waitForStoreWrites();
    capTheFileAtItsSize();
    runTask(typed->setProperty("value", QString(64 * 1024, u'b')));
    ASSERT_TRUE(waitUntil([&] { return logLines("Field states not written") >= 1; }));

    // The wipe does not wait for space: what was queued goes with everything else.
    runTask(DatabaseHandler::deleteDatabaseFromDevice());
    EXPECT_TRUE(runTask(StoreWriter::drained()));
    StoreWriter::setBeforeEachTransactionForTesting({});
    EXPECT_TRUE(runTask(StoreWriter::drained()));
    EXPECT_EQ(db->query("SELECT count(*) FROM formFields").first().at(0).toInt(), 0);
}
