// Catalogue downloads against a hostile or broken server: no crash, bounded memory (the heap bytes
// the client held, measured), the stored table kept where the download fails, a clear error, and
// a debug log that never holds a whole reply.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonObject>

#include "core/payload_decoder.h"
#include "core/string_helper.h"
#include "net/soap_call.h"
#include "records/catalogue_download.h"
#include "records/person.h"
#include "store/database_handler.h"
#include "support/alloc_meter.h"
#include "support/qstring_printer.h"
#include "support/standin_server.h"
#include "support/test_util.h"

namespace {

constexpr int64_t MiB = 1 << 20;

QList<qint64> serverIds(sql::Database* db) {
    QList<qint64> ids;
    for (const auto& r : db->query("SELECT serverId FROM people ORDER BY _id"))
        ids << r.at(0).toLongLong();
    return ids;
}

QString personRecord(int id) {
    return QStringLiteral("%1!~]Persona %1!~]Cargo!~]300!~]601!~]p%1@x.co!~]!~]EMP-%1!~]!~]").arg(id);
}

class HostileReplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        runTask(server.useForClient());
        db = runTask(DatabaseHandler::database());
        server.setFixture("GetPeople", personRecord(1) + personRecord(2) + personRecord(3));
        runTask(Person::getFromServer());
        ASSERT_EQ(serverIds(db), before);
        soap::limits().maxBodyBytes = 16 * MiB;
        PayloadDecoder::limits().streamedBytes = 64 * MiB;
    }
    void TearDown() override {
        soap::limits() = {};
        PayloadDecoder::limits() = {};
    }
    StandinServer server;
    sql::Database* db = nullptr;
    const QList<qint64> before{1, 2, 3};
};

