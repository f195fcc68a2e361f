// The file gate judges the file it holds, not the name it was given: a read never reaches a file
// of the store by any name, and a write replaces the name with a new file, never writing through a
// link in its place. (Kinds of file it refuses to read: raster_image_test.)
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <unistd.h>

#include "core/directory_path.h"
#include "core/file_gate.h"

namespace {
// A failed open ends only this helper, though the test is still marked as failed. The file is
// closed on return, so the bytes can be read by the next step.
void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

// QFile::link makes symbolic links here, so a second name for the same inode needs the system
// call. It fails across file systems: the data folder and the temporary folder must share one.
bool hardLink(const QString& from, const QString& to) {
    return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Each test gets a new object and so an empty temporary folder, but the data folder is the same
// for all of them and has to be cleaned by hand.
class FileGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        data = DirectoryPath::getApplicationDocumentsDirectoryPath();
        store = QDir(data).filePath("Pelmo.db");
        // Plain files stand for the store here: the gate knows them by name, device and inode.
        put(store, "SQLite format 3");
        // The -shm and -journal files are left out, so tests can also cover store names with no
        // file behind them.
        put(store + "-wal", "log");
    }
    // Removing a name that is not there just returns false, so all four are tried whatever the
    // test created.
    void TearDown() override {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(store + suffix);
    }
    QString data, store;
    QTemporaryDir dir;
};
} // namespace

TEST_F(FileGateTest, AReadReachesNoFileOfTheStoreByAnyName) {
    ASSERT_TRUE(hardLink(store, dir.filePath("foto.jpg")));
    ASSERT_TRUE(hardLink(store + "-wal", dir.filePath("adjunto.pdf")));
    ASSERT_TRUE(QFile::link(store, dir.filePath("enlace.jpg")));
    ASSERT_TRUE(QFile::link(data, dir.filePath("carpeta")));
    // The list mixes the store's own names, hard links with unrelated names, a link to the file, a
    // link to its folder and a path through "..". Comparing path texts alone would miss the hard
    // links.
    for (const QString& path : {store, store + "-wal", dir.filePath("foto.jpg"), dir.filePath("adjunto.pdf"),
                                dir.filePath("enlace.jpg"), dir.filePath("carpeta/Pelmo.db"),
                                data + "/../" + QFileInfo(data).fileName() + "/Pelmo.db"}) {
        SCOPED_TRACE(path.toStdString());
        QString reason;
        EXPECT_EQ(FileGate::read(path, 1024, &reason), std::nullopt);
        EXPECT_FALSE(reason.isEmpty());
    }
    // An ordinary file in the same folder must still be read, or a gate that refused everything
    // would pass the loop above.
    put(dir.filePath("mia.jpg"), "mine");
    EXPECT_EQ(FileGate::read(dir.filePath("mia.jpg"), 1024), std::optional<QByteArray>("mine"));
}

TEST_F(FileGateTest, TheJudgeSeesTheFileHeldWhateverFoldersLedToIt) {
    QDir(dir.path()).mkdir("real");
    put(dir.filePath("real/mia.jpg"), "mine");
    ASSERT_TRUE(QFile::link(dir.filePath("real"), dir.filePath("alias")));
    QString seen;
    // Records the path it is given and refuses, so the test sees both what the judge was told and
    // that its answer and reason come back through read.
    const auto judge = [&seen](const QString& reached, QString* reason) {
        seen = reached;
        *reason = QStringLiteral("refused by the judge");
        return false;
    };
    QString reason;
    EXPECT_EQ(FileGate::read(dir.filePath("alias/mia.jpg"), 1024, &reason, judge), std::nullopt);
    // The judge must get the path under real, not the alias that was asked for. The canonical form
    // also resolves links above the temporary folder itself.
    EXPECT_EQ(seen, QFileInfo(dir.filePath("real/mia.jpg")).canonicalFilePath());
    EXPECT_EQ(reason, "refused by the judge");
}

