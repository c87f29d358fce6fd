/*
 * Checks how a finished file gets from its job's folder into a destination folder: reserving a
 * free name, renaming, falling back to a copy, and clearing up after an interruption. The tests
 * work on real files in a temporary folder and swap single file operations to act out a drive
 * boundary or a fault. A shared base class supplies the source file, the destination path and a
 * record of the announced target paths, and further classes build on it. Many tests compare the
 * destination's contents before and after, so a lost, changed or forgotten file shows up.
 */
#include "downloads/desktop_save.h"

#include "downloads/file_transport.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "file_test_helpers.h"

using testing_support::runTask;

namespace {

using file_testing::LogCapture;
using file_testing::readBytes;
using file_testing::writeBytes;


// Names in the folder with their contents, so that "untouched" is a byte comparison.
QMap<QString, QByteArray> contents(const QString &folder) {
    // A missing folder gives an empty map too, so an empty result does not prove that the folder
    // exists. Hidden entries and subfolders are listed as well, which brings leftovers of any kind
    // to light.
    QMap<QString, QByteArray> found;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        found.insert(name, readBytes(dir.filePath(name)));
    return found;
}

// A rename between drives: refused for the job's file, allowed within the destination folder.
FileOperations acrossDrives(const QString &source) {
    // Starts from the real operations and replaces the rename alone, so copying still works on the
    // disk.
    FileOperations files = FileOperations::real();
    files.rename = [source](const QString &from, const QString &to) {
        // Only the exact path of the job's file is refused. The later rename from the ".part" file
        // to the final name starts from another path and goes through.
        if (from == source)
            throw FileSystemError(QStringLiteral("cannot rename the file to '") + to + QLatin1Char('\''), from,
                                  std::error_code(EXDEV, std::generic_category()));
        renameFile(from, to);
    };
    return files;
}

// Writes all but the last byte and returns normally. The caller gets no error and can notice the
// loss only by comparing sizes.
void shortCopy(const QString &from, const QString &to) {
    QByteArray bytes = readBytes(from);
    bytes.chop(1);
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        throw FileSystemError(QStringLiteral("cannot write"), to);
}

// The permission asked for before a copy, always given. A refusal is an exception thrown from such
// a coroutine, not a return value.
QCoro::Task<> allow() {
    co_return;
}

// 16 bytes repeated 4096 times make 65,536 bytes.
const QByteArray payload = QByteArray("0123456789abcdef").repeated(4096);

// The base of the tests below. It writes the job's file but does not create the destination
// folder, so a test that needs that folder makes it or writes into it first.
class SaveFolders : public ::testing::Test {
protected:
    SaveFolders() { writeBytes(source, payload); }

    // Must stay ahead of source and folder, whose initial values are built from it.
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("dl/job-1/clip.mp4"));
    const QString folder = dir.filePath(QStringLiteral("Downloads/Tarvik"));
    QStringList started;
    // Called with each path that is about to be filled. The record keeps the order, so the tests
    // can check which names were announced and when.
    std::function<void(QString)> starting = [this](QString path) { started.append(path); };
    LogCapture log;
};

// --- reserving a name ------------------------------------------------------------------------

struct ReserveCase {
    const char *name;
    friend void PrintTo(const ReserveCase &c, std::ostream *os) { *os << c.name; }
    QString wanted;
    // Created in this order, with the contents "taken 0", "taken 1" and so on, so that overwriting
    // one of them would be noticed.
    QStringList taken;
    QString reserved;
};

class ReserveFile : public SaveFolders, public ::testing::WithParamInterface<ReserveCase> {};