TEST_F(HostileReplyTest, EveryHostileReplyFailsCleanlyInBoundedMemory) {
    struct Case {
        const char* name;
        QJsonObject options;
        QString error;   // the error's text holds this
        int64_t maxHeld; // heap bytes the download may add at its peak
    } cases[] = {
        {"nested a million deep",
         {{"kind", "deep"}, {"depth", 1000000}},
         "General error (GetPeople): The reply is nested deeper than 64 elements",
         24 * MiB},
        {"gzip bomb of 4 GiB",
         {{"kind", "bomb"}, {"mebibytes", 4095}},
         "An error occurred during decompression: The payload announces 4293918720 bytes, more than the "
         "limit of 67108864",
         32 * MiB},
        {"gzip bomb announcing 1000 bytes",
         {{"kind", "bomb"}, {"mebibytes", 4095}, {"announced", 1000}},
         "An error occurred during decompression: Decompression failed",
         32 * MiB},
        // Chunked and sent unpaced over loopback, as fast as the client can take it: the socket is
        // read only as fast as the body is taken, so nothing piles up in flight, and the limit ends
        // the download, not the idle time-out.
        {"300 MiB body without length",
         {{"kind", "huge"}, {"mebibytes", 300}},
         "General error (GetPeople): The reply is larger than the limit of 16777216 bytes",
         8 * MiB},
        {"1500 MiB body without length",
         {{"kind", "huge"}, {"mebibytes", 1500}},
         "General error (GetPeople): The reply is larger than the limit of 16777216 bytes",
         8 * MiB},
        // The limit counts the body as inflated: 2 GiB from a few MiB of gzip.
        {"gzip-encoded reply of 2 GiB",
         {{"kind", "gzip"}, {"mebibytes", 2048}},
         "General error (GetPeople): The reply is larger than the limit of 16777216 bytes",
         8 * MiB},
        {"300 MiB body with its length",
         {{"kind", "huge"}, {"mebibytes", 300}, {"announce", true}},
         "General error (GetPeople): The reply is larger than the limit of 16777216 bytes",
         8 * MiB},
        {"12 MiB refusal text",
         {{"kind", "hugeDetails"}, {"mebibytes", 12}, {"paceMs", 10}},
         "characters left out]",
         64 * MiB},
        {"body shorter than announced",
         {{"kind", "short"}, {"text", personRecord(9)}},
         "Network error (GetPeople): ",
         8 * MiB},
        {"soap: bound to another namespace",
         {{"kind", "prefix"},
          {"prefix", "soap"},
          {"envelopeNamespace", "urn:not-soap"},
          {"text", personRecord(9)}},
         "Unexpected response: no soap:Envelope/soap:Body/GetPeopleResponse/GetPeopleResult",
         8 * MiB},
        // 80 KB that a reader expanding entities would make 80 million characters.
        {"entity used 20,000 times",
         {{"kind", "entities"}, {"length", 4000}, {"count", 20000}},
         "General error (GetPeople): The reply carries a DOCTYPE, which is not accepted",
         8 * MiB},
        {"separator-free payload",
         {{"kind", "text"}, {"text", "Servicio no disponible"}},
         "The payload of GetPeople holds no record",
         8 * MiB},
        {"server that never answers",
         {{"kind", "silent"}},
         "Request timeout (GetPeople): Request timeout: no data received for 3 s",
         8 * MiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject options = c.options;
        options["times"] = 1;
        // Only the silent server meets the idle limit; a busy machine may take its time to send
        // the others' first bytes.
        soap::limits().idleMs = c.options.value("kind") == "silent" ? 3000 : soap::Limits{}.idleMs;
        server.misbehave("GetPeople", "hostile", options);
        LogCapture log;
        AllocMeter::resetPeak();
        const int64_t start = AllocMeter::held();
        QString error;
        try {
            runTask(Person::getFromServer());
        } catch (const PelmoError& e) {
            error = e.message();
        }
        const int64_t added = AllocMeter::peak() - start;
        EXPECT_TRUE(error.contains(c.error)) << error.left(300).toStdString();
        EXPECT_LT(error.size(), 2100); // a notice or log line, not a whole server text
        EXPECT_LT(added, c.maxHeld) << added / MiB << " MiB";
        EXPECT_EQ(serverIds(db), before);
        EXPECT_LT(log.all().size(), 10000) << "the log holds a reply body";
        std::fprintf(stderr, "  %-36s peak +%6.1f MiB  %s\n", c.name, double(added) / MiB,
                     qPrintable(error.left(110)));
    }
}

TEST_F(HostileReplyTest, TheEnvelopeIsKnownByItsNamespaceNotItsPrefix) {
    server.misbehave(
        "GetPeople", "hostile",
        {{"kind", "prefix"}, {"prefix", "s"}, {"text", personRecord(7) + personRecord(8)}, {"times", 1}});
    runTask(Person::getFromServer());
    EXPECT_EQ(serverIds(db), QList<qint64>({7, 8}));
}

TEST_F(HostileReplyTest, AGzipEncodedReplyReadsTheSame) {
    QString text;
    for (int i = 1; i <= 2000; ++i)
        text += personRecord(i);
    server.misbehave("GetPeople", "hostile", {{"kind", "gzip"}, {"text", text}, {"times", 1}});
    runTask(Person::getFromServer());
    const QList<qint64> ids = serverIds(db);
    ASSERT_EQ(ids.size(), 2000);
    EXPECT_EQ(ids.first(), 1);
    EXPECT_EQ(ids.last(), 2000);
}

TEST_F(HostileReplyTest, ALongReplyIsLoggedByItsHeadOnly) {
    QString text;
    for (int i = 1; i <= 3000; ++i)
        text += personRecord(i);
    server.setFixture("GetPeople", text);
    LogCapture log;
    runTask(Person::getFromServer());
    EXPECT_EQ(serverIds(db).size(), 3000);
    EXPECT_LT(log.all().size(), 6000);
    EXPECT_TRUE(log.contains("characters left out]"));
}

TEST_F(HostileReplyTest, ALargeReplyWaitsInAFileAndReadsTheSame) {
    soap::limits().spoolBytes = 4096;
    QString text;
    for (int i = 1; i <= 5000; ++i)
        text += personRecord(i);
    server.setFixture("GetPeople", text);
    AllocMeter::resetPeak();
    const int64_t start = AllocMeter::held();
    runTask(Person::getFromServer());
    const int64_t added = AllocMeter::peak() - start;
    const QList<qint64> ids = serverIds(db);
    ASSERT_EQ(ids.size(), 5000);
    EXPECT_EQ(ids.first(), 1);
    EXPECT_EQ(ids.last(), 5000);
    EXPECT_LT(added, 4 * MiB);
    // The same reply under the limit of a whole-kept body is read the same way.
    soap::limits() = {};
    server.setFixture("GetPeople", personRecord(4) + personRecord(5));
    runTask(Person::getFromServer());
    EXPECT_EQ(serverIds(db), QList<qint64>({4, 5}));
}

TEST_F(HostileReplyTest, TheWalDoesNotKeepTheSizeOfALargeCatalogue) {
    QString text;
    for (int i = 1; i <= 40000; ++i)
        text += personRecord(i);
    server.setFixture("GetPeople", text);
    runTask(Person::getFromServer());
    runTask(catalogue::tidied());
    ASSERT_EQ(serverIds(db).size(), 40000);
    // The replace wrote megabytes of pages through the WAL; the checkpoint after it gives them back.
    EXPECT_LT(QFileInfo(db->path() + "-wal").size(), 64 * 1024);
}

TEST_F(HostileReplyTest, AWholeDecodeIsLimitedToo) {
    // The payloads decoded whole (forms, pushes, the owner preferences) have their own limit.
    PayloadDecoder::limits().inMemoryBytes = MiB;
    const QByteArray big(2 * MiB, 'x');
    const quint32 n = quint32(big.size());
    QByteArray b;
    b.append(char(n & 0xFF))
        .append(char((n >> 8) & 0xFF))
        .append(char((n >> 16) & 0xFF))
        .append(char(n >> 24));
    b.append(StringHelper::gzip(big));
    AllocMeter::resetPeak();
    const int64_t start = AllocMeter::held();
    try {
        StringHelper::decompressToUtf8(QString::fromLatin1(b.toBase64()));
        FAIL() << "no error";
    } catch (const PelmoError& e) {
        EXPECT_EQ(e.message(), "An error occurred during decompression: The payload announces 2097152 bytes, "
                               "more than the limit of 1048576");
    }
    EXPECT_LT(AllocMeter::peak() - start, MiB / 2);
}

} // namespace