TEST_F(FileGateTest, AWriteReplacesTheNameAndNeverWritesThroughALink) {
    // Whatever is in the name's place, the name ends up holding the new bytes alone.
    put(dir.filePath("otra.jpg"), "someone else's");
    // The function puts something in the name's place before the write; it returns void, which the
    // ASSERT macros inside require.
    struct Case {
        const char* name;
        std::function<void(const QString&)> before;
    };
    // In turn: nothing there, a longer file whose tail must not survive, a hard link, a symbolic
    // link, and a link to a file that does not exist.
    const QList<Case> cases{
        {"nueva.jpg", [](const QString&) {}},
        {"vieja.jpg", [](const QString& p) { put(p, "an older copy, longer than the new one"); }},
        {"dura.jpg", [&](const QString& p) { ASSERT_TRUE(hardLink(dir.filePath("otra.jpg"), p)); }},
        {"blanda.jpg", [&](const QString& p) { ASSERT_TRUE(QFile::link(dir.filePath("otra.jpg"), p)); }},
        {"colgada.jpg", [&](const QString& p) { ASSERT_TRUE(QFile::link(dir.filePath("nada.jpg"), p)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        c.before(path);
        QString reason;
        EXPECT_TRUE(FileGate::write(path, "new", &reason)) << reason.toStdString();
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_EQ(contents(path), "new");
    }
    // Writing in place would have changed this file through the hard link or the symbolic one.
    EXPECT_EQ(contents(dir.filePath("otra.jpg")), "someone else's");
    // Writing through the dangling link would have created this file. The count below is otra.jpg
    // plus the five case names, so a leftover working file would make it seven.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("nada.jpg")));
    // Nothing left aside.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 6);
}

TEST_F(FileGateTest, AWriteToAStoresNameOrALinkToItIsRefusedAndTouchesNothing) {
    ASSERT_TRUE(hardLink(store, dir.filePath("dura.jpg")));
    ASSERT_TRUE(QFile::link(store + "-wal", dir.filePath("blanda.jpg")));
    ASSERT_TRUE(QFile::link(store + "-journal", dir.filePath("diario.jpg"))); // dangling: none yet
    ASSERT_TRUE(QFile::link(data, dir.filePath("carpeta")));
    // The -shm and -journal files do not exist, so there is no inode to compare and the name or
    // link target alone must give them away.
    for (const QString& path :
         {store, store + "-wal", store + "-shm", store + "-journal", dir.filePath("dura.jpg"),
          dir.filePath("blanda.jpg"), dir.filePath("diario.jpg"), dir.filePath("carpeta/Pelmo.db-journal")}) {
        SCOPED_TRACE(path.toStdString());
        QString reason;
        EXPECT_FALSE(FileGate::write(path, "\xff\xd8\xff\xe0 a picture", &reason));
        EXPECT_TRUE(reason.contains("store")) << reason.toStdString();
    }
    EXPECT_EQ(contents(store), "SQLite format 3");
    EXPECT_EQ(contents(store + "-wal"), "log");
    EXPECT_FALSE(QFileInfo::exists(store + "-shm"));
    EXPECT_FALSE(QFileInfo::exists(store + "-journal"));
    // Refusal comes before any replacing: the link is still a link, unlike in the test above,
    // where the new file takes its place.
    EXPECT_TRUE(QFileInfo(dir.filePath("blanda.jpg")).isSymLink());
    // Just Pelmo.db and Pelmo.db-wal, the two that SetUp made.
    EXPECT_EQ(QDir(data).entryList({"*Pelmo.db*"}, QDir::Files | QDir::Hidden).size(), 2);
    // A folder that is not there: refused, with nothing made.
    QString reason;
    EXPECT_FALSE(FileGate::write(dir.filePath("no/existe.jpg"), "x", &reason));
    EXPECT_FALSE(reason.isEmpty());
}
