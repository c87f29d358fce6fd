// What the file transport finds at a start and leaves behind: transfers cut by the end of the
// process, the service's temporary files, records of replaced attempts, and ids that could name
// a place outside the job's folder.
#include "transport_fixture.h"

#include "downloads/transport/capturing_storage.h"
#include "downloads/transport/partial_store.h"
#include "downloads/support/file_test_helpers.h"
#include "transfer/transfer_run.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

using namespace transport_testing;
using file_testing::readBytes;
using file_testing::writeBytes;

const QString prefix = QString::fromLatin1(transfer::tempFilePrefix);

// Last written an hour ago: long before any clean-up of the test began.
void makeOld(const QString &path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
}

std::string header(const testing_support::HttpsTestServer::LoggedRequest &request, const char *name) {
    const auto it = request.headers.find(name);
    return it == request.headers.end() ? std::string("<none>") : it->second;
}

TEST_F(BackgroundTransportTest, ATransferCutByTheEndOfTheProcessContinuesAtTheNextStart) {
    const qint64 kept = 100'000;
    const QString temp = dir.filePath("app/tmp/") + prefix + QStringLiteral("cut");
    {
        auto transport = makeTransport();
        runTask(transport->init());
        ASSERT_TRUE(runTask(transport->enqueue(request("job1", "held"))));
        ASSERT_TRUE(waitForStatus("job1", TransportStatus::running));
        // While it runs, the service keeps resume data of the bytes on disk so far.
        writeBytes(temp, body.left(kept));
        const std::optional<transfer::Task> task = transport->service()->taskForId(QStringLiteral("job1"));
        ASSERT_TRUE(task);
        transport->storage()->storeResumeData(transfer::ResumeData{*task, temp, kept, QStringLiteral("\"v1\"")});
    } // the process ends in the middle: the service's record of the task still says running
    makeOld(temp);
    events.clear();

    auto transport = makeTransport();
    runTask(transport->init());
    const TransportStatusEvent *failed = lastStatus("job1");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, TransportStatus::failed);
    EXPECT_TRUE(failed->interrupted);
    EXPECT_FALSE(failed->statusCode.has_value());

    // The start-up clean-up, whichever the engine runs, keeps the bytes.
    runTask(transport->prunePartials({QStringLiteral("job1")}, {QStringLiteral("job1")}));
    runTask(transport->pruneTemporaryFiles());
    ASSERT_EQ(readBytes(temp), body.left(kept));
    EXPECT_EQ(runTask(transport->partialBytes(request("job1", "held"))), kept);

    ASSERT_TRUE(runTask(transport->resumePartial(request("job1", "held"))));
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::complete));
    // The first run's endless answer is logged whenever its connection closes: look for the
    // continuation among all requests rather than trusting the order of the log.
    std::vector<testing_support::HttpsTestServer::LoggedRequest> ranged;
    for (const auto &logged : server.requests())
        if (logged.path == "/d/held" && header(logged, "Range") != "<none>")
            ranged.push_back(logged);
    ASSERT_EQ(ranged.size(), 1u);
    EXPECT_EQ(header(ranged[0], "Range"), "bytes=100000-");
    EXPECT_EQ(header(ranged[0], "If-Range"), "\"v1\"");
    const auto saved = runTask(transport->saveToDownloads(request("job1", "held"), false));
    ASSERT_TRUE(saved);
    EXPECT_EQ(readBytes(*saved), body);
}