// The part of a large reply kept in memory before it goes to a file: whatever the pieces it
// arrives in, it never grows into a block past the threshold (64 pieces of 64 KiB make exactly
// 4 MiB, which doubling would put in 8 MiB).
TEST(ReplyHead, AHeadOfJustTheThresholdStaysInOneBlockOfIt) {
    const qint64 threshold = 4 * MiB;
    for (const qsizetype pieceSize : {qsizetype(65536), qsizetype(65520), qsizetype(4096), qsizetype(1000)}) {
        SCOPED_TRACE(pieceSize);
        const QByteArray piece(pieceSize, 'x');
        QByteArray head;
        AllocMeter::resetPeak();
        const int64_t start = AllocMeter::held();
        while (head.size() + pieceSize <= threshold)
            soap::appendHead(head, piece, threshold);
        const int64_t added = AllocMeter::peak() - start;
        EXPECT_GT(head.size(), threshold - pieceSize);
        EXPECT_LE(head.capacity(), threshold + 64 * 1024);
        // Never a block past the threshold (doubling would make one of twice it), counted as the
        // allocator hands it out, its header and rounding within the 64 KiB.
        EXPECT_LE(AllocMeter::largestBlock(), threshold + 64 * 1024)
            << AllocMeter::largestBlock() / 1024 << " KiB";
        // At most two such blocks at once: the last one and the one it was copied from (glibc grows
        // a large block in place, the sanitizers' allocator copies it on every growth).
        EXPECT_LE(added, 2 * (threshold + 64 * 1024)) << added / 1024 << " KiB";
    }
    // Under half the threshold it grows as any array does.
    QByteArray small;
    soap::appendHead(small, QByteArray(1000, 'x'), threshold);
    EXPECT_LT(small.capacity(), 64 * 1024);
}