TEST_P(ReserveFile, CreatesTheFirstFreeNameAndLeavesTheOthers) {
    const ReserveCase &c = GetParam();
    QDir().mkpath(folder);
    for (int i = 0; i < c.taken.size(); ++i)
        writeBytes(QDir(folder).filePath(c.taken[i]), "taken " + QByteArray::number(i));
    auto before = contents(folder);

    const QString path = reserveFile(folder, c.wanted);
    EXPECT_EQ(path, QDir(folder).filePath(c.reserved));
    // The reservation itself is an empty file. Apart from this entry the folder must be the same
    // as before, byte for byte.
    before.insert(c.reserved, QByteArray());
    EXPECT_EQ(contents(folder), before);
}

// The number goes before the last dot, so "archive.tar.gz" becomes "archive.tar (2).gz", while a
// dot at the very start does not count as an extension. The search takes the first free number:
// with "clip.mp4" and "clip (3).mp4" taken, it stops at 2.
INSTANTIATE_TEST_SUITE_P(Names, ReserveFile, ::testing::Values(
    ReserveCase{"free", "clip.mp4", {}, "clip.mp4"},
    ReserveCase{"second", "clip.mp4", {"clip.mp4"}, "clip (2).mp4"},
    ReserveCase{"third", "clip.mp4", {"clip.mp4", "clip (2).mp4"}, "clip (3).mp4"},
    ReserveCase{"gapIsUsed", "clip.mp4", {"clip.mp4", "clip (3).mp4"}, "clip (2).mp4"},
    ReserveCase{"lastDotOnly", "archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
    ReserveCase{"partName", "clip.mp4.part", {"clip.mp4.part"}, "clip.mp4 (2).part"},
    ReserveCase{"leadingDotIsNoExtension", ".profile", {".profile"}, ".profile (2)"},
    ReserveCase{"noExtension", "notes", {"notes"}, "notes (2)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SaveFolders, ReserveSkipsAFolderAndADanglingLink) {
    QDir().mkpath(folder + QStringLiteral("/clip.mp4"));
    // The link points to nothing, so an existence check that follows links would call the name
    // free, and creating a file there could create the link's target instead.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), QDir(folder).filePath(QStringLiteral("clip (2).mp4"))));
    EXPECT_EQ(reserveFile(folder, QStringLiteral("clip.mp4")), QDir(folder).filePath(QStringLiteral("clip (3).mp4")));
    // Shows that nothing was created through the link.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("nowhere"))));
}

TEST_F(SaveFolders, ReserveInAMissingFolderFailsAtTheFirstName) {
    try {
        reserveFile(folder, QStringLiteral("clip.mp4"));
        FAIL() << "reserved a name in a missing folder";
    } catch (const FileSystemError &error) {
        EXPECT_EQ(error.path, QDir(folder).filePath(QStringLiteral("clip.mp4")));
        // A missing folder must end the search at once. Were it treated like a taken name, every
        // further number would be tried for nothing.
        EXPECT_EQ(error.osError, std::errc::no_such_file_or_directory);
    }
    // The function does not create the folder; that is left to its callers.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(SaveFolders, ReserveGivesUpAfterTenThousandNames) {
    QDir().mkpath(folder);
    // Fills every name the search may try: "a" stands for number 1, followed by "a (2)" up to "a
    // (10000)".
    for (int n = 1; n <= 10000; ++n) {
        QFile file(QDir(folder).filePath(n == 1 ? QStringLiteral("a") : QStringLiteral("a (%1)").arg(n)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    try {
        reserveFile(folder, QStringLiteral("a"));
        FAIL() << "reserved a name beyond the limit";
    } catch (const FileSystemError &error) {
        EXPECT_EQ(error.message, QStringLiteral("no free name"));
        // The error carries the name that was asked for, not the last one tried.
        EXPECT_EQ(error.path, QDir(folder).filePath(QStringLiteral("a")));
    }
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral("a (10001)"))));
}

// --- moving without overwriting --------------------------------------------------------------

TEST_F(SaveFolders, RenameTakesTheNextFreeNameAndLeavesOthersUntouched) {
    writeBytes(QDir(folder).filePath(QStringLiteral("clip.mp4")), "first");
    writeBytes(QDir(folder).filePath(QStringLiteral("clip (2).mp4")), "second");
    bool copyAsked = false;
    const QString path = runTask(moveWithoutOverwrite(
        source, folder, QStringLiteral("clip.mp4"),
        [&copyAsked]() -> QCoro::Task<> { copyAsked = true; co_return; }, starting));

    const QString expected = QDir(folder).filePath(QStringLiteral("clip (3).mp4"));
    EXPECT_EQ(path, expected);
    // With a plain rename there is one announcement, and it is already the final name.
    EXPECT_EQ(started, QStringList{expected});
    // A rename needs no permission, since the file's bytes are not written a second time.
    EXPECT_FALSE(copyAsked);
    EXPECT_FALSE(QFile::exists(source));
    const QMap<QString, QByteArray> expectedFolder{{QStringLiteral("clip.mp4"), "first"},
                                                   {QStringLiteral("clip (2).mp4"), "second"},
                                                   {QStringLiteral("clip (3).mp4"), payload}};
    EXPECT_EQ(contents(folder), expectedFolder);
}

TEST_F(SaveFolders, CopyRunsOnAWorkerThroughAPartFileWhenTheRenameFails) {
    writeBytes(QDir(folder).filePath(QStringLiteral("clip.mp4")), "first");
    // Occupies the usual name of the partial copy, so the copy has to use a numbered one as well.
    writeBytes(QDir(folder).filePath(QStringLiteral("clip.mp4.part")), "someone else's");
    FileOperations files = acrossDrives(source);
    // Set by the worker and read by the test thread.
    std::atomic<bool> offTheGuiThread = false;
    QThread *const gui = QThread::currentThread();
    // The copy finishes only after the GUI thread has run a timer meanwhile: it stayed responsive.
    QSemaphore guiRan;
    // Fires only once the event loop runs. If the copy ran on this thread, the loop could not get
    // there, the semaphore would stay empty and the copy would fail after its 10 seconds.
    QTimer::singleShot(0, [&guiRan] { guiRan.release(); });
    files.copy = [&offTheGuiThread, &guiRan, gui](const QString &from, const QString &to) {
        offTheGuiThread = QThread::currentThread() != gui;
        if (!guiRan.tryAcquire(1, 10000))
            throw FileSystemError(QStringLiteral("the event loop was blocked"), to);
        // "clip.mp4.part" is taken, so the number goes before its last dot.
        EXPECT_TRUE(to.endsWith(QStringLiteral("/clip.mp4 (2).part"))) << to.toStdString();
        copyFile(from, to);
    };
    const QString path = runTask(moveWithoutOverwrite(source, folder, QStringLiteral("clip.mp4"), allow, starting, files));

    const QString expected = QDir(folder).filePath(QStringLiteral("clip (2).mp4"));
    EXPECT_EQ(path, expected);
    EXPECT_TRUE(offTheGuiThread);
    // The first reservation was given up before the copy, then taken again for the result; the
    // ".part" file was named while it filled.
    const QString part = QDir(folder).filePath(QStringLiteral("clip.mp4 (2).part"));
    // The final name is announced for the attempted rename, then the ".part" file for the copy,
    // then the final name again for the last rename. An interruption at any of these steps can
    // thus be matched to the file it was filling.
    EXPECT_EQ(started, (QStringList{expected, part, expected}));
    EXPECT_FALSE(QFile::exists(source));
    const QMap<QString, QByteArray> expectedFolder{{QStringLiteral("clip.mp4"), "first"},
                                                   {QStringLiteral("clip.mp4.part"), "someone else's"},
                                                   {QStringLiteral("clip (2).mp4"), payload}};
    EXPECT_EQ(contents(folder), expectedFolder);
    // The failed rename is logged even though the move as a whole succeeds.
    EXPECT_TRUE(log.has(QStringLiteral("renaming into the folder failed, copying instead: ")));
}

// The points at which a move that had to fall back to a copy can still fail, including a refusal
// before the copy begins.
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
    // Permission is given by default; one case replaces it with a refusal.
    std::function<QCoro::Task<>()> onCopy = allow;
    switch (c.fault) {
    case CopyFault::shortCopy:
        // Here the operation reports success, so the expected message has to come from the mover's
        // own size check.
        files.copy = shortCopy;
        break;
    case CopyFault::copyFails:
        files.copy = [](const QString &from, const QString &) {
            throw FileSystemError(QStringLiteral("cannot copy"), from, std::error_code(ENOSPC, std::generic_category()));
        };
        break;
    case CopyFault::finalRenameFails:
        // Every rename fails, not only the one from the job's folder. The real copy therefore
        // completes, and the last step, from the ".part" file to the final name, breaks.
        files.rename = [](const QString &from, const QString &) { throw FileSystemError(QStringLiteral("cannot rename"), from); };
        break;
    case CopyFault::refused:
        // The unreachable co_return turns the lambda into a coroutine, so the exception is
        // delivered through the task when it is awaited instead of leaving the call itself.
        onCopy = []() -> QCoro::Task<> { throw NotEnoughSpaceException(42); co_return; };
        break;
    }

    try {
        runTask(moveWithoutOverwrite(source, folder, QStringLiteral("clip.mp4"), onCopy, starting, files));
        FAIL() << "the move succeeded";
    } catch (const FileSystemError &error) {
        EXPECT_EQ(error.message, c.message);
    } catch (const NotEnoughSpaceException &error) {
        // An empty message marks the refusal, so this exception in any other case fails the test.
        EXPECT_TRUE(c.message.isEmpty());
        EXPECT_EQ(error.missing, 42);
    }
    // Both the reserved name and the ".part" file must be gone, with the earlier "clip.mp4"
    // unchanged.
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
    // The refused rename gives the reservation up, and the short copy then makes the whole move
    // fail. The name could be deleted at either point.
    files.copy = shortCopy;
    EXPECT_THROW(runTask(moveWithoutOverwrite(source, folder, QStringLiteral("clip.mp4"), allow, filling, files)), FileSystemError);
    // The reservation was empty when it was made and holds other bytes now. Clearing it by name
    // alone would destroy them.
    EXPECT_EQ(readBytes(reserved), "theirs");
}

// --- the app's own folder --------------------------------------------------------------------

TEST_F(SaveFolders, PrivateFolderTakesTheNextFreeName) {
    writeBytes(QDir(folder).filePath(QStringLiteral("clip.mp4")), "first");
    // This variant takes no permission callback, so nothing is asked before it falls back to a
    // copy.
    const QString path = runTask(moveIntoPrivateFolder(source, folder, QStringLiteral("clip.mp4"), starting));
    const QString expected = QDir(folder).filePath(QStringLiteral("clip (2).mp4"));
    EXPECT_EQ(path, expected);
    EXPECT_EQ(started, QStringList{expected});
    EXPECT_EQ(readBytes(expected), payload);
    EXPECT_EQ(readBytes(QDir(folder).filePath(QStringLiteral("clip.mp4"))), "first");
    EXPECT_FALSE(QFile::exists(source));
}

TEST_F(SaveFolders, PrivateFolderCopiesWhenTheRenameFails) {
    const QString path = runTask(moveIntoPrivateFolder(source, folder, QStringLiteral("clip.mp4"), starting, acrossDrives(source)));
    EXPECT_EQ(readBytes(path), payload);
    EXPECT_FALSE(QFile::exists(source));
}

TEST_F(SaveFolders, PrivateFolderKeepsTheSourceWhenTheCopyIsShort) {
    FileOperations files = acrossDrives(source);
    files.copy = shortCopy;
    EXPECT_THROW(runTask(moveIntoPrivateFolder(source, folder, QStringLiteral("clip.mp4"), starting, files)), FileSystemError);
    EXPECT_EQ(readBytes(source), payload);
    // The incomplete copy and the reserved name are both cleared away.
    EXPECT_TRUE(contents(folder).isEmpty());
}

// --- saving into Downloads -------------------------------------------------------------------

class SaveIntoDownloads : public SaveFolders {
protected:
    // Describes the job's file with its true length, since a finished copy is measured against it.
    // The optional values about a move in progress are left out, as no save has begun.
    VerifiedFile note() const {
        return VerifiedFile{QStringLiteral("job-1"), QStringLiteral("https://files.tarvik.example/d/t"), source, payload.size(), 0};
    }
    QString downloads() const { return dir.filePath(QStringLiteral("Downloads")); }
    // Answers with a fixed amount and counts how often it was asked. The captures belong to the
    // function object and not to the coroutine, so the body must not wait for anything that
    // outlasts that object.
    std::function<QCoro::Task<std::optional<qint64>>()> freeBytes(std::optional<qint64> free) {
        return [this, free]() -> QCoro::Task<std::optional<qint64>> { ++spaceAsked; co_return free; };
    }
    // A plain text search is enough here, because the tests produce only a few known error codes.
    static bool fullDisk(const QString &text) { return text.contains(QStringLiteral("errno = 28")); }

    int spaceAsked = 0;
};

TEST_F(SaveIntoDownloads, WithoutADownloadsFolderNothingHappens) {
    // No folder at all and an empty path must be treated alike.
    for (const std::optional<QString> &none : {std::optional<QString>(), std::optional<QString>(QString())}) {
        const auto saved = runTask(saveIntoDownloads(note(), QStringLiteral("clip.mp4"), none, freeBytes(0), starting, fullDisk));
        EXPECT_EQ(saved, std::nullopt);
    }
    EXPECT_EQ(readBytes(source), payload);
    // Nothing may be announced when there is nowhere to save, or a note would name a target that
    // never existed.
    EXPECT_TRUE(started.isEmpty());
}

TEST_F(SaveIntoDownloads, RenamesIntoTarvikUnderTheWindowsSafeNameWithoutAskingForSpace) {
    // No space is reported as free, so the save would be refused if it asked. It succeeds because
    // a rename on the same drive does not ask.
    const auto saved = runTask(saveIntoDownloads(note(), QStringLiteral("setup.exe"), downloads(), freeBytes(0), starting, fullDisk));
    // A name that Windows would run gets ".download" appended, which leaves it without a runnable
    // extension.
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
    // Without a value the free space stays unknown, which must not block the copy.
    if (c.freeBeyondNeed)
        free = payload.size() + 10'000'000 + *c.freeBeyondNeed;
    // The rename across drives is refused, which forces the copy and with it the question about
    // space.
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
    // The space is asked for once in each case, also when the answer is unknown.
    EXPECT_EQ(spaceAsked, 1);
}

// The need is 65,536 + 10,000,000 = 10,065,536 bytes. Exactly that much is enough; with 10,065,529
// free, the refusal reports 7 missing.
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

class SaveFailure : public SaveIntoDownloads, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SaveFailure, IsLoggedAndAnsweredAsNoneUnlessTheDiskIsFull) {
    FileOperations files = acrossDrives(source);
    const int code = GetParam().osError;
    files.copy = [code](const QString &from, const QString &) {
        throw FileSystemError(QStringLiteral("cannot copy"), from, std::error_code(code, std::generic_category()));
    };
    // Unknown free space lets the save pass the check beforehand, so the error comes from the copy
    // itself.
    auto saving = saveIntoDownloads(note(), QStringLiteral("clip.mp4"), downloads(), freeBytes(std::nullopt),
                                    starting, fullDisk, files);
    if (GetParam().outOfSpace) {
        try {
            runTask(std::move(saving));
            FAIL() << "a full disk was not reported";
        } catch (const NotEnoughSpaceException &error) {
            // With the free space unknown no difference can be worked out, so the whole length of
            // the file, 65,536 bytes, is reported, without the margin of the check beforehand.
            EXPECT_EQ(error.missing, payload.size());
        }
    } else {
        // Any other failure is answered with an empty value, so the caller has to look at the
        // result and not only catch exceptions.
        EXPECT_EQ(runTask(std::move(saving)), std::nullopt);
    }
    EXPECT_TRUE(log.has(QStringLiteral("saving into Downloads failed: ")));
    EXPECT_TRUE(contents(folder).isEmpty());
    EXPECT_EQ(readBytes(source), payload);
}

// Both codes reach the disk-full check as text; only the first contains "errno = 28".
INSTANTIATE_TEST_SUITE_P(Failures, SaveFailure, ::testing::Values(
    FailureCase{"diskFull", ENOSPC, true},
    FailureCase{"ioError", EIO, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A save cut short while the job's file was still in place, by what its note's target holds.
struct InterruptedCase {
    const char *name;
    friend void PrintTo(const InterruptedCase &c, std::ostream *os) { *os << c.name; }
    const char *target;        // in the Downloads folder; empty: the note has none
    // May be larger than the file itself, to act out a target that cannot be its copy.
    qsizetype targetLength;    // -1: nothing there
    bool answered;             // the target is answered as the saved file
    bool targetStays;
};

class InterruptedSave : public SaveFolders, public ::testing::WithParamInterface<InterruptedCase> {};

TEST_P(InterruptedSave, ClearsItsPartFileOrTakesAWholeCopy) {
    const InterruptedCase &c = GetParam();
    const QString target = QDir(folder).filePath(QString::fromLatin1(c.target));
    // Cuts the payload to the wanted length or fills it up: 65,537 gives the whole payload and one
    // "x".
    if (c.targetLength >= 0)
        writeBytes(target, payload.left(c.targetLength).leftJustified(c.targetLength, 'x'));
    // The last value is the target and stays empty when the case names none, as in a note whose
    // save had not picked a name.
    const VerifiedFile note{QStringLiteral("job-1"), QStringLiteral("https://files.tarvik.example/d/t"), source,
                            payload.size(), 0, 1000,
                            *c.target ? std::optional<QString>(target) : std::nullopt};

    const auto answer = finishInterruptedSave(note);
    EXPECT_EQ(answer, c.answered ? std::optional<QString>(target) : std::nullopt);
    // With -1 no file was written, so there is nothing that could have stayed or gone.
    if (c.targetLength >= 0) {
        EXPECT_EQ(QFile::exists(target), c.targetStays);
    }
    EXPECT_EQ(readBytes(source), payload) << "the job's file is never touched";
}

// Only a ".part" file no longer than the job's file is cleared, here at half length and at 0. One
// byte more means it cannot be a partial copy, so it stays. A file under a final name is never
// deleted: at full length it is the answer, and at 0 or 10 bytes it is left alone and not
// answered.
INSTANTIATE_TEST_SUITE_P(Targets, InterruptedSave, ::testing::Values(
    InterruptedCase{"halfCopiedPart", "clip.mp4.part", payload.size() / 2, false, false},
    InterruptedCase{"numberedPart", "clip.mp4 (2).part", 0, false, false},
    InterruptedCase{"partLongerThanTheFile", "clip.mp4.part", payload.size() + 1, false, true},
    InterruptedCase{"wholeCopyUnderItsName", "clip (2).mp4", payload.size(), true, true},
    InterruptedCase{"emptyReservedName", "clip.mp4", 0, false, true},
    InterruptedCase{"shortFileUnderTheName", "clip.mp4", 10, false, true},
    InterruptedCase{"targetGone", "clip.mp4.part", -1, false, false},
    InterruptedCase{"noTarget", "", -1, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
