/*
 * Exercises the note kept about a downloaded file in three layers: its JSON text, what it says
 * about the file it points to, and the store that keeps one note per job id in memory and on disk.
 * Notes are values: startingMove, reservingName and savedAt each return a changed copy, which the
 * tests chain and then hand to put or mark. Disk tests share a fixture with a temporary folder, a
 * store and a log capture, and read results back through a second store so that memory cannot hide
 * a failed write. A store without a folder works from memory alone.
 */
#include "downloads/files/verified_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "downloads/support/file_test_helpers.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace {

using file_testing::LogCapture;
using file_testing::readBytes;
using file_testing::writeBytes;


// The path is not expected to exist, since the tests using this note never look at the file. Its é
// also makes the JSON cases prove that non-ASCII names are written as plain UTF-8, not as escapes.
VerifiedFile sampleNote() {
    return VerifiedFile{QStringLiteral("job-1-rabc"), QStringLiteral("https://files.tarvik.example/d/t1"),
                        QStringLiteral("/data/dl/job-1/job-1-rabc/Café.mp4"), 5, 1700000000123};
}

// --- JSON form -------------------------------------------------------------------------------

struct JsonCase {
    // Becomes the suffix of the test name, so it must be unique within the table and hold just
    // letters, digits or underscores, as GoogleTest demands.
    const char *name;
    // GoogleTest finds this by argument lookup and prints the short name; otherwise a failure
    // would dump the raw bytes of the struct.
    friend void PrintTo(const JsonCase &c, std::ostream *os) { *os << c.name; }
    VerifiedFile note;
    std::string text;
};

class VerifiedJsonForm : public ::testing::TestWithParam<JsonCase> {};

// Compares the exact text, so a changed key order or added space fails even though it would parse
// to the same note. Reading the text back then shows that no field is lost on the way.
TEST_P(VerifiedJsonForm, WritesCompactInKeyOrderAndReadsBack) {
    const JsonCase &c = GetParam();
    EXPECT_EQ(c.note.toJson().dump(), c.text);
    EXPECT_EQ(VerifiedFile::fromJson(Json::parse(c.text)), c.note);
}

// Left without its closing brace so that each case can append its optional keys and close the
// object itself.
const std::string base =
    R"({"task":"job-1-rabc","url":"https://files.tarvik.example/d/t1","path":"/data/dl/job-1/job-1-rabc/Café.mp4","length":5,"modified":1700000000123)";

// copyTakingItsName and nextMove differ in the second time alone: 7 followed by 7 counts as the
// same move and keeps "/t.part" under "part", while 7 followed by 8 is a new move and drops it.
INSTANTIATE_TEST_SUITE_P(Notes, VerifiedJsonForm, ::testing::Values(
    JsonCase{"verified", sampleNote(), base + "}"},
    JsonCase{"moving", sampleNote().startingMove(1700000009000, QStringLiteral("/dl/Tarvik/Café (2).mp4")),
             base + R"(,"moving":1700000009000,"target":"/dl/Tarvik/Café (2).mp4"})"},
    JsonCase{"saved", sampleNote().startingMove(7, QStringLiteral("/t")).savedAt(QStringLiteral("/s")),
             base + R"(,"moving":7,"target":"/t","saved":"/s"})"},
    JsonCase{"savedNotFound", sampleNote().savedAt(QString()), base + R"(,"saved":""})"},
    // A copy remembers its ".part" file while it takes the final name; another move forgets it.
    JsonCase{"copyTakingItsName",
             sampleNote().startingMove(7, QStringLiteral("/t.part")).startingMove(7, QStringLiteral("/t")),
             base + R"(,"moving":7,"target":"/t","part":"/t.part"})"},
    JsonCase{"nextMove",
             sampleNote().startingMove(7, QStringLiteral("/t.part")).startingMove(8, QStringLiteral("/t")),
             base + R"(,"moving":8,"target":"/t"})"},
    // The name about to be created is noted first; naming the destination ends that.
    JsonCase{"reservingTheFinalName",
             sampleNote().startingMove(7, QStringLiteral("/t.part")).reservingName(7, QStringLiteral("/t")),
             base + R"(,"moving":7,"target":"/t.part","part":"/t.part","reserving":"/t"})"},
    JsonCase{"reservedAndNamed",
             sampleNote().reservingName(7, QStringLiteral("/t")).startingMove(7, QStringLiteral("/t")),
             base + R"(,"moving":7,"target":"/t"})"}),
    [](const auto &info) { return std::string(info.param.name); });

struct ReadCase {
    const char *name;
    friend void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }
    std::string text;
    std::optional<VerifiedFile> expected;
};

