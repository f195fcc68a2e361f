// The field-state writer: large jobs in short commits that let the main connection in, and a full
// disk that the seller hears about once, loses nothing stored and is caught up once space is back.
#include "form_fixture.h"

#include "core/notices.h"
#include "forms/fields/pelmo_text_field.h"
#include "records/form_field.h"
#include "store/store_writer.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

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

TEST_F(StoreWriterTest, AKeystrokeOfALargeFormIsOneCommitWhileNewRowsAreCutByTheirSize) {
    // 101 fields of a form whose definition takes 43 KB: each row holds it twice.
    const QByteArray definition = "{\"formXML\":\"" + QByteArray(43 * 1024, 'd') + "\"}";
    const auto states = [&](const QByteArray& value) {
        QList<EncodedFormField> out;
        for (int i = 0; i < 101; ++i)
            out << EncodedFormField{
                FormField::keyJson(QStringLiteral("k%1").arg(i), 12, 3, "null", "-1", 7, "g", 99),
                "{\"value\":\"" + value + QByteArray::number(i) + '"', "PelmoTextField", definition};
        return out;
    };
    waitForStoreWrites();
    commits.clear();
    // New rows write the definition twice each: 8.7 MB, in commits of about the byte limit.
    runTask(FormFieldDatabaseHandler().storeAll(states("1")));
    EXPECT_GE(commitCount(), 101 * 2 * definition.size() / StoreWriter::commitByteLimit());
    // A keystroke rewrites the same rows: their definition does not change, so it is one commit.
    commits.clear();
    runTask(FormFieldDatabaseHandler().storeAll(states("12")));
    ASSERT_EQ(commitCount(), 1);
    EXPECT_EQ(commits.first().rows, 101);
    EXPECT_LT(commits.first().bytes, 101 * 200);
    EXPECT_EQ(
        db->query("SELECT count(*) FROM formFields WHERE json LIKE '{\"value\":\"12%'").first().at(0).toInt(),
        101);
    db->execute("DELETE FROM formFields");
}

TEST_F(StoreWriterTest, ADeleteOf50000StatesGoesInPiecesAndAMainWriteWaitsForOnePieceAtMost) {
    // 50,000 states of instance 3 and 100 of instance 4, stored straight into the file.
    waitForStoreWrites();
    db->execute("DELETE FROM formFields");
    db->transaction([&] {
        sql::Statement insert = db->prepare("INSERT INTO formFields (_id, key, json, className, parentForm) "
                                            "VALUES (?, ?, '{}', 'PelmoTextField', '{}')");
        for (int i = 0; i < 50100; ++i) {
            insert.bind(1, 1000 + i);
            insert.bind(2, FormField::keyJson(QStringLiteral("f%1").arg(i), 12, i < 50000 ? 3 : 4, "null",
                                              QString::number(i % 40), 7, "g", 99));
            insert.step();
            insert.reset();
        }
    });
    waitForStoreWrites();
    commits.clear();
    // The writer stops after its first piece until the main write has begun.
    std::atomic<bool> mainWriteBegun{false};
    std::atomic<qsizetype> landedBeforeMainWrite{-1};
    StoreWriter::setCommitObserver([&](const StoreWriter::Commit& c) {
        qsizetype landed;
        {
            std::lock_guard lock(commitsMutex);
            commits << c;
            landed = commits.size();
        }
        if (landed == 1)
            for (int i = 0; i < 10000 && !mainWriteBegun; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    auto removal = FormFieldDatabaseHandler().deleteAllForFormInstanceId(3);
    ASSERT_TRUE(waitUntil([&] { return commitCount() > 0; }));
    landedBeforeMainWrite = commitCount();
    mainWriteBegun = true;
    db->execute("INSERT INTO people (serverId, name) VALUES (4712, 'Entre piezas')");
    const qsizetype landedAfterMainWrite = commitCount();
    runTask(std::move(removal));

    // The main write waited for one piece at most, and the delete went on after it.
    EXPECT_LE(landedAfterMainWrite - landedBeforeMainWrite, 1);
    std::lock_guard lock(commitsMutex);
    EXPECT_GT(commits.size(), landedAfterMainWrite);
    EXPECT_GE(commits.size(), 50000 / StoreWriter::commitRowLimit());
    long long rows = 0;
    for (const auto& c : commits) {
        EXPECT_LE(c.rows, StoreWriter::commitRowLimit());
        rows += c.rows;
    }
    EXPECT_EQ(rows, 50000);
    EXPECT_EQ(db->query("SELECT count(*) FROM formFields").first().at(0).toInt(), 100);
    db->execute("DELETE FROM people WHERE serverId = 4712");
    db->execute("DELETE FROM formFields");
}

TEST_F(StoreWriterTest, ALockHeldLongIsWaitedForWithoutTellingTheSeller) {
    StoreWriter::setRetryPauses(20, 80);
    auto typed = make<PelmoTextField>("typed");
    runTask(typed->initializeField());
    waitForStoreWrites();
    // Three attempts meet the lock another connection holds past the wait (the catalogue's replace).
    std::atomic<int> locked{3};
    StoreWriter::setBeforeEachTransactionForTesting([&](sql::Database&) {
        if (locked-- > 0)
            throw sql::SqlError(QStringLiteral("database is locked (code 5)"), 5);
    });
    runTask(typed->setProperty("value", "esperando"));
    EXPECT_TRUE(waitUntil([&] { return runTask(StoreWriter::drained()); }));
    EXPECT_TRUE(storedFor("typed").contains("esperando"));
    EXPECT_GE(logLines("Field states wait for the store's lock (database is locked"), 1);
    EXPECT_EQ(logLines("Field states not written"), 0);
    EXPECT_TRUE(notices.isEmpty());
}