TEST_F(BackgroundTransportTest, PruningTemporaryFilesAloneKeepsWhateverATaskOrANoteNames) {
    auto transport = makeTransport();
    runTask(transport->init());
    const QString tmp = dir.filePath("app/tmp/");
    const QString orphan = tmp + prefix + QStringLiteral("orphan");
    const QString resumable = tmp + prefix + QStringLiteral("resumable");
    const QString noted = tmp + prefix + QStringLiteral("noted");
    const QString foreign = tmp + QStringLiteral("notours.bin");
    const QString jobFile = dir.filePath("app/dl/job3/clip.mp4");
    const QString attemptNote = dir.filePath("app/attempts/job3");
    for (const QString &path : {orphan, resumable, noted, foreign, jobFile, attemptNote}) {
        writeBytes(path, "bytes");
        makeOld(path);
    }
    // A resume record of a job that no history row may name any more, and a note that could
    // never be continued (a weak tag): both still name their files.
    transfer::Task task;
    task.taskId = QStringLiteral("job2-r1");
    task.metaData = QStringLiteral("job2");
    transport->storage()->restoreResumeData(transfer::ResumeData{task, resumable, 5, QStringLiteral("\"v1\"")});
    writeBytes(dir.filePath("app/dl/job4/.partial.json"),
               QByteArray::fromStdString(
                   PartialFile{QStringLiteral("https://files.tarvik.example/d/good"), noted, 5, QStringLiteral("W/\"x\"")}
                       .toJson()
                       .dump()));

    // While a transfer runs, its file cannot be told from an orphan: nothing goes.
    ASSERT_TRUE(runTask(transport->enqueue(request("job9", "slow"))));
    ASSERT_TRUE(waitForStatus("job9", TransportStatus::running));
    runTask(transport->pruneTemporaryFiles());
    EXPECT_TRUE(QFileInfo::exists(orphan));
    runTask(transport->cancel(QStringLiteral("job9")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return transport->service()->allTasks(BackgroundFileTransport::group).empty(); }, 20'000));

    runTask(transport->pruneTemporaryFiles());
    EXPECT_FALSE(QFileInfo::exists(orphan));
    for (const QString &path : {resumable, noted, foreign, jobFile, attemptNote})
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
}

// A replaced attempt whose transfer was still running: its end comes after the call that
// replaced it, and must not leave a record of the service behind.
enum class Replacement { cancel, enqueueAgain };

void PrintTo(Replacement replacement, std::ostream *os) {
    *os << (replacement == Replacement::cancel ? "cancel" : "enqueueAgain");
}

class RetiredAttemptTest : public BackgroundTransportTest, public ::testing::WithParamInterface<Replacement> {};

TEST_P(RetiredAttemptTest, LeavesNoTaskRecordEvenWhenItsTransferEndsLater) {
    auto transport = makeTransport();
    runTask(transport->init());
    ASSERT_TRUE(runTask(transport->enqueue(request("job1", "slow"))));
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::running));
    ASSERT_TRUE(transport->service()->taskRecord(QStringLiteral("job1")));

    if (GetParam() == Replacement::cancel)
        runTask(transport->cancel(QStringLiteral("job1")));
    else
        ASSERT_TRUE(runTask(transport->enqueue(request("job1", "good"))));
    const auto oldTaskHeld = [&] {
        const auto tasks = transport->service()->allTasks(BackgroundFileTransport::group);
        return std::any_of(tasks.begin(), tasks.end(), [](const auto &task) { return task.taskId == QStringLiteral("job1"); });
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !oldTaskHeld(); }, 20'000));
    QStringList expected;
    if (GetParam() == Replacement::enqueueAgain) {
        ASSERT_TRUE(waitForStatus("job1", TransportStatus::complete));
        expected << transport->currentAttempt(QStringLiteral("job1"));
    }

    QStringList recorded;
    for (const transfer::TaskRecord &record : transport->service()->allTaskRecords(BackgroundFileTransport::group))
        recorded << record.task.taskId;
    EXPECT_EQ(recorded, expected);
}

INSTANTIATE_TEST_SUITE_P(Replacements, RetiredAttemptTest,
                         ::testing::Values(Replacement::cancel, Replacement::enqueueAgain),
                         [](const auto &info) { return ::testing::PrintToString(info.param); });

// Ids from the history that could name another place than one folder below dl/.
struct UnsafeIdCase {
    const char *name;
    friend void PrintTo(const UnsafeIdCase &c, std::ostream *os) { *os << c.name; }
    const char *id;
};

class UnsafeIdTest : public BackgroundTransportTest, public ::testing::WithParamInterface<UnsafeIdCase> {};

TEST_P(UnsafeIdTest, IsRefusedByEveryOperationAndNothingOutsideTheJobsFoldersIsTouched) {
    const QString id = QString::fromLatin1(GetParam().id);
    const QString app = dir.filePath("app");
    const QString history = app + QStringLiteral("/downloads.db");
    const QString sibling = dir.filePath("sibling.txt");
    const QString otherJob = app + QStringLiteral("/dl/a/b/clip.mp4"); // "a/b" would name it
    const QString liveJob = app + QStringLiteral("/dl/job1/clip.mp4");
    for (const QString &path : {history, sibling, otherJob, liveJob})
        writeBytes(path, "keep me");

    auto transport = makeTransport();
    runTask(transport->init());
    const TransportRequest r = request(id, "good");
    EXPECT_FALSE(runTask(transport->enqueue(r)));
    EXPECT_FALSE(runTask(transport->resumePartial(r)));
    EXPECT_EQ(runTask(transport->resume(id)), ResumeOutcome::restart);
    EXPECT_FALSE(runTask(transport->pause(id)));
    EXPECT_EQ(runTask(transport->presence(id)), TransferPresence::none);
    EXPECT_EQ(runTask(transport->partialBytes(r)), 0);
    EXPECT_FALSE(runTask(transport->hasPartial(r)));
    EXPECT_FALSE(runTask(transport->hasFinishedFile(r)));
    EXPECT_EQ(runTask(transport->saveToDownloads(r, false)), std::nullopt);
    runTask(transport->discardPartial(id));
    runTask(transport->cancel(id));
    runTask(transport->cleanUp(r));
    const QSet<QString> ids{id, QStringLiteral("a"), QStringLiteral("job1")};
    runTask(transport->prunePartials(ids, ids));
    transport->flushNotes();

    for (const QString &path : {history, sibling, otherJob, liveJob})
        EXPECT_EQ(readBytes(path), "keep me") << path.toStdString();
    EXPECT_TRUE(transport->service()->allTasks(BackgroundFileTransport::group).empty());
    const QStringList known{"attempts", "dl", "downloads.db", "tmp", "transfer"};
    for (const QString &entry : QDir(app).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        EXPECT_TRUE(known.contains(entry)) << entry.toStdString();
    EXPECT_TRUE(QDir(app + QStringLiteral("/attempts")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Ids, UnsafeIdTest,
                         ::testing::Values(UnsafeIdCase{"empty", ""}, UnsafeIdCase{"dot", "."},
                                           UnsafeIdCase{"dotDot", ".."}, UnsafeIdCase{"slash", "a/b"},
                                           UnsafeIdCase{"backslash", "a\\b"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