class VerifiedJsonRead : public ::testing::TestWithParam<ReadCase> {};

// A wrong or missing required key rejects the whole note, whereas an optional key of the wrong
// type merely counts as absent. Numbers must be integers in the text: 9.0 is refused although it
// is whole, and 18446744073709551615 is refused because it exceeds the signed 64-bit range, where
// it would wrap to -1.
TEST_P(VerifiedJsonRead, AcceptsOnlyTheRightTypes) {
    EXPECT_EQ(VerifiedFile::fromJson(Json::parse(GetParam().text)), GetParam().expected);
}

// Holds the values spelled out in the JSON texts below, with every optional field absent, so a
// change here must be repeated there.
const VerifiedFile small{QStringLiteral("t"), QStringLiteral("u"), QStringLiteral("p"), 5, 9};

INSTANTIATE_TEST_SUITE_P(Notes, VerifiedJsonRead, ::testing::Values(
    ReadCase{"taskNumber", R"({"task":1,"url":"u","path":"p","length":5,"modified":9})", std::nullopt},
    ReadCase{"urlMissing", R"({"task":"t","path":"p","length":5,"modified":9})", std::nullopt},
    ReadCase{"pathNull", R"({"task":"t","url":"u","path":null,"length":5,"modified":9})", std::nullopt},
    ReadCase{"lengthText", R"({"task":"t","url":"u","path":"p","length":"5","modified":9})", std::nullopt},
    ReadCase{"lengthFraction", R"({"task":"t","url":"u","path":"p","length":5.5,"modified":9})", std::nullopt},
    ReadCase{"modifiedFloat", R"({"task":"t","url":"u","path":"p","length":5,"modified":9.0})", std::nullopt},
    ReadCase{"lengthTooLarge", R"({"task":"t","url":"u","path":"p","length":18446744073709551615,"modified":9})", std::nullopt},
    ReadCase{"array", R"([{"task":"t","url":"u","path":"p","length":5,"modified":9}])", std::nullopt},
    ReadCase{"keysInAnyOrder", R"({"modified":9,"length":5,"path":"p","url":"u","task":"t"})", small},
    ReadCase{"wrongOptionalsAbsent", R"({"task":"t","url":"u","path":"p","length":5,"modified":9,"moving":"3","target":4,"saved":null})", small},
    ReadCase{"movingOnly", R"({"task":"t","url":"u","path":"p","length":5,"modified":9,"moving":3})",
             VerifiedFile{small.task, small.url, small.path, 5, 9, 3}}),
    [](const auto &info) { return std::string(info.param.name); });

// A new move makes the earlier saved place obsolete, so it is cleared. Saving keeps moving and
// target, so the finished note still tells which move led there: 2 and "/b" survive savedAt.
TEST(VerifiedFileCopies, StartingMoveDropsSavedAndSavedAtKeepsTheMove) {
    const VerifiedFile saved = sampleNote().startingMove(1, QStringLiteral("/a")).savedAt(QStringLiteral("/a"));
    const VerifiedFile again = saved.startingMove(2, QStringLiteral("/b"));
    EXPECT_EQ(again.moving, 2);
    EXPECT_EQ(again.target, QStringLiteral("/b"));
    EXPECT_FALSE(again.saved);
    const VerifiedFile done = again.savedAt(QStringLiteral("/b"));
    EXPECT_EQ(done.moving, 2);
    EXPECT_EQ(done.target, QStringLiteral("/b"));
    EXPECT_EQ(done.saved, QStringLiteral("/b"));
}

// --- facts about the file --------------------------------------------------------------------

enum class Change { none, timePlusOneMs, sizeSameTime, deleted, directory };

struct FactCase {
    const char *name;
    friend void PrintTo(const FactCase &c, std::ostream *os) { *os << c.name; }
    Change change;
    // Whether the note has a move started before the file is changed; this is what separates a
    // moved file from one that is merely gone.
    bool moving;
    bool unchanged, gone, moved;
};

class VerifiedFacts : public ::testing::TestWithParam<FactCase> {};

