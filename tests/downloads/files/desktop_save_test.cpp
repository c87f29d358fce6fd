/*
 * Checks how a downloaded file gets from its job's folder to its destination without overwriting
 * anything or losing the only copy. A move reserves a free name by creating an empty file, tries
 * to rename the source onto it and falls back to a copy; saveIntoDownloads() adds the folder, the
 * space check and the handling of errors, and finishInterruptedSave() clears up or accepts what an
 * interrupted move left. The tests work on real files in a temporary folder. They replace single
 * entries of FileOperations to provoke a failure at a chosen step, then compare folder and source
 * with what was there before.
 */
#include "downloads/files/desktop_save.h"

#include "downloads/engine/download_record.h"

#include "downloads/transport/file_transport.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "downloads/support/file_test_helpers.h"

using testing_support::runTask;

namespace {

using file_testing::LogCapture;
using file_testing::readBytes;
using file_testing::writeBytes;


// Names in the folder with their contents, so that "untouched" is a byte comparison.
QMap<QString, QByteArray> contents(const QString &folder) {
    QMap<QString, QByteArray> found;
    const QDir dir(folder);
    // Hidden and System bring dot files and broken links into the list, so leftovers of those
    // kinds show up as well.
    for (const QString &name : dir.entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        found.insert(name, readBytes(dir.filePath(name)));
    return found;
}

// A rename between drives: refused for the job's file, allowed within the destination folder.
FileOperations acrossDrives(const QString &source) {
    // Starts from the real operations, so that whatever a test does not replace works on the disk
    // as usual.
    FileOperations files = FileOperations::real();
    files.rename = [source](const QString &from, const QString &to) {
        // EXDEV is the error a rename between file systems gives. Comparing with the source path
        // lets the later rename from the ".part" file to the final name through.
        if (from == source)
            throw FileSystemError(QStringLiteral("cannot rename the file to '") + to + QLatin1Char('\''), from,
                                  std::error_code(EXDEV, std::generic_category()));
        renameFile(from, to);
    };
    return files;
}

// Drops the last byte and reports no error, so only a check of the length can notice it. The
// destination is opened by its path, which works as a copy operation because ReservedFile converts
// to a QString.
void shortCopy(const QString &from, const QString &to) {
    QByteArray bytes = readBytes(from);
    bytes.chop(1);
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        throw FileSystemError(QStringLiteral("cannot write"), to);
}

// The go-ahead asked for before a copy; a refusal would throw here instead.
QCoro::Task<> allow() {
    co_return;
}

// 16 × 4096 = 65,536 bytes.
const QByteArray payload = QByteArray("0123456789abcdef").repeated(4096);

const QString cjk = QString::fromUtf8("\u6620"); // 3 bytes of UTF-8
// 80 × 3 = 240 bytes of title plus 12 for the ending, just under the 255 a Linux name may have.
const QString cjk80 = cjk.repeated(80) + QStringLiteral(" - 1080p.mp4"); // 252 bytes

class SaveFolders : public ::testing::Test {
protected:
    // Only the source is written. The destination folder does not exist until a test or the move
    // itself creates it.
    SaveFolders() { writeBytes(source, payload); }

    // Declared first because the paths below are built from it while the members are initialised.
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("dl/job-1/clip.mp4"));
    const QString folder = dir.filePath(QStringLiteral("Downloads/Tarvik"));
    // Each path told through the callback below, in order, repeats included.
    QStringList started;
    std::function<void(QString)> starting = [this](QString path) { started.append(path); };
    LogCapture log;
};

// --- reserving a name ------------------------------------------------------------------------

struct ReserveCase {
    const char *name;
    friend void PrintTo(const ReserveCase &c, std::ostream *os) { *os << c.name; }
    QString wanted;
    QStringList taken;
    QString reserved;
};

class ReserveFile : public SaveFolders, public ::testing::WithParamInterface<ReserveCase> {};

TEST_P(ReserveFile, CreatesTheFirstFreeNameAndLeavesTheOthers) {
    const ReserveCase &c = GetParam();
    QDir().mkpath(folder);
    // Each taken file gets different bytes, so mixing up two of them would show in the comparison
    // as well as overwriting one.
    for (int i = 0; i < c.taken.size(); ++i)
        writeBytes(QDir(folder).filePath(c.taken[i]), "taken " + QByteArray::number(i));
    auto before = contents(folder);

    const ReservedFile reserved = reserveFile(folder, c.wanted);
    EXPECT_EQ(reserved.path(), QDir(folder).filePath(c.reserved));
    EXPECT_TRUE(reserved.isStillInPlace());
    // A reservation is a real, empty file in the folder; apart from it nothing may have changed.
    before.insert(c.reserved, QByteArray());
    EXPECT_EQ(contents(folder), before);
}

// The number starts at 2, takes the first gap and goes before the last dot, unless that dot is the
// first character. A name that grows too long loses whole characters of its title: 252 + 4 = 256
// bytes becomes 253 with one 3-byte character less, and with ".part" 257 becomes 254.
INSTANTIATE_TEST_SUITE_P(Names, ReserveFile, ::testing::Values(
    ReserveCase{"free", "clip.mp4", {}, "clip.mp4"},
    ReserveCase{"second", "clip.mp4", {"clip.mp4"}, "clip (2).mp4"},
    ReserveCase{"third", "clip.mp4", {"clip.mp4", "clip (2).mp4"}, "clip (3).mp4"},
    ReserveCase{"gapIsUsed", "clip.mp4", {"clip.mp4", "clip (3).mp4"}, "clip (2).mp4"},
    ReserveCase{"lastDotOnly", "archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
    ReserveCase{"partName", "clip.mp4.part", {"clip.mp4.part"}, "clip.mp4 (2).part"},
    ReserveCase{"leadingDotIsNoExtension", ".profile", {".profile"}, ".profile (2)"},
    ReserveCase{"noExtension", "notes", {"notes"}, "notes (2)"},
    // 252 bytes of UTF-8: " (2)" would make 256, more than a Linux name holds.
    ReserveCase{"longNameShortensItsSecondForm", cjk80, {cjk80}, cjk.repeated(79) + " - 1080p (2).mp4"},
    ReserveCase{"longNameShortensItsPartForm", cjk80 + ".part", {}, cjk.repeated(79) + " - 1080p.mp4.part"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SaveFolders, ReserveSkipsAFolderAndADanglingLink) {
    QDir().mkpath(folder + QStringLiteral("/clip.mp4"));
    // The link's target does not exist, so a plain existence check, which follows links, would
    // call this name free.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), QDir(folder).filePath(QStringLiteral("clip (2).mp4"))));
    EXPECT_EQ(reserveFile(folder, QStringLiteral("clip.mp4")).path(), QDir(folder).filePath(QStringLiteral("clip (3).mp4")));
    // Creating the file through the link would have made its target appear.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("nowhere"))));
}

TEST_F(SaveFolders, ReserveInAMissingFolderFailsAtTheFirstName) {
    try {
        reserveFile(folder, QStringLiteral("clip.mp4"));
        FAIL() << "reserved a name in a missing folder";
    } catch (const FileSystemError &error) {
        // The error names the first candidate, so a missing folder is not mistaken for a taken
        // name and tried thousands of times over.
        EXPECT_EQ(error.path, QDir(folder).filePath(QStringLiteral("clip.mp4")));
        EXPECT_EQ(error.osError, std::errc::no_such_file_or_directory);
    }
    // Reserving does not create the folder; that is up to the caller.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(SaveFolders, ReserveGivesUpAfterTenThousandNames) {
    QDir().mkpath(folder);
    for (int n = 1; n <= 10000; ++n) {
        // The plain name counts as the first, so the files run from "a" and "a (2)" to "a
        // (10000)".
        QFile file(QDir(folder).filePath(n == 1 ? QStringLiteral("a") : QStringLiteral("a (%1)").arg(n)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    try {
        reserveFile(folder, QStringLiteral("a"));
        FAIL() << "reserved a name beyond the limit";
    } catch (const FileSystemError &error) {
        EXPECT_EQ(error.message, QStringLiteral("no free name"));
        // The path in the error is the name asked for, not the last one tried.
        EXPECT_EQ(error.path, QDir(folder).filePath(QStringLiteral("a")));
    }
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral("a (10001)"))));
}

// --- moving without overwriting --------------------------------------------------------------

TEST_F(SaveFolders, RenameTakesTheNextFreeNameAndLeavesOthersUntouched) {
    writeBytes(QDir(folder).filePath(QStringLiteral("clip.mp4")), "first");
    writeBytes(QDir(folder).filePath(QStringLiteral("clip (2).mp4")), "second");
    // Set when the move asks for leave to copy. A rename within the temporary folder succeeds, so
    // the question must not come up.
    bool copyAsked = false;
    const QString path = runTask(moveWithoutOverwrite(
        source, folder, QStringLiteral("clip.mp4"),
        [&copyAsked]() -> QCoro::Task<> { copyAsked = true; co_return; }, starting));

    const QString expected = QDir(folder).filePath(QStringLiteral("clip (3).mp4"));
    EXPECT_EQ(path, expected);
    EXPECT_EQ(started, QStringList{expected});
    EXPECT_FALSE(copyAsked);
    EXPECT_FALSE(QFile::exists(source));
    const QMap<QString, QByteArray> expectedFolder{{QStringLiteral("clip.mp4"), "first"},
                                                   {QStringLiteral("clip (2).mp4"), "second"},
                                                   {QStringLiteral("clip (3).mp4"), payload}};
    EXPECT_EQ(contents(folder), expectedFolder);
}

TEST_F(SaveFolders, CopyRunsOnAWorkerThroughAPartFileWhenTheRenameFails) {
    writeBytes(QDir(folder).filePath(QStringLiteral("clip.mp4")), "first");
    // A ".part" file of another origin takes the first temporary name, so the copy has to number
    // its own instead of writing into this one.
    writeBytes(QDir(folder).filePath(QStringLiteral("clip.mp4.part")), "someone else's");
    FileOperations files = acrossDrives(source);
    std::atomic<bool> offTheGuiThread = false;
    QThread *const gui = QThread::currentThread();
    // The copy finishes only after the GUI thread has run a timer meanwhile: it stayed responsive.
    QSemaphore guiRan;
    QTimer::singleShot(0, [&guiRan] { guiRan.release(); });
    files.copy = [&offTheGuiThread, &guiRan, gui](const QString &from, ReservedFile &to) {
        offTheGuiThread = QThread::currentThread() != gui;
        // On the GUI thread this wait would block the very loop that has to fire the timer; it
        // would run out after 10 s and fail the move.
        if (!guiRan.tryAcquire(1, 10000))
            throw FileSystemError(QStringLiteral("the event loop was blocked"), to.path());
        EXPECT_TRUE(to.path().endsWith(QStringLiteral("/clip.mp4 (2).part"))) << to.path().toStdString();
        copyFile(from, to);
    };
    const QString path = runTask(moveWithoutOverwrite(source, folder, QStringLiteral("clip.mp4"), allow, starting, files));

    const QString expected = QDir(folder).filePath(QStringLiteral("clip (2).mp4"));
    EXPECT_EQ(path, expected);
    EXPECT_TRUE(offTheGuiThread);
    // The first reservation was given up before the copy, then taken again for the result; the
    // ".part" file was named while it filled.
    const QString part = QDir(folder).filePath(QStringLiteral("clip.mp4 (2).part"));
    EXPECT_EQ(started, (QStringList{expected, part, expected}));
    EXPECT_FALSE(QFile::exists(source));
    const QMap<QString, QByteArray> expectedFolder{{QStringLiteral("clip.mp4"), "first"},
                                                   {QStringLiteral("clip.mp4.part"), "someone else's"},
                                                   {QStringLiteral("clip (2).mp4"), payload}};
    EXPECT_EQ(contents(folder), expectedFolder);
    EXPECT_TRUE(log.has(QStringLiteral("renaming into the folder failed, copying instead: ")));
}

// The points at which a copying move can break off: before the copy (refused), during it
// (copyFails), at the check of its length (shortCopy) and at the rename to the final name
// (finalRenameFails).
enum class CopyFault { shortCopy, copyFails, finalRenameFails, refused };

struct CopyFaultCase {
    const char *name;
    friend void PrintTo(const CopyFaultCase &c, std::ostream *os) { *os << c.name; }
    CopyFault fault;
    QString message; // of the FileSystemError passed on; empty: NotEnoughSpaceException
};

class FailedCopy : public SaveFolders, public ::testing::WithParamInterface<CopyFaultCase> {};

TEST_P(FailedCopy, LeavesNothingBehindAndKeepsTheSource) {
    const CopyFaultCase &c = GetParam();
    writeBytes(QDir(folder).filePath(QStringLiteral("clip.mp4")), "first");
    const auto before = contents(folder);
    FileOperations files = acrossDrives(source);
    std::function<QCoro::Task<>()> onCopy = allow;
    switch (c.fault) {
    case CopyFault::shortCopy:
        files.copy = shortCopy;
        break;
    case CopyFault::copyFails:
        // Even with the code for a full disk this stays a FileSystemError here; turning it into
        // NotEnoughSpaceException is the work of saveIntoDownloads().
        files.copy = [](const QString &from, const QString &) {
            throw FileSystemError(QStringLiteral("cannot copy"), from, std::error_code(ENOSPC, std::generic_category()));
        };
        break;
    case CopyFault::finalRenameFails:
        // Replaces the rename set up above, so both the first attempt and the one from the ".part"
        // file fail, while the copy between them is real and whole.
        files.rename = [](const QString &from, const QString &) { throw FileSystemError(QStringLiteral("cannot rename"), from); };
        break;
    case CopyFault::refused:
        // The co_return makes the lambda a coroutine, so the exception travels in the task and
        // surfaces where the move awaits it, not at the call.
        onCopy = []() -> QCoro::Task<> { throw NotEnoughSpaceException(42); co_return; };
        break;
    }

    try {
        runTask(moveWithoutOverwrite(source, folder, QStringLiteral("clip.mp4"), onCopy, starting, files));
        FAIL() << "the move succeeded";
    } catch (const FileSystemError &error) {
        EXPECT_EQ(error.message, c.message);
    } catch (const NotEnoughSpaceException &error) {
        // Only the refused row has no message, so any other row ending here fails.
        EXPECT_TRUE(c.message.isEmpty());
        EXPECT_EQ(error.missing, 42);
    }
    // Neither the reserved name nor the ".part" file may remain, whichever step failed.
    EXPECT_EQ(contents(folder), before);
    EXPECT_EQ(readBytes(source), payload);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedCopy, ::testing::Values(
    CopyFaultCase{"shortCopy", CopyFault::shortCopy, QStringLiteral("the copy is incomplete")},
    CopyFaultCase{"copyFails", CopyFault::copyFails, QStringLiteral("cannot copy")},
    CopyFaultCase{"finalRenameFails", CopyFault::finalRenameFails, QStringLiteral("cannot rename")},
    CopyFaultCase{"refused", CopyFault::refused, QString()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SaveFolders, AReservedNameThatWasFilledMeanwhileIsNotDeleted) {
    FileOperations files = acrossDrives(source);
    const QString reserved = QDir(folder).filePath(QStringLiteral("clip.mp4"));
    // Something else writes into the name between its reservation and the failed rename.
    std::function<void(QString)> filling = [&](QString path) { started.append(path); writeBytes(path, "theirs"); };
    files.copy = shortCopy;
    EXPECT_THROW(runTask(moveWithoutOverwrite(source, folder, QStringLiteral("clip.mp4"), allow, filling, files)), FileSystemError);
    // A reservation is given up by deleting it only while it is still empty; by now it holds
    // someone's bytes, although the move itself fails.
    EXPECT_EQ(readBytes(reserved), "theirs");
}

// --- the app's own folder --------------------------------------------------------------------

TEST_F(SaveFolders, PrivateFolderTakesTheNextFreeName) {
    writeBytes(QDir(folder).filePath(QStringLiteral("clip.mp4")), "first");
    const QString path = runTask(moveIntoPrivateFolder(source, folder, QStringLiteral("clip.mp4"), starting));
    const QString expected = QDir(folder).filePath(QStringLiteral("clip (2).mp4"));
    EXPECT_EQ(path, expected);
    EXPECT_EQ(started, QStringList{expected});
    EXPECT_EQ(readBytes(expected), payload);
    EXPECT_EQ(readBytes(QDir(folder).filePath(QStringLiteral("clip.mp4"))), "first");
    EXPECT_FALSE(QFile::exists(source));
}

TEST_F(SaveFolders, PrivateFolderCopiesWhenTheRenameFails) {
    // No go-ahead is passed: a move into the private folder takes no such callback and copies
    // without asking.
    const QString path = runTask(moveIntoPrivateFolder(source, folder, QStringLiteral("clip.mp4"), starting, acrossDrives(source)));
    EXPECT_EQ(readBytes(path), payload);
    EXPECT_FALSE(QFile::exists(source));
}

TEST_F(SaveFolders, PrivateFolderKeepsTheSourceWhenTheCopyIsShort) {
    FileOperations files = acrossDrives(source);
    files.copy = shortCopy;
    EXPECT_THROW(runTask(moveIntoPrivateFolder(source, folder, QStringLiteral("clip.mp4"), starting, files)), FileSystemError);
    EXPECT_EQ(readBytes(source), payload);
    // This copy goes straight into the final name, with no ".part" file between, so the short file
    // has to be removed from under that very name.
    EXPECT_TRUE(contents(folder).isEmpty());
}

// --- saving into Downloads -------------------------------------------------------------------

class SaveIntoDownloads : public SaveFolders {
protected:
    // The note as it is before a move: neither a start time nor a target is given.
    VerifiedFile note() const {
        return VerifiedFile{QStringLiteral("job-1"), QStringLiteral("https://files.tarvik.example/d/t"), source, payload.size(), 0};
    }
    QString downloads() const { return dir.filePath(QStringLiteral("Downloads")); }
    // Answers with a fixed number of free bytes, or none for unknown, and counts the questions, so
    // that a test can tell whether space was looked at.
    std::function<QCoro::Task<std::optional<qint64>>()> freeBytes(std::optional<qint64> free) {
        return [this, free]() -> QCoro::Task<std::optional<qint64>> { ++spaceAsked; co_return free; };
    }
    // Recognises a full disk by the error's text; 28 is ENOSPC on Linux. The diskFull row below
    // depends on this wording.
    static bool fullDisk(const QString &text) { return text.contains(QStringLiteral("errno = 28")); }

    int spaceAsked = 0;
};

TEST_F(SaveIntoDownloads, WithoutADownloadsFolderNothingHappens) {
    // No folder and an empty path must be treated alike: the answer is none, no name is told and
    // the source stays.
    for (const std::optional<QString> &none : {std::optional<QString>(), std::optional<QString>(QString())}) {
        const auto saved = runTask(saveIntoDownloads(note(), QStringLiteral("clip.mp4"), none, freeBytes(0), starting, fullDisk));
        EXPECT_EQ(saved, std::nullopt);
    }
    EXPECT_EQ(readBytes(source), payload);
    EXPECT_TRUE(started.isEmpty());
}

TEST_F(SaveIntoDownloads, RenamesIntoTarvikUnderTheWindowsSafeNameWithoutAskingForSpace) {
    // With 0 bytes free a copy would be refused, so success shows that a rename does not depend on
    // space. The .exe name gets ".download" added.
    const auto saved = runTask(saveIntoDownloads(note(), QStringLiteral("setup.exe"), downloads(), freeBytes(0), starting, fullDisk));
    const QString expected = QDir(folder).filePath(QStringLiteral("setup.exe.download"));
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(readBytes(expected), payload);
    EXPECT_EQ(spaceAsked, 0);
}

struct SpaceCase {
    const char *name;
    friend void PrintTo(const SpaceCase &c, std::ostream *os) { *os << c.name; }
    std::optional<qint64> freeBeyondNeed; // free bytes minus (length + 10,000,000); none: unknown
    std::optional<qint64> missing;        // none: the copy goes ahead
};

class SpaceBeforeCopy : public SaveIntoDownloads, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(SpaceBeforeCopy, RefusesACopyThatWouldNotFit) {
    const SpaceCase &c = GetParam();
    std::optional<qint64> free;
    // The need is the file plus a reserve: 65,536 + 10,000,000 = 10,065,536 bytes. With exactly
    // that much the copy goes ahead; with 7 bytes less it is refused and 7 are reported missing.
    if (c.freeBeyondNeed)
        free = payload.size() + 10'000'000 + *c.freeBeyondNeed;
    auto saving = saveIntoDownloads(note(), QStringLiteral("clip.mp4"), downloads(), freeBytes(free), starting,
                                    fullDisk, acrossDrives(source));
    if (c.missing) {
        try {
            runTask(std::move(saving));
            FAIL() << "copied without room";
        } catch (const NotEnoughSpaceException &error) {
            EXPECT_EQ(error.missing, *c.missing);
        }
        EXPECT_TRUE(contents(folder).isEmpty());
        EXPECT_EQ(readBytes(source), payload);
    } else {
        EXPECT_EQ(runTask(std::move(saving)), QDir(folder).filePath(QStringLiteral("clip.mp4")));
        EXPECT_FALSE(QFile::exists(source));
    }
    // Asked once in each row, also where the answer is unknown, which lets the copy go ahead.
    EXPECT_EQ(spaceAsked, 1);
}

INSTANTIATE_TEST_SUITE_P(Space, SpaceBeforeCopy, ::testing::Values(
    SpaceCase{"unknown", std::nullopt, std::nullopt},
    SpaceCase{"exactlyEnough", 0, std::nullopt},
    SpaceCase{"sevenShort", -7, 7}),
    [](const auto &info) { return std::string(info.param.name); });

struct FailureCase {
    const char *name;
    friend void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }
    int osError;
    bool outOfSpace;
};

// The free space is given as unknown in these rows, so the check before the copy passes and the
// error comes from the copy itself.
class SaveFailure : public SaveIntoDownloads, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SaveFailure, IsLoggedAndAnsweredAsNoneUnlessTheDiskIsFull) {
    FileOperations files = acrossDrives(source);
    const int code = GetParam().osError;
    files.copy = [code](const QString &from, const QString &) {
        throw FileSystemError(QStringLiteral("cannot copy"), from, std::error_code(code, std::generic_category()));
    };
    auto saving = saveIntoDownloads(note(), QStringLiteral("clip.mp4"), downloads(), freeBytes(std::nullopt),
                                    starting, fullDisk, files);
    if (GetParam().outOfSpace) {
        try {
            runTask(std::move(saving));
            FAIL() << "a full disk was not reported";
        } catch (const NotEnoughSpaceException &error) {
            // How much would have been free is unknown at this point, so the whole length, 65,536
            // bytes, is reported as missing.
            EXPECT_EQ(error.missing, payload.size());
        }
    } else {
        // Any other error ends as none and leaves only the log line; the engine turns that answer
        // into its general save_failed message.
        EXPECT_EQ(runTask(std::move(saving)), std::nullopt);
    }
    EXPECT_TRUE(log.has(QStringLiteral("saving into Downloads failed: ")));
    EXPECT_TRUE(contents(folder).isEmpty());
    EXPECT_EQ(readBytes(source), payload);
}

INSTANTIATE_TEST_SUITE_P(Failures, SaveFailure, ::testing::Values(
    FailureCase{"diskFull", ENOSPC, true},
    FailureCase{"ioError", EIO, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A save cut short while the job's file was still in place, by what its note's target holds.
struct InterruptedCase {
    const char *name;
    friend void PrintTo(const InterruptedCase &c, std::ostream *os) { *os << c.name; }
    const char *target;        // in the Downloads folder; empty: the note has none
    qsizetype targetLength;    // -1: nothing there
    bool answered;             // the target is answered as the saved file
    // Looked at only when the row puts something there, that is, with a targetLength of 0 or more.
    bool targetStays;
    bool olderThanTheMove = false; // the target's time is before the move began
};

class InterruptedSave : public SaveFolders, public ::testing::WithParamInterface<InterruptedCase> {};

TEST_P(InterruptedSave, ClearsItsPartFileOrTakesAWholeCopy) {
    const InterruptedCase &c = GetParam();
    const QString target = QDir(folder).filePath(QString::fromLatin1(c.target));
    // Lengths up to the payload's take its first bytes. A greater one is filled up with 'x', so
    // size + 1 gives the whole payload and one foreign byte.
    if (c.targetLength >= 0)
        writeBytes(target, payload.left(c.targetLength).leftJustified(c.targetLength, 'x'));
    // The move is dated one second back, so that a file written just now counts as made since it
    // began.
    const qint64 movedAt = QDateTime::currentMSecsSinceEpoch() - 1000;
    if (c.olderThanTheMove) {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // A minute before the move: such a file was there already and cannot be a name the move
        // reserved.
        ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(movedAt - 60'000), QFileDevice::FileModificationTime));
    }
    const VerifiedFile note{QStringLiteral("job-1"), QStringLiteral("https://files.tarvik.example/d/t"), source,
                            payload.size(), 0, movedAt,
                            *c.target ? std::optional<QString>(target) : std::nullopt};

    const auto answer = finishInterruptedSave(note);
    EXPECT_EQ(answer, c.answered ? std::optional<QString>(target) : std::nullopt);
    if (c.targetLength >= 0) {
        EXPECT_EQ(QFile::exists(target), c.targetStays);
    }
    EXPECT_EQ(readBytes(source), payload) << "the job's file is never touched";
}

// A ".part" file goes unless it is longer than the source, which a copy of it cannot be. Under a
// final name the full length is accepted as the saved file, an empty file goes if it is newer than
// the move, and a partly filled one stays, because a copy gets its final name only when it is
// whole.
INSTANTIATE_TEST_SUITE_P(Targets, InterruptedSave, ::testing::Values(
    InterruptedCase{"halfCopiedPart", "clip.mp4.part", payload.size() / 2, false, false},
    InterruptedCase{"numberedPart", "clip.mp4 (2).part", 0, false, false},
    InterruptedCase{"partLongerThanTheFile", "clip.mp4.part", payload.size() + 1, false, true},
    InterruptedCase{"wholeCopyUnderItsName", "clip (2).mp4", payload.size(), true, true},
    InterruptedCase{"emptyReservedName", "clip.mp4", 0, false, false},
    InterruptedCase{"emptyFileOlderThanTheMove", "clip.mp4", 0, false, true, true},
    InterruptedCase{"shortFileUnderTheName", "clip.mp4", 10, false, true},
    InterruptedCase{"targetGone", "clip.mp4.part", -1, false, false},
    InterruptedCase{"noTarget", "", -1, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Cut short after its copy was whole and had reserved its final name, before the rename: neither
// the ".part" file nor the empty name stays, so the next save takes the name itself.
TEST_F(SaveFolders, ACopyCutShortBeforeItsRenameLeavesNothingInTheFolder) {
    const QString part = QDir(folder).filePath(QStringLiteral("clip.mp4.part"));
    const QString named = QDir(folder).filePath(QStringLiteral("clip.mp4"));
    const QString other = QDir(folder).filePath(QStringLiteral("other.mp4.part"));
    writeBytes(part, payload);
    writeBytes(named, QByteArray());
    // The ".part" file of some other download, which clearing up must leave alone.
    writeBytes(other, payload.left(10));
    const qint64 movedAt = QDateTime::currentMSecsSinceEpoch() - 1000;
    // Replays the destinations in the order a copying move tells them: the first reservation, the
    // ".part" file, the name reserved again. The last one is the final name, yet the note must
    // still know the ".part" file for both to be cleared.
    const VerifiedFile note = VerifiedFile{QStringLiteral("job-1"), QStringLiteral("https://files.tarvik.example/d/t"),
                                           source, payload.size(), 0}
                                  .startingMove(movedAt, named)
                                  .startingMove(movedAt, part)
                                  .startingMove(movedAt, named);

    // The ".part" file is complete, but without its final name it does not count as saved; the
    // source is still there for another attempt.
    EXPECT_EQ(finishInterruptedSave(note), std::nullopt);
    EXPECT_EQ(contents(folder).keys(), QStringList{QStringLiteral("other.mp4.part")});
    EXPECT_EQ(readBytes(source), payload);

    // Once the copy had its name, a ".part" file of that name belongs to some later save.
    writeBytes(named, payload);
    writeBytes(part, payload.left(10));
    // With all its bytes under the final name the copy is accepted, and the ".part" file now
    // present is left alone.
    EXPECT_EQ(finishInterruptedSave(note), named);
    EXPECT_EQ(contents(folder).keys(), (QStringList{QStringLiteral("clip.mp4"), QStringLiteral("clip.mp4.part"),
                                                    QStringLiteral("other.mp4.part")}));
}

// Cut short between creating a name and noting it as the destination: the note named it as the
// one being created, so the name goes if it is still empty and was made since the move began.
TEST_F(SaveFolders, ANameCreatedButNotYetNotedIsClearedWhenStillEmpty) {
    const QString named = QDir(folder).filePath(QStringLiteral("clip.mp4"));
    const qint64 movedAt = QDateTime::currentMSecsSinceEpoch() - 1000;
    const VerifiedFile base{QStringLiteral("job-1"), QStringLiteral("https://files.tarvik.example/d/t"), source,
                            payload.size(), 0};
    writeBytes(named, QByteArray());
    // The name is noted only as about to be created, not as a destination. That is enough to clear
    // it, being empty and newer than movedAt.
    EXPECT_EQ(finishInterruptedSave(base.reservingName(movedAt, named)), std::nullopt);
    EXPECT_FALSE(QFile::exists(named));

    // The user's own empty file, there before the move, and a file with bytes stay.
    writeBytes(named, QByteArray());
    QFile file(named);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Setting the time back is what tells the user's file from a reservation; both are empty.
    ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(movedAt - 60'000), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_EQ(finishInterruptedSave(base.reservingName(movedAt, named)), std::nullopt);
    EXPECT_TRUE(QFile::exists(named));
    // This write makes the file newer than the move again, so it is now the byte in it that keeps
    // it.
    writeBytes(named, "x");
    EXPECT_EQ(finishInterruptedSave(base.reservingName(movedAt, named)), std::nullopt);
    EXPECT_EQ(readBytes(named), "x");
}

// Each name is told before it is created: a taken one, then the free one that is created.
TEST_F(SaveFolders, EveryNameIsToldBeforeItIsCreated) {
    writeBytes(QDir(folder).filePath(QStringLiteral("clip.mp4")), "mine");
    std::vector<std::pair<QString, bool>> told; // name, whether something was there already
    // Looking at the disk at the moment of the call proves the order: a free name told after its
    // creation would be noted as existing.
    const auto reserving = [&told](QString path) { told.emplace_back(QFileInfo(path).fileName(), QFile::exists(path)); };
    const QString path = runTask(moveWithoutOverwrite(source, folder, QStringLiteral("clip.mp4"), allow, starting,
                                                      acrossDrives(source), reserving));
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("clip (2).mp4"));
    // The names are gone through twice, once for the rename and once for the copy's result. That
    // "clip (2).mp4" is free the second time shows that the first reservation was given up before
    // the copy.
    const std::vector<std::pair<QString, bool>> expected{{QStringLiteral("clip.mp4"), true},
                                                         {QStringLiteral("clip (2).mp4"), false},
                                                         {QStringLiteral("clip.mp4.part"), false},
                                                         {QStringLiteral("clip.mp4"), true},
                                                         {QStringLiteral("clip (2).mp4"), false}};
    EXPECT_EQ(told, expected);
}

// --- long names on disk ----------------------------------------------------------------------

// The same long title saved twice, by a rename and by a copy through a ".part" file: each form
// of the name fits the file system, so both saves land and the second gets " (2)".
class LongNameSaved : public SaveIntoDownloads, public ::testing::WithParamInterface<bool> {};

TEST_P(LongNameSaved, TwiceUnderItsNameAndItsSecondForm) {
    const bool copying = GetParam();
    const QString name = buildFileName(cjk.repeated(80), QStringLiteral("1080p"), QStringLiteral("mp4"));
    // Ties the table's hand-made name to what buildFileName() gives, so the lengths worked out
    // above hold for real titles.
    ASSERT_EQ(name, cjk80);
    QStringList saved;
    for (int i = 0; i < 2; ++i) {
        // Written anew in each round because the save before it took the source away.
        writeBytes(source, payload);
        FileOperations files = copying ? acrossDrives(source) : FileOperations::real();
        const auto path = runTask(saveIntoDownloads(note(), name, downloads(), freeBytes(std::nullopt), starting,
                                                    fullDisk, files));
        ASSERT_TRUE(path) << log.lines().join(u'\n').toStdString();
        saved.append(*path);
    }
    // 79 × 3 + 16 = 253 bytes; with all 80 characters the second form would need 256.
    const QString second = cjk.repeated(79) + QStringLiteral(" - 1080p (2).mp4");
    EXPECT_EQ(saved, (QStringList{QDir(folder).filePath(cjk80), QDir(folder).filePath(second)}));
    const QMap<QString, QByteArray> expected{{cjk80, payload}, {second, payload}};
    EXPECT_EQ(contents(folder), expected);
    // Covers the temporary names too, not just the results, since a ".part" name that is too long
    // would already stop the copy.
    for (const QString &path : std::as_const(started))
        EXPECT_LE(QFileInfo(path).fileName().toUtf8().size(), 255) << path.toStdString();
    if (copying) {
        // One character is given up for the suffix alone: 252 + 5 = 257 bytes would not fit, 254
        // do.
        EXPECT_TRUE(started.contains(QDir(folder).filePath(cjk.repeated(79) + QStringLiteral(" - 1080p.mp4.part"))));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, LongNameSaved, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "copied" : "renamed"); });

// --- names that are no single path part ------------------------------------------------------

class NotAFileName : public SaveFolders, public ::testing::WithParamInterface<file_testing::UnsafePart> {
protected:
    // Everything below the temporary folder, so that a file created next to the folder shows.
    QMap<QString, QByteArray> everything() const {
        QMap<QString, QByteArray> found;
        QDirIterator it(dir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Folders get a marker as their content, so that a new, empty folder changes the
            // comparison too.
            found.insert(path, QFileInfo(path).isFile() ? readBytes(path) : QByteArray("folder"));
        }
        return found;
    }
};

TEST_P(NotAFileName, IsRefusedByEveryOperationThatNamesAFile) {
    const QString name = QString::fromUtf8(GetParam().text);
    // The folder exists, so a refusal cannot come from its absence but has to come from the name.
    QDir().mkpath(folder);
    const auto before = everything();
    EXPECT_THROW(reserveFile(folder, name), FileSystemError);
    EXPECT_THROW(runTask(moveWithoutOverwrite(source, folder, name, allow, starting)), FileSystemError);
    EXPECT_THROW(runTask(moveIntoPrivateFolder(source, folder, name, starting)), FileSystemError);
    EXPECT_EQ(everything(), before);
    // The refusal comes before a destination is told, so no such path gets into a job's note.
    EXPECT_TRUE(started.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Names, NotAFileName, ::testing::ValuesIn(file_testing::unsafePathParts),
                         file_testing::unsafePartLabel);

// --- the reserved file is the file written ---------------------------------------------------

#ifdef Q_OS_UNIX
// Something swaps the reserved name for a link to another file just before the copy fills it.
class ReplacedReservation : public SaveFolders, public ::testing::WithParamInterface<bool> {
protected:
    ReplacedReservation() { writeBytes(victim, "not yours"); }

    FileOperations swappingBeforeTheCopy() {
        FileOperations files = acrossDrives(source);
        // The swap sits inside the copy step: the name is reserved by then and not yet filled.
        // Opening it by its path would follow the link and write into the victim.
        files.copy = [this](const QString &from, ReservedFile &to) {
            // Which name this is depends on the way: the ".part" file for Downloads, the final
            // name for the private folder.
            replacedName = to.path();
            if (!QFile::remove(to.path()) || !QFile::link(victim, to.path()))
                throw FileSystemError(QStringLiteral("the test could not swap the name"), to.path());
            copyFile(from, to);
        };
        return files;
    }

    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    QString replacedName;
};

TEST_P(ReplacedReservation, LeavesTheLinksTargetAndTheSourceAlone) {
    const bool privately = GetParam();
    auto moving = privately
        ? moveIntoPrivateFolder(source, folder, QStringLiteral("clip.mp4"), starting, swappingBeforeTheCopy())
        : moveWithoutOverwrite(source, folder, QStringLiteral("clip.mp4"), allow, starting, swappingBeforeTheCopy());
    try {
        runTask(std::move(moving));
        FAIL() << "saved into a name that leads elsewhere";
    } catch (const FileSystemError &error) {
        // The message shows that the swap itself was noticed, and that the move did not fail for
        // some other reason.
        EXPECT_EQ(error.message, QStringLiteral("the reserved file was replaced"));
    }
    EXPECT_EQ(readBytes(victim), "not yours");
    EXPECT_EQ(readBytes(source), payload);
    // The link is not this save's to delete, and no other name was left behind.
    EXPECT_EQ(QFileInfo(replacedName).symLinkTarget(), victim);
    // Exactly one entry, the link: the clean-up must tell it from the move's own file and still
    // remove whatever else it made.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QFileInfo(replacedName).fileName()});
}

INSTANTIATE_TEST_SUITE_P(Folders, ReplacedReservation, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "private" : "downloads"); });
#endif

// --- durability ------------------------------------------------------------------------------

// Records the file operations in order: a file's data is synced before any name leads to it in
// the folder, and the source goes only after the folder holding its copy was synced.
struct OrderCase {
    const char *name;
    friend void PrintTo(const OrderCase &c, std::ostream *os) { *os << c.name; }
    bool privately;
    bool copying;
    QStringList steps;
};

class SyncOrder : public SaveFolders, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(SyncOrder, SyncsTheDataBeforeTheNameAndTheFolderBeforeTheSourceGoes) {
    const OrderCase &c = GetParam();
    QStringList steps;
    // Shortens paths to fixed words, as the temporary folder has another name on each run.
    const auto label = [this](const QString &path) {
        return path == source ? QStringLiteral("source") : QFileInfo(path).fileName();
    };
    FileOperations files = c.copying ? acrossDrives(source) : FileOperations::real();
    // A copy taken before the entries are replaced. The wrappers below call through it; going
    // through files instead, they would call themselves without end.
    const FileOperations real = files;
    // A sync may wait long on a large file: never on the GUI thread.
    QThread *const gui = QThread::currentThread();
    // Atomic because it is written on the worker thread and read here afterwards.
    std::atomic<bool> syncedOnTheGuiThread = false;
    files.syncFile = [&, real](const QString &path) {
        syncedOnTheGuiThread = syncedOnTheGuiThread || QThread::currentThread() == gui;
        steps.append("syncFile " + label(path));
        real.syncFile(path);
    };
    files.syncFolder = [&, real](const QString &path) {
        syncedOnTheGuiThread = syncedOnTheGuiThread || QThread::currentThread() == gui;
        // Notes whether the source still exists at this moment: after a rename it is gone, after a
        // copy it must still be there until the folder is synced.
        steps.append("syncFolder " + QString(path == folder ? "Tarvik" : path) +
                     (QFile::exists(source) ? " with source" : ""));
        real.syncFolder(path);
    };
    files.rename = [&, real](const QString &from, const QString &to) {
        // Noted before the call, so the refused rename is listed too; that is why it stands ahead
        // of the copy in the expected steps.
        steps.append("rename " + label(from) + " > " + label(to));
        real.rename(from, to);
    };
    files.copy = [&, real](const QString &from, ReservedFile &to) {
        steps.append("copy " + label(from) + " > " + label(to.path()));
        real.copy(from, to);
    };
    const QString path = runTask(
        c.privately ? moveIntoPrivateFolder(source, folder, QStringLiteral("clip.mp4"), starting, files)
                    : moveWithoutOverwrite(source, folder, QStringLiteral("clip.mp4"), allow, starting, files));
    EXPECT_EQ(steps, c.steps);
    EXPECT_FALSE(syncedOnTheGuiThread);
    EXPECT_EQ(readBytes(path), payload);
    EXPECT_FALSE(QFile::exists(source));
}

// All rows sync the source first. A copy for Downloads fills a ".part" file and then renames it,
// while a private copy writes into the final name directly and so has one step less.
INSTANTIATE_TEST_SUITE_P(Saves, SyncOrder, ::testing::Values(
    OrderCase{"renamed", false, false,
              {"syncFile source", "rename source > clip.mp4", "syncFolder Tarvik"}},
    OrderCase{"copied", false, true,
              {"syncFile source", "rename source > clip.mp4", "copy source > clip.mp4.part",
               "rename clip.mp4.part > clip.mp4", "syncFolder Tarvik with source"}},
    OrderCase{"renamedPrivately", true, false,
              {"syncFile source", "rename source > clip.mp4", "syncFolder Tarvik"}},
    OrderCase{"copiedPrivately", true, true,
              {"syncFile source", "rename source > clip.mp4", "copy source > clip.mp4",
               "syncFolder Tarvik with source"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The step whose sync fails: the source's data before anything moves, or the folder after a rename
// or after a copy.
enum class SyncFault { fileData, folderAfterRename, folderAfterCopy };

struct SyncFaultCase {
    const char *name;
    friend void PrintTo(const SyncFaultCase &c, std::ostream *os) { *os << c.name; }
    SyncFault fault;
    // Whether the move still answers with a path; if not, its exception is expected and the folder
    // must be empty.
    bool saved;
    bool sourceKept;
};

class FailedSync : public SaveFolders, public ::testing::WithParamInterface<SyncFaultCase> {};

TEST_P(FailedSync, NeverLosesTheOnlySafeCopy) {
    const SyncFaultCase &c = GetParam();
    // Only the last fault needs the copying way; the other two take the plain rename.
    FileOperations files = c.fault == SyncFault::folderAfterCopy ? acrossDrives(source) : FileOperations::real();
    const auto failing = [](const QString &path) {
        throw FileSystemError(QStringLiteral("cannot sync"), path, std::error_code(EIO, std::generic_category()));
    };
    if (c.fault == SyncFault::fileData)
        files.syncFile = failing;
    else
        files.syncFolder = failing;
    // Stays empty if the move throws, which is how the checks below tell the two outcomes apart.
    std::optional<QString> path;
    try {
        path = runTask(moveWithoutOverwrite(source, folder, QStringLiteral("clip.mp4"), allow, starting, files));
    } catch (const FileSystemError &error) {
        EXPECT_EQ(error.message, QStringLiteral("cannot sync"));
    }
    EXPECT_EQ(path.has_value(), c.saved);
    if (path)
        EXPECT_EQ(readBytes(*path), payload);
    else
        EXPECT_TRUE(contents(folder).isEmpty());
    EXPECT_EQ(QFile::exists(source), c.sourceKept);
    // A folder that cannot be synced is logged and the save still counts, whereas data that cannot
    // be synced stops the move before any folder sync.
    EXPECT_EQ(log.has(QStringLiteral("syncing the folder failed: ")), c.fault != SyncFault::fileData);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedSync, ::testing::Values(
    // Nothing may lead to data that is not on the disk.
    SyncFaultCase{"fileData", SyncFault::fileData, false, true},
    // Renamed: the file is in its place whatever happens to the folder's sync.
    SyncFaultCase{"folderAfterRename", SyncFault::folderAfterRename, true, false},
    // Copied: the source stays as the one copy sure to survive a power cut.
    SyncFaultCase{"folderAfterCopy", SyncFault::folderAfterCopy, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
