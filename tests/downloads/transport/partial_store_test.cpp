/*
 * Exercises PartialStore, which remembers per job how far a download got, along with the free
 * checks isStrongETag and completionProblem. The pure functions are tested from tables; the store
 * works on real files, with one note per job at the job id plus /.partial.json below `dl` and the
 * prefixed partial files directly in `tmp`. The store answers from memory once capture or discard
 * returns, while notes reach the disk on a worker thread, so a test that inspects a captured
 * note's file has to call flush first. Notes that a test writes straight to disk stand for what an
 * earlier run left, which lets them hold values that capture would refuse.
 */
#include "downloads/transport/partial_store.h"

#include "transfer/transfer_run.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSemaphore>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "downloads/support/file_test_helpers.h"

namespace {

// The store is built with this prefix and temp files are named with it. A file whose name lacks it
// is neither resumed from nor deleted, which the tests on foreign files rely on.
const QString prefix = QString::fromLatin1(transfer::tempFilePrefix);
const QString url = QStringLiteral("https://files.tarvik.example/d/abc");
// The quotes belong to the value: the string is four characters long, and without them
// isStrongETag would answer false and capture would refuse the note.
const QString strongTag = QStringLiteral("\"v1\"");

using file_testing::LogCapture;

// Creates missing parent folders, so a test can name a note in a job folder that does not exist
// yet. ASSERT macros need a function returning void, and a failure leaves only this helper: the
// test is marked failed but its body runs on. The file closes on return, so its bytes are visible
// to the store afterwards.
void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Setting a file time needs an open file. ReadWrite leaves the content alone, whereas WriteOnly by
// itself would truncate it and change the size that the store compares with a note's start.
void setModified(const QString &path, const QDateTime &time) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// A missing or unreadable file gives an empty array, so a comparison with non-empty bytes also
// proves that the file exists, while an empty result cannot tell a missing file from an empty one.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Members are built in the order they are declared and destroyed in reverse. The paths need `root`
// first, and `store` comes last so that it is gone before the temporary directory is removed.
class PartialStoreTest : public ::testing::Test {
protected:
    // The two folders are only named here, not created: writeFile makes them on demand, and the
    // store makes a job's folder when it writes a note. A failed ASSERT in SetUp keeps the test
    // body from running.
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        store.setFolder(dl);
        store.setTempFolder(tmp);
    }

    // Whether the job's note is on disk once every note write asked for so far has run.
    bool noteOnDisk(const QString &id) {
        store.flush();
        return QFileInfo::exists(notePath(id));
    }
    QByteArray noteBytes(const QString &id) {
        store.flush();
        return readFile(notePath(id));
    }

    // A temporary file of the service with `size` bytes.
    QString tempFile(const QString &name, qint64 size = 100) {
        // The name needs the prefix and the file must lie directly in `tmp`; the store ignores a
        // note whose file misses either condition.
        const QString path = tmp + QLatin1Char('/') + prefix + name;
        writeFile(path, QByteArray(size, 'x'));
        return path;
    }
    // Builds the path independently of PartialStore::notePath, so that the two can be checked
    // against each other.
    QString notePath(const QString &id) const { return dl + QLatin1Char('/') + id + QStringLiteral("/.partial.json"); }

    QTemporaryDir root;
    QString dl = root.filePath(QStringLiteral("dl"));
    QString tmp = root.filePath(QStringLiteral("tmp"));
    PartialStore store{prefix};
};

// The note's own form.

