#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <unistd.h>

#include "core/store_files.h"

// A path is judged by the file it reaches, whatever its form: the store's own files by another
// name (hard links, links, links to the folder, dots), and names of files the store does not
// have yet; any other file passes.
TEST(StoreFiles, APathIsJudgedByTheFileItReaches) {
    QTemporaryDir root;
    const QString data = root.filePath("data");
    const QString other = root.filePath("other");
    ASSERT_TRUE(QDir().mkpath(data) && QDir().mkpath(other));
    const QString store = data + "/Pelmo.db";
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile f(store + suffix);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    QFile photo(other + "/photo.jpg");
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    photo.write("jpeg");
    photo.close();
    ASSERT_EQ(::link(QFile::encodeName(store + "-shm").constData(),
                     QFile::encodeName(other + "/hard.jpg").constData()),
              0);
    ASSERT_TRUE(QFile::link(store + "-wal", other + "/soft.jpg"));
    ASSERT_TRUE(QFile::link(other + "/soft.jpg", other + "/twice.jpg"));
    ASSERT_TRUE(QFile::link(data, other + "/folder"));
    ASSERT_TRUE(QFile::link(store + "-journal", other + "/dangling.pdf"));
    ASSERT_TRUE(QFile::link(other + "/loop-b", other + "/loop-a"));
    ASSERT_TRUE(QFile::link(other + "/loop-a", other + "/loop-b"));
    ASSERT_TRUE(QFile::link(other + "/photo.jpg", other + "/photo-link.jpg"));

    const struct {
        QString path;
        bool reaches;
    } cases[] = {
        {store, true},
        {store + "-wal", true},
        {store + "-shm", true},
        {store + "-journal", true}, // not there yet: its name
        {data + "/./../data/Pelmo.db-shm", true},
        {other + "/hard.jpg", true},
        {other + "/soft.jpg", true},
        {other + "/twice.jpg", true},
        {other + "/folder/Pelmo.db", true},
        {other + "/dangling.pdf", true},
        {other + "/loop-a", true}, // not judged: refused
        {data + "/Pelmo.db-wal2", false},
        {data + "/Pelmo.dbx", false},
        {other + "/Pelmo.db", false},
        {other + "/photo.jpg", false},
        {other + "/photo-link.jpg", false},
        {QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(StoreFiles::reaches(c.path, store), c.reaches);
    }
    EXPECT_TRUE(StoreFiles::sameFile(other + "/hard.jpg", store + "-shm"));
    EXPECT_FALSE(StoreFiles::sameFile(other + "/hard.jpg", store));
}
