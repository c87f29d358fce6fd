/*
 * Runs the helpers for crash-proof writing against real files, mostly in a temporary folder made
 * fresh inside the test, and checks both the answer and what is left on disk. Answers come in two
 * forms: the text helpers give an empty QString for success and an error text otherwise, while
 * syncData and renameIntoPlace give 0 or the bare errno. Failures are provoked through the folder
 * layout, such as a folder standing where a file should go, so the errors come from the real
 * system calls.
 */
#include "files/durable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The marker keeps a file that cannot be opened apart from an empty one, so comparing with
// "<missing>" also proves that nothing readable stands at the path.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A short write counts as failure. The file closes when the function returns, which flushes Qt's
// buffer before the caller goes on.
bool writeBytes(const QString &path, const QByteArray &content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

TEST(DurableFileTest, WritesAndReplacesLeavingNoTemporaryFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("note.json"));
    EXPECT_EQ(files::writeDurably(path, "first"), QString());
    EXPECT_EQ(files::writeDurably(path, "second, longer"), QString());
    EXPECT_EQ(readAll(path), QByteArray("second, longer"));
    // The whole listing is compared, so a left-over "note.json.tmp" would fail here as a second
    // entry.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("note.json")});
}

TEST(DurableFileTest, AFailedWriteLeavesTheOldContent) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("note.json"));
    ASSERT_EQ(files::writeDurably(path, "kept"), QString());
    // A folder in the temporary file's place makes the write fail.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("note.json.tmp")));
    // Any error text will do here; the point is the next check, that the old content survives
    // because the failure came before the file was replaced.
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

// Parent folders are not created on demand: "absent" does not exist, so there is nowhere to put
// even the temporary file.
TEST(DurableFileTest, WritingIntoAMissingFolderFails) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("absent/note.json"));
    EXPECT_NE(files::writeDurably(path, "x"), QString());
    EXPECT_FALSE(QFile::exists(path));
}

TEST(DurableFileTest, AFailedRenameAnswersItsErrnoAndLeavesNoTemporaryFile) {
    QTemporaryDir dir;
    // A folder in the file's place: the content is written and synced, the rename refuses.
    const QString path = dir.filePath(QStringLiteral("note.json"));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("note.json/inside")));
    // Comparing the whole text pins the errno of the rename itself. Removing the temporary file
    // afterwards must not overwrite it before it is turned into text.
    EXPECT_EQ(files::writeDurably(path, "x"), files::errnoText(EISDIR));
    EXPECT_FALSE(QFile::exists(files::temporaryPathFor(path)));
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST(DurableFileTest, TheTemporaryFileSitsBesideTheFile) {
    // Callers clean up after a failed write by this name, and readers of a folder of notes pass
    // over names with a dot, so a left-over temporary file is never taken for a note.
    EXPECT_EQ(files::temporaryPathFor(QStringLiteral("/data/attempts/job-1")),
              QStringLiteral("/data/attempts/job-1.tmp"));
    EXPECT_EQ(files::temporaryPathFor(QStringLiteral("note.json")), QStringLiteral("note.json.tmp"));
    // The suffix is appended even when the name already ends in it, so a file's temporary path
    // never equals its own path.
    EXPECT_EQ(files::temporaryPathFor(QStringLiteral("a.tmp")), QStringLiteral("a.tmp.tmp"));
}

TEST(DurableFileTest, ErrnoTextNamesTheCodeAndIsEmptyWithoutOne) {
    // The "errno = N" part is what callers match a full disk or a too long name by.
    EXPECT_EQ(files::errnoText(0), QString());
    // The numbers 28 and 36 are the Linux values, spelled out to pin the text callers match. The
    // words before them depend on the locale and are therefore taken from strerror at run time.
    EXPECT_EQ(files::errnoText(ENOSPC),
              QString::fromLocal8Bit(std::strerror(ENOSPC)) + QStringLiteral(" (errno = 28)"));
    EXPECT_TRUE(files::errnoText(ENAMETOOLONG).endsWith(QStringLiteral("(errno = 36)")));
}

TEST(DurableFileTest, SyncDataAnswersZeroOrTheErrno) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data"));
    ASSERT_TRUE(writeBytes(path, "x"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(files::syncData(fd), 0);
    EXPECT_EQ(files::syncDescriptor(fd), QString());
    ::close(fd);
    // No open file has descriptor -1, so the same EBADF comes back as a number from one function
    // and as text from the other.
    EXPECT_EQ(files::syncData(-1), EBADF);
    EXPECT_EQ(files::syncDescriptor(-1), files::errnoText(EBADF));
}

// What stands at the target before the rename.
enum class AtTarget { nothing, file, folder, missingFolder, tooLongName };

struct RenameCase {
    const char *name;
    AtTarget target;
    bool sourceExists;
    int error; // what renameIntoPlace answers
};

class RenameIntoPlace : public testing::TestWithParam<RenameCase> {};

// Each case lays out source and target, renames once, then checks either a completed move or that
// both sides are unchanged.
TEST_P(RenameIntoPlace, MovesTheFileOrLeavesBothSidesAsTheyWere) {
    const RenameCase &c = GetParam();
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("transfer-part-1"));
    if (c.sourceExists) {
        ASSERT_TRUE(writeBytes(source, "new"));
    }
    QString target = dir.filePath(QStringLiteral("clip.mp4"));
    switch (c.target) {
    case AtTarget::nothing:
        break;
    case AtTarget::file:
        ASSERT_TRUE(writeBytes(target, "old"));
        break;
    case AtTarget::folder:
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("clip.mp4/inside")));
        break;
    case AtTarget::missingFolder:
        target = dir.filePath(QStringLiteral("absent/clip.mp4"));
        break;
    case AtTarget::tooLongName:
        // Common Linux file systems allow 255 bytes in one name, so 300 letters give ENAMETOOLONG
        // whatever the folder holds.
        target = dir.filePath(QString(300, QLatin1Char('a')));
        break;
    }

    EXPECT_EQ(files::renameIntoPlace(source, target), c.error);

    if (c.error == 0) {
        EXPECT_EQ(readAll(target), QByteArray("new"));
        EXPECT_FALSE(QFile::exists(source));
        return;
    }
    EXPECT_EQ(readAll(source), c.sourceExists ? QByteArray("new") : QByteArray("<missing>"));
    // A folder cannot be read as a file, so its survival is checked by its kind instead of its
    // content.
    if (c.target == AtTarget::folder) {
        EXPECT_TRUE(QFileInfo(target).isDir());
    } else {
        EXPECT_EQ(readAll(target), c.target == AtTarget::file ? QByteArray("old") : QByteArray("<missing>"));
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, RenameIntoPlace, testing::Values(
    RenameCase{"toANewName", AtTarget::nothing, true, 0},
    RenameCase{"overAnExistingFile", AtTarget::file, true, 0},
    RenameCase{"intoAMissingFolder", AtTarget::missingFolder, true, ENOENT},
    RenameCase{"overAFolder", AtTarget::folder, true, EISDIR},
    // The transfer counts this one as permanent: the name stays too long however often it fetches.
    RenameCase{"toANameTooLong", AtTarget::tooLongName, true, ENAMETOOLONG},
    RenameCase{"fromAMissingSource", AtTarget::file, false, ENOENT}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