// Takes the note from a real file, alters the file behind its back and asks again. The answers
// must come from the disk at the time of each call, since the note itself is not touched in
// between.
TEST_P(VerifiedFacts, LookAtTheFileWhenAsked) {
    const FactCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    writeBytes(path, "12345");
    const auto file = lookAtPlainFile(path);
    ASSERT_TRUE(file);
    VerifiedFile note{QStringLiteral("t"), QStringLiteral("u"), path, file->length, file->modified};
    // Nothing is ever created at this target, so wasMoved in goneAfterMove rests on the started
    // move and the missing source, not on finding the file at its destination.
    if (c.moving)
        note = note.startingMove(1, dir.filePath(QStringLiteral("elsewhere.mp4")));
    ASSERT_TRUE(note.isUnchanged());

    // Read before the change, so that sizeSameTime can put back exactly this time after writing.
    const QDateTime time = QFileInfo(path).lastModified();
    QFile changing(path);
    switch (c.change) {
    case Change::none:
        break;
    case Change::timePlusOneMs:
        // setFileTime needs an open file. ReadWrite leaves the content in place, while WriteOnly
        // would truncate it and change the length as well.
        ASSERT_TRUE(changing.open(QIODevice::ReadWrite));
        ASSERT_TRUE(changing.setFileTime(time.addMSecs(1), QFileDevice::FileModificationTime));
        break;
    case Change::sizeSameTime:
        ASSERT_TRUE(changing.open(QIODevice::Append));
        // Grows the file from 5 to 6 bytes, so that the length alone gives the change away.
        changing.write("6");
        // Must come before setFileTime: bytes still in the buffer would reach the disk later and
        // move the modified time again.
        changing.flush();
        ASSERT_TRUE(changing.setFileTime(time, QFileDevice::FileModificationTime));
        break;
    case Change::deleted:
        ASSERT_TRUE(QFile::remove(path));
        break;
    // Something still exists at the path, so the file is not gone, yet it is no plain file and
    // cannot count as unchanged.
    case Change::directory:
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QDir().mkpath(path));
        break;
    }
    // Does nothing in the cases that never opened the file. In the others it releases the handle
    // before the note looks at the path.
    changing.close();
    EXPECT_EQ(note.isUnchanged(), c.unchanged);
    EXPECT_EQ(note.isGone(), c.gone);
    EXPECT_EQ(note.wasMoved(), c.moved);
}