TEST(PartialFileJson, writesCompactlyInFixedOrder) {
    // The fields are url, path, start and etag, in the same order as the keys in the JSON text.
    // The comparison is on exact text, so a reordered key or an added space fails here.
    const PartialFile tagged{url, QStringLiteral("/t/p"), 42, strongTag};
    EXPECT_EQ(tagged.toJson().dump(),
              R"({"url":"https://files.tarvik.example/d/abc","path":"/t/p","start":42,"etag":"\"v1\""})");
    // An absent tag is written as an explicit null. Leaving the key out would produce a note that
    // fromJson rejects, as the table below shows for an object without etag.
    const PartialFile untagged{url, QStringLiteral("/t/p"), 42, std::nullopt};
    EXPECT_EQ(untagged.toJson().dump(), R"({"url":"https://files.tarvik.example/d/abc","path":"/t/p","start":42,"etag":null})");
    EXPECT_EQ(PartialFile::fromJson(tagged.toJson()), tagged);
    EXPECT_EQ(PartialFile::fromJson(untagged.toJson()), untagged);
}

class PartialFileInvalidJson : public ::testing::TestWithParam<const char *> {};

// The inputs are all well-formed JSON, so what is tested is the check of shape and types; text
// that does not parse is covered by DamagedNote.
TEST_P(PartialFileInvalidJson, isNoNote) {
    EXPECT_EQ(PartialFile::fromJson(Json::parse(GetParam())), std::nullopt);
}

// The first two are not objects, and the others have one bad or missing field each. No conversion
// is attempted: 1.5 is not rounded and "1" is not read as a number. The last start is 2^64 - 1,
// above the signed 64-bit maximum of 2^63 - 1, and a plain cast would turn it into -1.
INSTANTIATE_TEST_SUITE_P(Table, PartialFileInvalidJson,
                         ::testing::Values(R"([1])", R"("text")", R"({"url":1,"path":"p","start":1,"etag":null})",
                                           R"({"url":"u","path":null,"start":1,"etag":null})",
                                           R"({"url":"u","path":"p","start":1.5,"etag":null})",
                                           R"({"url":"u","path":"p","start":"1","etag":null})",
                                           R"({"url":"u","path":"p","start":1,"etag":5})",
                                           R"({"url":"u","path":"p","start":1})",
                                           R"({"url":"u","path":"p","start":18446744073709551615,"etag":null})"));

struct ETagCase {
    std::optional<QString> etag;
    bool strong;
};

class StrongETag : public ::testing::TestWithParam<ETagCase> {};

TEST_P(StrongETag, needsQuotesAtBothEndsAndContent) {
    EXPECT_EQ(isStrongETag(GetParam().etag), GetParam().strong)
        << GetParam().etag.value_or(QStringLiteral("<none>")).toStdString();
}

// A strong tag starts and ends with a quote and has something between them. Two bare quotes fail
// for lack of content, and W/"a" fails because it starts with W although it ends properly. In HTTP
// a weak tag does not promise identical bytes, so appending to a partial file on its word could
// join two different versions.
INSTANTIATE_TEST_SUITE_P(Table, StrongETag,
                         ::testing::Values(ETagCase{std::nullopt, false}, ETagCase{QString(), false},
                                           ETagCase{QStringLiteral("\"\""), false},
                                           ETagCase{QStringLiteral("\"a\""), true},
                                           ETagCase{QStringLiteral("W/\"a\""), false},
                                           ETagCase{QStringLiteral("abc"), false},
                                           ETagCase{QStringLiteral("\"abc"), false}));

// The completion check.

struct CompletionCase {
    const char *name;
    // Each empty optional is a case of its own: no size means there is no file, which differs from
    // a size of 0, and no headers differs from an empty map. An empty `problem` means that the
    // download counts as complete.
    std::optional<qint64> size;
    std::optional<QMap<QString, QString>> headers;
    std::optional<QString> mimeType;
    std::optional<int> statusCode;
    std::optional<QString> problem;
};

using Headers = QMap<QString, QString>;
// Ranges include both ends, so 0-99 covers 100 bytes, which is the whole of a 100 byte file. The
// keys are in lower case throughout the table.
const Headers range0to99of100{{QStringLiteral("content-range"), QStringLiteral("bytes 0-99/100")}};

class CompletionProblem : public ::testing::TestWithParam<CompletionCase> {};

// Order matters when an input breaks several rules: a text/plain answer without a file is reported
// by its type, not as a missing file.
TEST_P(CompletionProblem, answersTheFirstRuleThatFails) {
    const CompletionCase &c = GetParam();
    EXPECT_EQ(completionProblem(c.size, c.headers, c.mimeType, c.statusCode), c.problem);
}

// For status 206 the last byte must be total - 1 and the file must hold the total: 0-99/100 with
// 100 bytes passes, 0-99/200 does not. Starting at 50 is fine, since the file already holds the
// earlier bytes. A total too big for 64 bits makes the range unusable rather than incomplete. For
// status 200, text/html is rejected whatever its case or charset, unless a given MIME type
// overrides the header. A length of " 100 " is trimmed and matches, and a length of 0 that matches
// an empty file still fails.
INSTANTIATE_TEST_SUITE_P(
    Table, CompletionProblem,
    ::testing::Values(
        CompletionCase{"whole range", 100, range0to99of100, QStringLiteral("video/mp4"), 206, std::nullopt},
        CompletionCase{"range of a larger file", 100, Headers{{"content-range", "bytes 0-99/200"}}, std::nullopt, 206,
                       QStringLiteral("incomplete range")},
        CompletionCase{"file shorter than the range", 99, range0to99of100, std::nullopt, 206, QStringLiteral("incomplete range")},
        CompletionCase{"range backwards", 100, Headers{{"content-range", "bytes 99-0/100"}}, std::nullopt, 206,
                       QStringLiteral("incomplete range")},
        CompletionCase{"resumed at byte 50", 100, Headers{{"content-range", "bytes 50-99/100"}}, std::nullopt, 206,
                       std::nullopt},
        CompletionCase{"range with spaces and capitals", 100, Headers{{"content-range", "  BYTES  0-99/100 "}}, std::nullopt,
                       206, std::nullopt},
        CompletionCase{"unsatisfied range", 100, Headers{{"content-range", "bytes */100"}}, std::nullopt, 206,
                       QStringLiteral("no usable content range")},
        CompletionCase{"no content range", 100, Headers{}, std::nullopt, 206, QStringLiteral("no usable content range")},
        CompletionCase{"range beyond integers", 100, Headers{{"content-range", "bytes 0-99/99999999999999999999"}},
                       std::nullopt, 206, QStringLiteral("no usable content range")},
        CompletionCase{"html with charset", 100, Headers{{"content-type", "Text/HTML; charset=utf-8"}}, std::nullopt, 200,
                       QStringLiteral("not a media file (text/html)")},
        CompletionCase{"json mime type", 100, Headers{}, QStringLiteral("application/json"), 200,
                       QStringLiteral("not a media file (application/json)")},
        CompletionCase{"mime type wins over the header", 100, Headers{{"content-type", "text/html"}},
                       QStringLiteral("video/mp4"), 200, std::nullopt},
        CompletionCase{"letters for a length", 100, Headers{{"content-length", "abc"}}, std::nullopt, 200,
                       QStringLiteral("wrong length")},
        CompletionCase{"other length", 100, Headers{{"content-length", "101"}}, std::nullopt, 200, QStringLiteral("wrong length")},
        CompletionCase{"length with spaces", 100, Headers{{"content-length", " 100 "}}, std::nullopt, 200, std::nullopt},
        CompletionCase{"no length, some bytes", 1, Headers{}, std::nullopt, 200, std::nullopt},
        CompletionCase{"not found", 100, Headers{}, std::nullopt, 404, QStringLiteral("status 404")},
        CompletionCase{"no status", 100, Headers{}, std::nullopt, std::nullopt, QStringLiteral("status null")},
        CompletionCase{"no headers", 100, std::nullopt, QStringLiteral("video/mp4"), 200, QStringLiteral("no headers")},
        CompletionCase{"html without a file", std::nullopt, Headers{{"content-type", "text/plain"}}, std::nullopt, 200,
                       QStringLiteral("not a media file (text/plain)")},
        CompletionCase{"missing file", std::nullopt, Headers{}, std::nullopt, 200, QStringLiteral("no file")},
        CompletionCase{"empty file", 0, Headers{{"content-length", "0"}}, std::nullopt, 200, QStringLiteral("empty file")}),
    [](const auto &info) {
        // GoogleTest does not accept spaces or punctuation in a parameterised test's name, so each
        // such character becomes an underscore: "no length, some bytes" turns into
        // no_length__some_bytes. Names must stay unique after this replacement.
        QString name = QString::fromLatin1(info.param.name);
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
        return name.toStdString();
    });

// Capturing resume state.

TEST_F(PartialStoreTest, captureKeepsTheNoteOnDiskForTheNextRun) {
    // The file holds 100 bytes but the note claims only 60, which is allowed: a file may be longer
    // than the point to resume from.
    const QString temp = tempFile(QStringLiteral("a"), 100);
    const PartialFile note{url, temp, 60, strongTag};
    store.capture(QStringLiteral("job1"), note);

    EXPECT_EQ(noteBytes(QStringLiteral("job1")), QByteArray::fromStdString(note.toJson().dump()));
    EXPECT_EQ(store.usable(QStringLiteral("job1"), url), note);
    // A second store knows nothing of the capture and can only answer from disk. This works
    // because noteBytes above has already flushed the first store's pending write.
    PartialStore nextRun(prefix);
    nextRun.setFolder(dl);
    nextRun.setTempFolder(tmp);
    EXPECT_EQ(nextRun.usable(QStringLiteral("job1"), url), note);
    EXPECT_TRUE(QFileInfo::exists(temp));
}

struct UnusableCapture {
    const char *name;
    std::optional<QString> etag;
    qint64 start;
};

class CaptureRejects : public PartialStoreTest, public ::testing::WithParamInterface<UnusableCapture> {};

// Rejecting a note also takes ownership of its file: nothing could resume from it, so it would
// otherwise be left behind in the temp folder.
TEST_P(CaptureRejects, deletesTheTempFileAndKeepsNoNote) {
    // An earlier good note of the same file must go as well.
    const QString temp = tempFile(QStringLiteral("a"));
    store.capture(QStringLiteral("job1"), PartialFile{url, temp, 10, strongTag});
    ASSERT_TRUE(noteOnDisk(QStringLiteral("job1")));

    // The parameter spoils either the tag or the start, while url and file stay those of the good
    // note. The earlier note has to go too, or it would point to a file that was just deleted.
    store.capture(QStringLiteral("job1"), PartialFile{url, temp, GetParam().start, GetParam().etag});

    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_FALSE(noteOnDisk(QStringLiteral("job1")));
    EXPECT_EQ(store.readNote(QStringLiteral("job1")), std::nullopt);
}

// A weak or absent tag cannot prove that the server's file is unchanged, and a start of 0 leaves
// nothing to continue from.
INSTANTIATE_TEST_SUITE_P(Table, CaptureRejects,
                         ::testing::Values(UnusableCapture{"weak", QStringLiteral("W/\"v1\""), 60},
                                           UnusableCapture{"absent", std::nullopt, 60},
                                           UnusableCapture{"fromZero", strongTag, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PartialStoreTest, closedJobKeepsNothingUntilOpenedAgain) {
    // Closing works even though the job has no note yet. From here on, a capture for this id
    // deletes the file it is given, even when the note itself is good.
    store.discard(QStringLiteral("job1"), /*close=*/true);
    const QString first = tempFile(QStringLiteral("a"));
    store.capture(QStringLiteral("job1"), PartialFile{url, first, 60, strongTag});
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_FALSE(noteOnDisk(QStringLiteral("job1")));

    // Only open lifts the mark. A fresh temp file is needed afterwards because the refused capture
    // has deleted the first one.
    store.open(QStringLiteral("job1"));
    const QString second = tempFile(QStringLiteral("b"));
    store.capture(QStringLiteral("job1"), PartialFile{url, second, 60, strongTag});
    EXPECT_TRUE(QFileInfo::exists(second));
    EXPECT_TRUE(store.usable(QStringLiteral("job1"), url));
}

// A job has one note and thus one partial file. When the note moves to another file, the old one
// is deleted, because nothing would name it any more.
TEST_F(PartialStoreTest, secondCaptureWithAnotherFileDeletesTheFirst) {
    const QString first = tempFile(QStringLiteral("a"));
    const QString second = tempFile(QStringLiteral("b"));
    store.capture(QStringLiteral("job1"), PartialFile{url, first, 30, strongTag});
    store.capture(QStringLiteral("job1"), PartialFile{url, second, 70, strongTag});

    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo::exists(second));
    const PartialFile expected{url, second, 70, strongTag};
    EXPECT_EQ(noteBytes(QStringLiteral("job1")), QByteArray::fromStdString(expected.toJson().dump()));
}

// Counterpart to the test above: the store must compare the two paths before it deletes the
// earlier file, or the second capture would remove the very file its note names.
TEST_F(PartialStoreTest, sameFileCapturedAgainStays) {
    const QString temp = tempFile(QStringLiteral("a"));
    store.capture(QStringLiteral("job1"), PartialFile{url, temp, 30, strongTag});
    store.capture(QStringLiteral("job1"), PartialFile{url, temp, 70, strongTag});
    EXPECT_TRUE(QFileInfo::exists(temp));
    EXPECT_EQ(store.usable(QStringLiteral("job1"), url)->start, 70);
}

// Whether a note can continue a transfer.

struct UsableCase {
    const char *name;
    QString askedUrl;
    qint64 fileSize; // -1: no file
    qint64 start;
    bool usable;
};

class Usable : public PartialStoreTest, public ::testing::WithParamInterface<UsableCase> {};

TEST_P(Usable, needsTheSameUrlAndEnoughBytes) {
    const UsableCase &c = GetParam();
    // Built by hand instead of with tempFile, which would create the file and so spoil the case
    // where it has to be missing.
    const QString temp = tmp + QLatin1Char('/') + prefix + QStringLiteral("a");
    if (c.fileSize >= 0)
        writeFile(temp, QByteArray(c.fileSize, 'x'));
    // Written as an earlier run left it, so that no capture rule gets in the way.
    writeFile(notePath(QStringLiteral("job1")),
              QByteArray::fromStdString(PartialFile{url, temp, c.start, strongTag}.toJson().dump()));

    EXPECT_EQ(store.usable(QStringLiteral("job1"), c.askedUrl).has_value(), c.usable);
}

// The url must match exactly and start must lie above 0 and at most at the file size: 60 of 60
// bytes will do, 59 of 60 will not. The address ending in abd has the same length as the noted one
// and differs in its last character, so neither a length nor a prefix comparison would be enough.
INSTANTIATE_TEST_SUITE_P(Table, Usable,
                         ::testing::Values(UsableCase{"exactlyEnough", url, 60, 60, true},
                                           UsableCase{"urlOneCharOff", url + QLatin1Char('x'), 100, 60, false},
                                           UsableCase{"urlOtherChar", QStringLiteral("https://files.tarvik.example/d/abd"), 100, 60, false},
                                           UsableCase{"fileLongerThanStart", url, 100, 60, true},
                                           UsableCase{"fileShorterThanStart", url, 59, 60, false},
                                           UsableCase{"noFile", url, -1, 60, false},
                                           UsableCase{"startZero", url, 100, 0, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// capture would refuse this tag, so the note is put on disk directly. This shows that usable
// applies the tag rule itself and does not rely on what capture let through.
TEST_F(PartialStoreTest, weakTagOnDiskIsNotUsable) {
    const QString temp = tempFile(QStringLiteral("a"));
    writeFile(notePath(QStringLiteral("job1")),
              QByteArray::fromStdString(PartialFile{url, temp, 10, QStringLiteral("W/\"v1\"")}.toJson().dump()));
    EXPECT_EQ(store.usable(QStringLiteral("job1"), url), std::nullopt);
}

// Reading and dropping notes.

class DamagedNote : public PartialStoreTest, public ::testing::WithParamInterface<const char *> {};

// The log capture has to exist before readNote runs, as the message is issued during the read.
TEST_P(DamagedNote, countsAsNoNoteAndIsLogged) {
    writeFile(notePath(QStringLiteral("job1")), GetParam());
    LogCapture log;
    EXPECT_EQ(store.readNote(QStringLiteral("job1")), std::nullopt);
    EXPECT_TRUE(log.has(QStringLiteral("reading the partial note failed: "))) << log.lines().join('\n').toStdString();
}

// An empty file, JSON that is cut off, a value that is no object and a field of the wrong type all
// end the same way: no note and one kind of message.
INSTANTIATE_TEST_SUITE_P(Table, DamagedNote,
                         ::testing::Values("", "{\"url\":", "[]", R"({"url":"u","path":"p","start":"1","etag":null})"));

TEST_F(PartialStoreTest, damagedNoteNeverDeletesAFileWithoutThePrefix) {
    const QString victim = root.filePath(QStringLiteral("holiday.mp4"));
    writeFile(victim, "precious");
    writeFile(notePath(QStringLiteral("job1")),
              QByteArray::fromStdString(PartialFile{url, victim, 5, strongTag}.toJson().dump()));
    writeFile(notePath(QStringLiteral("job2")),
              QByteArray::fromStdString(PartialFile{url, victim, 5, strongTag}.toJson().dump()));

    // Replacing a note normally deletes the file of the note before it, which here is `victim`.
    // The missing prefix is what stops that.
    store.capture(QStringLiteral("job1"), PartialFile{url, tempFile(QStringLiteral("a")), 5, strongTag});
    store.discard(QStringLiteral("job1"));
    // With no live jobs, job2's note is dropped, but the file it names stays.
    store.prune({});
    // This note is refused for both its start and its tag, and a refusal would delete the named
    // file if it carried the prefix.
    store.capture(QStringLiteral("job3"), PartialFile{url, victim, 0, std::nullopt});

    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_FALSE(noteOnDisk(QStringLiteral("job2")));
}

TEST_F(PartialStoreTest, discardDeletesTheTempFileAndTheNote) {
    const QString temp = tempFile(QStringLiteral("a"));
    store.capture(QStringLiteral("job1"), PartialFile{url, temp, 60, strongTag});
    // Without the close argument the job stays open, so a later capture for it would be kept;
    // isClosed below confirms this.
    store.discard(QStringLiteral("job1"));
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_FALSE(noteOnDisk(QStringLiteral("job1")));
    EXPECT_EQ(store.readNote(QStringLiteral("job1")), std::nullopt);
    EXPECT_FALSE(store.isClosed(QStringLiteral("job1")));
}

TEST_F(PartialStoreTest, noteThatCannotBeWrittenStaysForTheRun) {
    // A plain file now sits where the job's folder would be created, so writing the note has to
    // fail.
    writeFile(dl + QStringLiteral("/job1"), "a file where the job's folder belongs");
    const QString temp = tempFile(QStringLiteral("a"));
    LogCapture log;
    store.capture(QStringLiteral("job1"), PartialFile{url, temp, 60, strongTag});
    // The write fails on the worker thread, so the message is certain to be in the log only after
    // the flush. The note stays in memory, and the job can still resume during this run.
    store.flush();
    EXPECT_TRUE(log.has(QStringLiteral("saving the partial note failed: "))) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(store.usable(QStringLiteral("job1"), url));
}

TEST_F(PartialStoreTest, tempFileThatCannotBeDeletedIsLogged) {
    // A folder with the service's prefix cannot be removed as a file.
    const QString stubborn = tmp + QLatin1Char('/') + prefix + QStringLiteral("dir");
    writeFile(stubborn + QStringLiteral("/inside"), "x");
    LogCapture log;
    // A start of 0 makes capture refuse the note and try to delete its path, which is the quickest
    // way to a failing delete.
    store.capture(QStringLiteral("job1"), PartialFile{url, stubborn, 0, strongTag});
    EXPECT_TRUE(log.has(QStringLiteral("deleting a partial file failed: "))) << log.lines().join('\n').toStdString();
}

TEST_F(PartialStoreTest, idsThatLeaveTheFolderAreRefused) {
    // These ids are empty, name a folder relative to `dl`, or contain a separator. The backslash
    // is refused as well because it separates folders on Windows.
    const QStringList climbing{QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"),
                               QStringLiteral("a\\b")};
    const QString temp = tempFile(QStringLiteral("a"));
    // Gives the id a/b a real folder, so that a discard which simply joined the id to `dl` would
    // have something to hit.
    writeFile(dl + QStringLiteral("/a/b/keep.mp4"), "another job's file");
    LogCapture log;
    for (const QString &id : climbing) {
        EXPECT_EQ(store.notePath(id), std::nullopt) << id.toStdString();
        // Unlike a refused note, a refused id leaves the temp file in place and logs a message;
        // the same file is therefore still there for every round of the loop.
        store.capture(id, PartialFile{url, temp, 60, strongTag});
        EXPECT_EQ(store.readNote(id), std::nullopt) << id.toStdString();
        EXPECT_EQ(store.usable(id, url), std::nullopt) << id.toStdString();
        store.discard(id, true);
    }
    store.flush();
    EXPECT_TRUE(log.has(QStringLiteral("keeping the partial file failed: "))) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(temp));
    EXPECT_TRUE(QFileInfo::exists(dl + QStringLiteral("/a/b/keep.mp4")));
    // The id .. would put its note directly in `root`. The note's name starts with a dot, so the
    // listing needs the Hidden flag to reveal it.
    EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("dl"), QStringLiteral("tmp")}));
    EXPECT_EQ(store.notePath(QStringLiteral("job1")), notePath(QStringLiteral("job1")));
    // A store that was given no folder has no path for any note, not even for a good id.
    EXPECT_EQ(PartialStore(prefix).notePath(QStringLiteral("job1")), std::nullopt);
}

// Notes that name something other than one of the service's temporary files: never used, and
// discarding them touches nothing.
struct ForeignFileCase {
    const char *name;
    // GoogleTest finds this by argument lookup when it prints a parameter. Without it, the struct
    // would be shown as raw bytes.
    friend void PrintTo(const ForeignFileCase &c, std::ostream *os) { *os << c.name; }
    // %1 stands for the temp file prefix and is replaced in the test.
    const char *path; // below the test's root folder
};

class ForeignFile : public PartialStoreTest, public ::testing::WithParamInterface<ForeignFileCase> {};

// Url, tag and size (60 of 100 bytes) are all good, so only the file's name or place can be the
// reason for refusing it.
TEST_P(ForeignFile, isNeitherUsedNorDeleted) {
    const QString path = root.filePath(QString::fromLatin1(GetParam().path).replace(QStringLiteral("%1"), prefix));
    writeFile(path, QByteArray(100, 'x'));
    writeFile(notePath(QStringLiteral("job1")),
              QByteArray::fromStdString(PartialFile{url, path, 60, strongTag}.toJson().dump()));

    EXPECT_EQ(store.usable(QStringLiteral("job1"), url), std::nullopt);
    store.discard(QStringLiteral("job1"));
    store.prune({});
    EXPECT_EQ(readFile(path), QByteArray(100, 'x'));
}

// The prefix alone is not enough, nor is the right folder: the file must lie directly in the temp
// folder. A subfolder does not count, and neither does another folder that merely shares the name
// tmp.
INSTANTIATE_TEST_SUITE_P(Table, ForeignFile,
                         ::testing::Values(ForeignFileCase{"withoutThePrefix", "tmp/holiday.mp4"},
                                           ForeignFileCase{"besideTheTempFolder", "%1a"},
                                           ForeignFileCase{"inAFolderBelowIt", "tmp/sub/%1a"},
                                           ForeignFileCase{"inAnotherFolderCalledTmp", "dl/tmp/%1a"}),
                         [](const auto &info) { return std::string(info.param.name); });

// The link has the right name and place, and its target holds the 100 bytes that would satisfy the
// size check, so the store has to look at the link itself.
TEST_F(PartialStoreTest, aLinkInPlaceOfThePartialFileIsNotFollowed) {
    const QString target = root.filePath(QStringLiteral("holiday.mp4"));
    writeFile(target, QByteArray(100, 'x'));
    const QString link = tmp + QLatin1Char('/') + prefix + QStringLiteral("a");
    QDir().mkpath(tmp);
    ASSERT_TRUE(QFile::link(target, link));
    writeFile(notePath(QStringLiteral("job1")),
              QByteArray::fromStdString(PartialFile{url, link, 60, strongTag}.toJson().dump()));

    EXPECT_EQ(store.usable(QStringLiteral("job1"), url), std::nullopt);
    store.discard(QStringLiteral("job1"));
    // isSymLink looks at the link itself, whereas exists would follow it and answer for the
    // target.
    EXPECT_FALSE(QFileInfo(link).isSymLink()) << "the link itself goes";
    EXPECT_EQ(readFile(target), QByteArray(100, 'x'));
}

// Notes reach the disk on a worker: a capture never waits for a disk sync.
class HeldNoteWrites : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        store.setFolder(dl);
        store.setTempFolder(tmp);
    }
    // A destructor's body runs before the members are destroyed, so a writer blocked on `disk` is
    // let go while the store and both semaphores still exist. Each write takes one permit, and 100
    // is far more than a test here uses.
    ~HeldNoteWrites() override { disk.release(100); } // nothing stays held if a test fails early

    QString tempFile(const QString &name) {
        const QString path = tmp + QLatin1Char('/') + prefix + name;
        writeFile(path, QByteArray(100, 'x'));
        return path;
    }
    QString notePath() const { return dl + QStringLiteral("/job1/.partial.json"); }

    QTemporaryDir root;
    QString dl = root.filePath(QStringLiteral("dl"));
    QString tmp = root.filePath(QStringLiteral("tmp"));
    QSemaphore disk;    // each release lets one write through
    QSemaphore started; // released as each write begins
    // Both atomics are set on the worker and read by the test thread.
    std::atomic<int> writes{0};
    std::atomic<QThread *> writtenOn{nullptr};
    // Replaces the function that writes a note; it returns an empty string on success and the
    // error text otherwise. The store is declared last because this lambda uses the members above
    // it, which must outlive any write still running.
    PartialStore store{prefix, [this](const QString &path, const QByteArray &content) {
                           writtenOn = QThread::currentThread();
                           started.release();
                           // The result is ignored on purpose: after 20 seconds the write goes
                           // ahead, so a broken test fails on its checks instead of hanging.
                           disk.tryAcquire(1, 20'000); // a watchdog, not a wait the test relies on
                           // Counted only once the write is let through, so the count stays at 0
                           // while the disk is held.
                           ++writes;
                           QFile file(path);
                           if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                               return file.errorString();
                           file.write(content);
                           return QString();
                       }};
};

TEST_F(HeldNoteWrites, captureAnswersBeforeTheDiskAndOnlyTheLatestNoteIsWritten) {
    const QString temp = tempFile(QStringLiteral("a"));
    store.capture(QStringLiteral("job1"), PartialFile{url, temp, 10, strongTag});
    // Makes sure the worker has begun with the note for 10. Otherwise the captures of 20 and 30
    // could replace it while it was still waiting, and the count at the end would be 1 instead of
    // 2.
    ASSERT_TRUE(started.tryAcquire(1, 20'000));
    for (const qint64 start : {20, 30})
        store.capture(QStringLiteral("job1"), PartialFile{url, temp, start, strongTag});
    EXPECT_EQ(writes, 0) << "the disk holds every write";
    EXPECT_EQ(store.usable(QStringLiteral("job1"), url)->start, 30) << "the store answers the latest note at once";

    // One permit more than the two writes expected. If the note for 20 were written as well, it
    // would show as a count of 3 rather than as a long wait for the watchdog.
    disk.release(3);
    store.flush();
    EXPECT_EQ(writes, 2) << "the first write was under way; the third replaced the second before it ran";
    EXPECT_NE(writtenOn.load(), QThread::currentThread());
    EXPECT_EQ(readFile(notePath()), QByteArray::fromStdString(PartialFile{url, temp, 30, strongTag}.toJson().dump()));
}

TEST_F(HeldNoteWrites, aNoteDiscardedWhileItIsWrittenDoesNotComeBack) {
    const QString temp = tempFile(QStringLiteral("a"));
    store.capture(QStringLiteral("job1"), PartialFile{url, temp, 10, strongTag});
    // The write must be under way before the discard, or the note could be dropped while still
    // waiting and the race would not be tested.
    ASSERT_TRUE(started.tryAcquire(1, 20'000));
    store.discard(QStringLiteral("job1"));
    EXPECT_EQ(store.readNote(QStringLiteral("job1")), std::nullopt);

    // Only now does the held write create its file, after the discard has returned. By the end of
    // the flush the store must have removed it again.
    disk.release(1);
    store.flush();
    EXPECT_FALSE(QFileInfo::exists(notePath()));
    EXPECT_EQ(store.readNote(QStringLiteral("job1")), std::nullopt);
}

// Start-up clean-up.

TEST_F(PartialStoreTest, pruneDropsTheNotesOfJobsThatAreNotLive) {
    const QString liveTemp = tempFile(QStringLiteral("live"));
    const QString cachedTemp = tempFile(QStringLiteral("cached"));
    const QString oldTemp = tempFile(QStringLiteral("old"));
    store.capture(QStringLiteral("live"), PartialFile{url, liveTemp, 10, strongTag});
    store.capture(QStringLiteral("cached"), PartialFile{url, cachedTemp, 10, strongTag});
    // This job is known only from disk, while the cached one was captured in this run, so prune
    // has to cover both the notes in memory and those in the folder.
    writeFile(notePath(QStringLiteral("old")),
              QByteArray::fromStdString(PartialFile{url, oldTemp, 10, strongTag}.toJson().dump()));
    // A job folder without a note must be left as it is.
    writeFile(dl + QStringLiteral("/other/file.mp4"), "no note here");

    store.prune({QStringLiteral("live")});

    EXPECT_TRUE(QFileInfo::exists(liveTemp));
    EXPECT_TRUE(store.usable(QStringLiteral("live"), url));
    for (const QString &id : {QStringLiteral("cached"), QStringLiteral("old")}) {
        // The flush inside noteOnDisk matters here: the cached job's note may still be on its way
        // to the worker when prune runs, and a late write must not bring it back.
        EXPECT_FALSE(noteOnDisk(id)) << id.toStdString();
        EXPECT_EQ(store.readNote(id), std::nullopt) << id.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(cachedTemp));
    EXPECT_FALSE(QFileInfo::exists(oldTemp));
    EXPECT_TRUE(QFileInfo::exists(dl + QStringLiteral("/other/file.mp4")));
}

TEST_F(PartialStoreTest, pruneTempOrphansDeletesOnlyOldUnclaimedTempFiles) {
    // The moment that separates old files from new ones. Files dated an hour earlier may be
    // deleted, and one dated an hour later is kept even though nothing claims it.
    const QDateTime startedAt = QDateTime::currentDateTimeUtc();
    const QDateTime before = startedAt.addSecs(-3600);
    struct Entry {
        QString path;
        bool kept;
    };
    QList<Entry> entries;
    // The time is set after the content is written, since writing would update it. The path is
    // handed back so that a note or the list of kept paths can use it.
    const auto add = [&](const QString &path, bool kept, const QDateTime &modified) {
        if (!QFileInfo::exists(path))
            writeFile(path, QByteArray(100, 'x'));
        setModified(path, modified);
        entries.append({path, kept});
        return path;
    };

    add(tempFile(QStringLiteral("orphan")), false, before);
    add(tempFile(QStringLiteral("fresh")), true, startedAt.addSecs(3600));
    // As old as the orphan and claimed by nobody, but without the prefix it is not the store's to
    // delete.
    add(tmp + QStringLiteral("/notours.bin"), true, before);
    const QString kept = add(tempFile(QStringLiteral("kept-path")), true, before);
    const QString noted = add(tempFile(QStringLiteral("noted")), true, before);
    // Kept because the job is live and its note is usable, with 60 of 100 bytes. The capture does
    // not touch the temp file, so its old date stands and only the note protects it.
    store.capture(QStringLiteral("live"), PartialFile{url, noted, 60, strongTag});
    // A live job whose note names more bytes than its file holds keeps nothing.
    const QString shortFile = add(tempFile(QStringLiteral("short"), 10), false, before);
    writeFile(notePath(QStringLiteral("short")),
              QByteArray::fromStdString(PartialFile{url, shortFile, 60, strongTag}.toJson().dump()));
    // A file of a job that is not kept goes, even with a good note.
    const QString gone = add(tempFile(QStringLiteral("gone")), false, before);
    store.capture(QStringLiteral("gone"), PartialFile{url, gone, 60, strongTag});
    // Neither links nor folders are the service's files.
    const QString target = add(root.filePath(QStringLiteral("target")), true, before);
    const QString link = tmp + QLatin1Char('/') + prefix + QStringLiteral("link");
    ASSERT_TRUE(QFile::link(target, link));
    writeFile(tmp + QLatin1Char('/') + prefix + QStringLiteral("folder/inside"), "x");

    // The ids say whose notes count, and the paths protect files directly, without a note. An
    // entry that is empty or points to nothing in the folder must do no harm. The last argument is
    // the dividing time in milliseconds since the epoch.
    store.pruneTempOrphans(tmp, {QStringLiteral("live"), QStringLiteral("short")},
                           {kept, QString(), root.filePath(QStringLiteral("elsewhere"))},
                           startedAt.toMSecsSinceEpoch());

    for (const Entry &entry : entries)
        EXPECT_EQ(QFileInfo::exists(entry.path), entry.kept) << entry.path.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(tmp + QLatin1Char('/') + prefix + QStringLiteral("folder/inside")));
}

TEST_F(PartialStoreTest, pruneTempOrphansKeepsPathsGivenThroughAnotherSpelling) {
    const QString temp = tempFile(QStringLiteral("a"));
    setModified(temp, QDateTime::currentDateTimeUtc().addSecs(-3600));
    // Resolves to the same file through tmp/../tmp/./, so the paths must be normalised before they
    // are compared. The file is an hour old and has no note, which leaves this entry as its only
    // protection.
    const QString roundabout = tmp + QStringLiteral("/../tmp/./") + prefix + QStringLiteral("a");

    store.pruneTempOrphans(tmp, {}, {roundabout}, QDateTime::currentMSecsSinceEpoch());

    EXPECT_TRUE(QFileInfo::exists(temp));
}

// A temp folder that does not exist is a normal state and not an error, so nothing may be logged.
TEST_F(PartialStoreTest, pruneTempOrphansWithoutTheFolderDoesNothing) {
    LogCapture log;
    store.pruneTempOrphans(root.filePath(QStringLiteral("missing")), {}, {}, QDateTime::currentMSecsSinceEpoch());
    EXPECT_TRUE(log.lines().isEmpty());
}

} // namespace
