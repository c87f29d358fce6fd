#include "files/durable_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(DurableFileTest, WritesAndReplacesLeavingNoTemporaryFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("note.json"));
    EXPECT_EQ(files::writeDurably(path, "first"), QString());
    EXPECT_EQ(files::writeDurably(path, "second, longer"), QString());
    EXPECT_EQ(readAll(path), QByteArray("second, longer"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("note.json")});
}

TEST(DurableFileTest, AFailedWriteLeavesTheOldContent) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("note.json"));
    ASSERT_EQ(files::writeDurably(path, "kept"), QString());
    // A folder in the temporary file's place makes the write fail.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("note.json.tmp")));
    EXPECT_NE(files::writeDurably(path, "lost"), QString());
    EXPECT_EQ(readAll(path), QByteArray("kept"));
}

TEST(DurableFileTest, SyncsAnswerTheirErrors) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data"));
    ASSERT_EQ(files::writeDurably(path, "x"), QString());
    EXPECT_EQ(files::syncFile(path), QString());
    EXPECT_EQ(files::syncFolder(dir.path()), QString());
    EXPECT_NE(files::syncFile(dir.filePath(QStringLiteral("missing"))), QString());
    EXPECT_NE(files::syncFolder(dir.filePath(QStringLiteral("missing"))), QString());
}

TEST(DurableFileTest, WritingIntoAMissingFolderFails) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("absent/note.json"));
    EXPECT_NE(files::writeDurably(path, "x"), QString());
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