// goneAfterMove and deletedBeforeMove make the same change to the disk and differ in the started
// move alone. directoryInstead shows that a started move is not enough for wasMoved: the path must
// also be empty.
INSTANTIATE_TEST_SUITE_P(Changes, VerifiedFacts, ::testing::Values(
    FactCase{"untouched", Change::none, false, true, false, false},
    FactCase{"untouchedWhileMoving", Change::none, true, true, false, false},
    FactCase{"timeTouched", Change::timePlusOneMs, false, false, false, false},
    FactCase{"sizeChanged", Change::sizeSameTime, false, false, false, false},
    FactCase{"deletedBeforeMove", Change::deleted, false, false, true, false},
    FactCase{"goneAfterMove", Change::deleted, true, false, true, true},
    FactCase{"directoryInstead", Change::directory, true, false, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

#ifdef Q_OS_UNIX
TEST(VerifiedFacts, ModifiedTimeIsRoundedDownToMilliseconds) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    writeBytes(path, "12345");
    // utimensat takes the access time first and the modified time second. 123999999 ns must become
    // 123 ms, where rounding to the nearest would give 124; the access time would show up as 999
    // if it were read by mistake.
    const timespec times[2] = {{1700000000, 999999999}, {1700000000, 123999999}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    EXPECT_EQ(lookAtPlainFile(path)->modified, 1700000000123);
}

// The link points to nothing, so a check that follows links would call the path missing. Here the
// link itself counts as present, and even with a move started the note must not report the file as
// moved.
TEST(VerifiedFacts, ALinkIsNotAPlainFileButIsNotGone) {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("link.mp4"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("missing.mp4")), link));
    EXPECT_FALSE(lookAtPlainFile(link));
    const VerifiedFile note{QStringLiteral("t"), QStringLiteral("u"), link, 0, 0, 1};
    EXPECT_FALSE(note.isGone());
    EXPECT_FALSE(note.wasMoved());
}
#endif

// --- notes on disk ---------------------------------------------------------------------------

class VerifiedNotes : public ::testing::Test {
protected:
    // Only names the folder; it does not exist yet, so the first put has to create it along with
    // the job's own folder.
    VerifiedNotes() { files.setFolder(dl()); }

    QString dl() const { return dir.filePath(QStringLiteral("dl")); }
    QString notePath(const QString &id) const { return dl() + QLatin1Char('/') + id + QStringLiteral("/.verified.json"); }
    // Uses a store with an empty cache, so the answer can come from the disk alone, much as after
    // a restart.
    std::optional<VerifiedFile> onDisk(const QString &id) const {
        VerifiedFiles fresh;
        fresh.setFolder(dl());
        return fresh.of(id);
    }
    // A folder in the way of "<note>.tmp" makes the next write of the note fail.
    void blockTemporary(const QString &id) {
        // The file inside keeps the folder from being empty, so it cannot be cleared away by a
        // simple remove or replaced by a rename.
        writeBytes(notePath(id) + QStringLiteral(".tmp/keep"), "x");
    }

    QTemporaryDir dir;
    VerifiedFiles files;
    LogCapture log;
};

// Besides the content, this checks that the temporary file is gone and that a successful write
// logs nothing.
TEST_F(VerifiedNotes, PutWritesTheJsonAndCreatesTheFolder) {
    files.put(QStringLiteral("job-1"), sampleNote());
    EXPECT_EQ(readBytes(notePath(QStringLiteral("job-1"))), QByteArray::fromStdString(sampleNote().toJson().dump()));
    EXPECT_FALSE(QFile::exists(notePath(QStringLiteral("job-1")) + QStringLiteral(".tmp")));
    EXPECT_EQ(onDisk(QStringLiteral("job-1")), sampleNote());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(VerifiedNotes, MarkReplacesTheNoteOnDisk) {
    files.put(QStringLiteral("job-1"), sampleNote());
    const VerifiedFile moving = sampleNote().startingMove(5, QStringLiteral("/dl/Tarvik/clip.mp4"));
    files.mark(QStringLiteral("job-1"), moving);
    EXPECT_EQ(onDisk(QStringLiteral("job-1")), moving);
}

// After a failed mark memory is ahead of the disk: this store answers with the started move, while
// a fresh one still sees the note as put wrote it.
TEST_F(VerifiedNotes, FailedMarkKeepsTheOlderNoteOnDiskAndTheNewOneInMemory) {
    files.put(QStringLiteral("job-1"), sampleNote());
    blockTemporary(QStringLiteral("job-1"));
    const VerifiedFile moving = sampleNote().startingMove(5, QStringLiteral("/t"));
    files.mark(QStringLiteral("job-1"), moving);
    EXPECT_EQ(onDisk(QStringLiteral("job-1")), sampleNote());
    EXPECT_EQ(files.of(QStringLiteral("job-1")), moving);
    EXPECT_TRUE(log.has(QStringLiteral("marking the verified note failed: ")));
}

// Unlike mark, a put that fails must not leave the older note behind. It names job-1-rabc, and a
// fresh store would otherwise take it for the current state of a job whose task is now job-1-rnew.
// Memory still holds the newer note.
TEST_F(VerifiedNotes, FailedPutDeletesTheOlderNote) {
    files.put(QStringLiteral("job-1"), sampleNote());
    blockTemporary(QStringLiteral("job-1"));
    VerifiedFile newer = sampleNote();
    newer.task = QStringLiteral("job-1-rnew");
    files.put(QStringLiteral("job-1"), newer);
    EXPECT_FALSE(QFile::exists(notePath(QStringLiteral("job-1"))));
    EXPECT_EQ(onDisk(QStringLiteral("job-1")), std::nullopt);
    EXPECT_EQ(files.of(QStringLiteral("job-1")), newer);
    EXPECT_TRUE(log.has(QStringLiteral("saving the verified note failed: ")));
}

// The first read finds a note this store never put. If that read were cached, the second one would
// return the note without its move instead of what the other store has marked since.
TEST_F(VerifiedNotes, OfReadsTheDiskWithoutCachingIt) {
    VerifiedFiles other;
    other.setFolder(dl());
    other.put(QStringLiteral("job-1"), sampleNote());
    EXPECT_EQ(files.of(QStringLiteral("job-1")), sampleNote());
    const VerifiedFile moving = sampleNote().startingMove(5, QStringLiteral("/t"));
    other.mark(QStringLiteral("job-1"), moving);
    EXPECT_EQ(files.of(QStringLiteral("job-1")), moving);
}

TEST_F(VerifiedNotes, UnreadableNotesCountAsNone) {
    writeBytes(notePath(QStringLiteral("broken")), "{\"task\":");
    writeBytes(notePath(QStringLiteral("typed")), R"({"task":"t","url":"u","path":"p","length":"5","modified":9})");
    EXPECT_EQ(files.of(QStringLiteral("broken")), std::nullopt);
    // Checked before the next read, so the message can come from the broken text alone. The other
    // two notes also yield nothing: one parses but has a text as its length, the other does not
    // exist.
    EXPECT_TRUE(log.has(QStringLiteral("reading the verified note failed: ")));
    EXPECT_EQ(files.of(QStringLiteral("typed")), std::nullopt);
    EXPECT_EQ(files.of(QStringLiteral("absent")), std::nullopt);
}

// Keys are folder names, not tasks: the first note has the task job-1-rabc but is listed under
// job-1. An array instead of an object, a folder without a note and a file lying directly in the
// download folder are skipped without spoiling the rest.
TEST_F(VerifiedNotes, LoadAllFindsEveryValidNoteByFolderName) {
    VerifiedFile second = sampleNote();
    second.task = QStringLiteral("job-2");
    files.put(QStringLiteral("job-1"), sampleNote());
    files.put(QStringLiteral("job-2"), second);
    writeBytes(notePath(QStringLiteral("broken")), "[]");
    QDir().mkpath(dl() + QStringLiteral("/empty"));
    writeBytes(dl() + QStringLiteral("/stray.json"), "{}");
    const QMap<QString, VerifiedFile> expected{{QStringLiteral("job-1"), sampleNote()}, {QStringLiteral("job-2"), second}};
    EXPECT_EQ(files.loadAll(), expected);
}

TEST_F(VerifiedNotes, DropForgetsAndDeletes) {
    files.put(QStringLiteral("job-1"), sampleNote());
    files.drop(QStringLiteral("job-1"));
    EXPECT_FALSE(QFile::exists(notePath(QStringLiteral("job-1"))));
    // Since of also reads the disk, an empty answer proves that the note left both places.
    // Dropping an id that has no note is no error and logs nothing.
    EXPECT_EQ(files.of(QStringLiteral("job-1")), std::nullopt);
    files.drop(QStringLiteral("never-there"));
    EXPECT_TRUE(log.lines().isEmpty());
}

// An id that is no single path part would name a note somewhere else (dl itself, the folder
// above it, a folder further down): every operation refuses it and leaves the note there alone.
class UnsafeNoteId : public VerifiedNotes, public ::testing::WithParamInterface<file_testing::UnsafePart> {};

TEST_P(UnsafeNoteId, NamesNoNote) {
    const QString id = QString::fromUtf8(GetParam().text);
    // Where the id would lead, a note of somebody else's.
    const QString reached = dl() + QLatin1Char('/') + id + QStringLiteral("/.verified.json");
    // A valid note, so when of returns nothing the id must be the reason and not unreadable
    // content.
    const QByteArray theirs = QByteArray::fromStdString(small.toJson().dump());
    writeBytes(reached, theirs);

    EXPECT_EQ(files.of(id), std::nullopt);
    files.put(id, sampleNote());
    files.mark(id, sampleNote().startingMove(5, QStringLiteral("/t")));
    EXPECT_EQ(files.of(id), std::nullopt) << "nothing was cached either";
    files.drop(id);
    EXPECT_EQ(readBytes(reached), theirs);
    EXPECT_FALSE(QFile::exists(reached + QStringLiteral(".tmp")));
    // One word per operation: of logs reading, put saving, mark marking and drop deleting. A
    // refusal is therefore reported each time, even though the callers get no error back.
    for (const char *what : {"reading", "saving", "marking", "deleting"})
        EXPECT_TRUE(log.has(QString::fromLatin1(what) + QStringLiteral(" the verified note failed: the job id")))
            << what;
}

INSTANTIATE_TEST_SUITE_P(Ids, UnsafeNoteId, ::testing::ValuesIn(file_testing::unsafePathParts),
                         file_testing::unsafePartLabel);

TEST_F(VerifiedNotes, WritingLeavesNoTemporaryFileBehind) {
    files.put(QStringLiteral("job-1"), sampleNote());
    files.mark(QStringLiteral("job-1"), sampleNote().startingMove(5, QStringLiteral("/t")));
    // The note and its temporary file both start with a dot, so without QDir::Hidden a leftover
    // would go unnoticed on Unix and the note itself would be missing from the list.
    EXPECT_EQ(QDir(dl() + QStringLiteral("/job-1")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral(".verified.json")});
}

// Without a folder put and of work from memory. retain discards b because it is not listed, and
// naming c, which has no note, adds nothing. loadAll stays empty although a is still held, because
// it lists what is on disk and not what is in memory.
TEST(VerifiedCache, RetainKeepsOnlyLiveJobsAndNotesWaitForTheFolder) {
    VerifiedFiles files; // no folder yet: nothing touches the disk
    files.put(QStringLiteral("a"), sampleNote());
    files.put(QStringLiteral("b"), sampleNote());
    files.retain({QStringLiteral("a"), QStringLiteral("c")});
    EXPECT_EQ(files.of(QStringLiteral("a")), sampleNote());
    EXPECT_EQ(files.of(QStringLiteral("b")), std::nullopt);
    EXPECT_TRUE(files.loadAll().isEmpty());
}

} // namespace
