// The file transport over a real transfer service against a loopback HTTPS file host: attempts,
// stale reports, the completion check and the start-up notes.
#include "transport_fixture.h"

#include "api/json.h"
#include "async/virtual_clock.h"
#include "core/windows_files.h"

#include <QCoroFuture>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace transport_testing;

// The normal path in call order: enqueue starts the transfer, the status event reports its end,
// hasFinishedFile confirms the checked file, and saveToDownloads answers the path under Downloads.
TEST_F(BackgroundTransportTest, AFinishedTransferIsVerifiedAndSavedIntoDownloads) {
    auto transport = makeTransport();
    runTask(transport->init());
    // A true answer means only that the transfer was started. Its end arrives later as a status
    // event, so the test waits for that event before it looks at the file.
    ASSERT_TRUE(runTask(transport->enqueue(request("job1", "good"))));
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::complete));
    EXPECT_TRUE(runTask(transport->hasFinishedFile(request("job1", "good"))));
    const auto saved = runTask(transport->saveToDownloads(request("job1", "good"), false));
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, dir.filePath("Downloads/Tarvik/clip.mp4"));
    QFile file(*saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body);
    // Saving again answers the same path and touches nothing.
    EXPECT_EQ(runTask(transport->saveToDownloads(request("job1", "good"), false)), saved);
    // Listing the whole folder shows that the second save left no further copy, such as a "clip
    // (2).mp4", beside the first.
    EXPECT_EQ(QDir(dir.filePath("Downloads/Tarvik")).entryList(QDir::Files), QStringList{"clip.mp4"});
}

// A body that arrives but fails the completion check ends as failed with `rejected` set, which
// tells it apart from a transfer that broke. The file is deleted, so a later save has nothing
// verified to move and throws.
TEST_F(BackgroundTransportTest, AnErrorPageIsRejectedAndDeleted) {
    auto transport = makeTransport();
    ASSERT_TRUE(runTask(transport->enqueue(request("job1", "page"))));
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::failed));
    EXPECT_TRUE(lastStatus("job1")->rejected);
    EXPECT_FALSE(QFile::exists(dir.filePath("app/dl/job1/clip.mp4")));
    EXPECT_FALSE(runTask(transport->hasFinishedFile(request("job1", "page"))));
    EXPECT_THROW(runTask(transport->saveToDownloads(request("job1", "page"), false)), UnverifiedFileException);
}

// statusCode is optional: it carries the host's answer, here 404, and stays empty when no answer
// came, so callers must test it before reading it.
TEST_F(BackgroundTransportTest, FailuresCarryTheirStatusCode) {
    auto transport = makeTransport();
    ASSERT_TRUE(runTask(transport->enqueue(request("gone", "missing"))));
    ASSERT_TRUE(waitForStatus("gone", TransportStatus::failed));
    EXPECT_EQ(lastStatus("gone")->statusCode, 404);

    // A job id of its own keeps lastStatus("refused") from finding the 404 event of the transfer
    // above.
    TransportRequest refused = request("refused", "good");
    refused.url = QStringLiteral("https://localhost:%1/d/good").arg(testing_support::refusedPort()); // no answer at all
    ASSERT_TRUE(runTask(transport->enqueue(refused)));
    ASSERT_TRUE(waitForStatus("refused", TransportStatus::failed));
    EXPECT_FALSE(lastStatus("refused")->statusCode.has_value());
}

// resumePartial adopts a running transfer only when the request asks for the same file. Adopting
// adds no second task to the group, which is why its size stays 1.
TEST_F(BackgroundTransportTest, ARunningTransferIsTakenOverOnlyForTheSameFile) {
    auto transport = makeTransport();
    ASSERT_TRUE(runTask(transport->enqueue(request("job1", "slow"))));
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::running));
    EXPECT_EQ(runTask(transport->presence("job1")), TransferPresence::active);
    // The refused request comes first on purpose: the call after it still finds the slow transfer
    // running, so a mismatch must not stop it.
    EXPECT_FALSE(runTask(transport->resumePartial(request("job1", "good"))));
    EXPECT_TRUE(runTask(transport->resumePartial(request("job1", "slow"))));
    EXPECT_EQ(transport->service()->allTasks(BackgroundFileTransport::group).size(), 1u);
    EXPECT_FALSE(runTask(transport->pause("job1"))) << "requests of the app never allow pausing";
    runTask(transport->cancel("job1"));
}

// An attempt id is used for one transfer only. The first equals the job id; once that attempt is
// canceled, the job moves to a new id starting with "job1-r", so whatever still arrives under the
// old id no longer counts for the job.
TEST_F(BackgroundTransportTest, ACanceledAttemptIsRetiredAndItsLateReportsAreIgnored) {
    auto transport = makeTransport();
    ASSERT_TRUE(runTask(transport->enqueue(request("job1", "slow"))));
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::running));
    const QString first = transport->currentAttempt("job1");
    EXPECT_EQ(first, QStringLiteral("job1"));
    // Asking the service directly bypasses the transport's own cancel(), so the transport learns
    // of the end only through the service's status report.
    transport->service()->cancelTasksWithIds({first}); // canceled behind the app's back
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::canceled));
    const QString second = transport->currentAttempt("job1");
    EXPECT_TRUE(second.startsWith(QStringLiteral("job1-r"))) << second.toStdString();

    // Drops the events of the first attempt, so that the checks below see only what the second one
    // reports.
    events.clear();
    ASSERT_TRUE(runTask(transport->enqueue(request("job1", "good"))));
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::complete));
    // Only the first attempt puts its file straight into the job's folder. A later one gets a
    // subfolder named after its id, app/dl/job1/job1-r.../clip.mp4, so that two attempts never
    // write to the same path.
    EXPECT_TRUE(QFile::exists(dir.filePath("app/dl/job1/" + second + "/clip.mp4")));
    EXPECT_EQ(statuses("job1").back(), TransportStatus::complete);
}

// A job's current attempt id is kept in the file app/attempts/<job id>. An empty note, or one
// whose id belongs to another job, is replaced by a fresh attempt and written back; "kept-rabc"
// begins with its own job's id and is used as it stands.
TEST_F(BackgroundTransportTest, AnAttemptNoteThatCannotBeTrustedGivesAFreshAttempt) {
    QDir().mkpath(dir.filePath("app/attempts"));
    for (const auto &[job, content] : {std::pair{"blank", ""}, std::pair{"other", "someone-r1"},
                                       std::pair{"kept", "kept-rabc"}}) {
        // The QFile is closed when it goes out of scope at the end of each round, so the notes are
        // on disk before the transport is created and reads them.
        QFile note(dir.filePath("app/attempts/") + job);
        ASSERT_TRUE(note.open(QIODevice::WriteOnly));
        note.write(content);
    }
    auto transport = makeTransport();
    runTask(transport->init());
    // The notes must have reached the disk before the loop below opens them.
    transport->flushNotes();
    for (const char *job : {"blank", "other"}) {
        const QString attempt = transport->currentAttempt(job);
        EXPECT_TRUE(attempt.startsWith(QString::fromLatin1(job) + "-r")) << attempt.toStdString();
        QFile note(dir.filePath("app/attempts/") + job);
        ASSERT_TRUE(note.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(note.readAll()), attempt) << "the fresh attempt is noted";
    }
    EXPECT_EQ(transport->currentAttempt("kept"), QStringLiteral("kept-rabc"));
}

// Folders are found by job id, so an empty id would name app/dl itself, the parent of every job's
// folder. Cleaning up for such a request must therefore leave the disk alone.
TEST_F(BackgroundTransportTest, CleanUpRemovesTheJobsFolderButNeverWithoutAnId) {
    auto transport = makeTransport();
    runTask(transport->init());
    QDir().mkpath(dir.filePath("app/dl/job1"));
    // The temporary QFile creates an empty file and closes it at the end of the statement, so no
    // open handle gets in the way of the removal on Windows.
    QFile(dir.filePath("app/dl/job1/clip.mp4")).open(QIODevice::WriteOnly);
    runTask(transport->cleanUp(request("", "good")));
    EXPECT_TRUE(QFile::exists(dir.filePath("app/dl/job1/clip.mp4")));
    runTask(transport->cleanUp(request("job1", "good")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("app/dl/job1")));
}

// enqueue does not run beside an earlier transfer of the same job. It waits for a while, then
// cancels the old one and retires its id before starting, so when it answers the current attempt
// is already the new one.
TEST_F(BackgroundTransportTest, AnEnqueueOverARunningTransferStopsItAndStartsAFreshAttempt) {
    auto transport = makeTransport();
    ASSERT_TRUE(runTask(transport->enqueue(request("job1", "slow"))));
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::running));
    // Pins the starting point: the id seen after the second enqueue can differ only because that
    // call replaced the attempt.
    ASSERT_EQ(transport->currentAttempt("job1"), QStringLiteral("job1"));

    // The running transfer does not end by itself within the idle wait: it is canceled and retired.
    ASSERT_TRUE(runTask(transport->enqueue(request("job1", "good"))));
    const QString attempt = transport->currentAttempt("job1");
    EXPECT_TRUE(attempt.startsWith(QStringLiteral("job1-r"))) << attempt.toStdString();
    // The old task is gone; the new one may already have finished.
    for (const auto &task : transport->service()->allTasks(BackgroundFileTransport::group))
        EXPECT_EQ(task.taskId, attempt);
    // Comparing the whole content, not just the status, shows that nothing of the slow transfer
    // got into the new attempt's file.
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::complete));
    QFile file(dir.filePath("app/dl/job1/" + attempt + "/clip.mp4"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body);
}

// While an enqueue waits, a newer one for the same job makes it obsolete. The older call then
// answers false instead of starting its transfer, so the last request wins whatever the timing.
TEST_F(BackgroundTransportTest, OfTwoQuickEnqueuesOnlyTheSecondTransfers) {
    auto transport = makeTransport();
    ASSERT_TRUE(runTask(transport->enqueue(request("job1", "slow"))));
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::running));
    // Both wait for the running transfer to end; the newer call takes over.
    auto first = transport->enqueue(request("job1", "missing"));
    // QCoro tasks start when they are called, not when awaited, so both calls are already waiting
    // before the first runTask turns the event loop. Awaiting the first before making the second
    // would test something else.
    auto second = transport->enqueue(request("job1", "good"));
    EXPECT_FALSE(runTask(std::move(first))) << "a newer action for the job began";
    EXPECT_TRUE(runTask(std::move(second)));
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::complete));
    EXPECT_TRUE(runTask(transport->hasFinishedFile(request("job1", "good"))));
    // The host's own log is the proof: a first call that started and was then canceled could also
    // answer false, but it would have left "/d/missing" here.
    const auto requests = server.requests();
    EXPECT_TRUE(std::none_of(requests.begin(), requests.end(),
                             [](const auto &logged) { return logged.path == "/d/missing"; }))
        << "the first call never reached the file host";
    EXPECT_TRUE(transport->service()->allTasks(BackgroundFileTransport::group).empty());
}

// Emits the service's signal by hand, so no transfer runs. Both ends of the range count as valid:
// of the six values, -1.0, 1.5 and NaN are dropped and 0.0, 0.25 and 1.0 pass. NaN compares false
// with everything, so a check written as "below 0 or above 1" would let it through.
TEST_F(BackgroundTransportTest, OnlyProgressBetweenZeroAndOneIsForwarded) {
    auto transport = makeTransport();
    runTask(transport->init());
    transfer::TaskProgressUpdate update;
    update.task.taskId = transport->currentAttempt("job1");
    update.task.group = BackgroundFileTransport::group;
    for (const double progress : {-1.0, 1.5, std::nan(""), 0.0, 0.25, 1.0}) {
        update.progress = progress;
        Q_EMIT transport->service()->progressChanged(update);
    }
    update.task.taskId = QStringLiteral("job1-rold"); // a retired attempt of the same job
    // The metaData names the right job and 0.5 is within the range, so only the outdated task id
    // can be the reason for dropping this report.
    update.task.metaData = QStringLiteral("job1");
    update.progress = 0.5;
    Q_EMIT transport->service()->progressChanged(update);

    // The list mixes event types behind one base pointer; the cast answers null for those that are
    // not progress events, and they are skipped.
    std::vector<double> forwarded;
    for (const auto &event : events)
        if (const auto *progress = dynamic_cast<const TransportProgressEvent *>(event.get()))
            forwarded.push_back(progress->progress);
    EXPECT_EQ(forwarded, (std::vector<double>{0.0, 0.25, 1.0}));
}

// A save interrupted by the end of the process, as the next run finds it: the note says the move
// began, and the job's file and the note's target are wherever the interruption left them.
enum class TargetHolds { wholeFile, halfFile, nothing, emptyFile };

// One row describes the disk at the moment of the interruption (jobFileStays, target, holds, part)
// and what the next save must make of it (answer, left).
struct InterruptedSaveCase {
    const char *name;
    // GoogleTest finds this through the argument type and prints the row's name in its messages
    // instead of the raw bytes of the struct.
    friend void PrintTo(const InterruptedSaveCase &c, std::ostream *os) { *os << c.name; }
    // False when the job's own file had already left the app folder, so that only the files in
    // Downloads can still hold the content.
    bool jobFileStays;
    const char *target; // in Downloads/Tarvik
    TargetHolds holds;
    const char *answer; // in Downloads/Tarvik; empty: UnverifiedFileException
    QStringList left;   // the files in Downloads/Tarvik afterwards
    const char *part = ""; // in Downloads/Tarvik: the ".part" file the note names, holding the whole file
};

class InterruptedSaveTest : public BackgroundTransportTest,
                            public ::testing::WithParamInterface<InterruptedSaveCase> {};

// Downloads the file with one transport, rewrites its note and arranges the files as an
// interrupted move would leave them, then lets a second transport save. Where a whole file can be
// accounted for, the save must end with exactly one copy under the expected name; otherwise it
// throws and leaves the folder as it is.
TEST_P(InterruptedSaveTest, IsFinishedOnceWithoutTouchingAnythingElse) {
    const InterruptedSaveCase &c = GetParam();
    {
        // The scope ends the first transport before its note is edited, as the end of the process
        // would, so it cannot write the note again behind the test's back.
        auto transport = makeTransport();
        ASSERT_TRUE(runTask(transport->enqueue(request("job1", "good"))));
        ASSERT_TRUE(waitForStatus("job1", TransportStatus::complete));
    }
    const QString notePath = dir.filePath("app/dl/job1/.verified.json");
    QFile noteFile(notePath);
    ASSERT_TRUE(noteFile.open(QIODevice::ReadOnly));
    Json note = Json::parse(noteFile.readAll().toStdString());
    noteFile.close();
    // The path is taken from the note instead of being built here, so the test follows the file
    // the transport has really verified.
    const QString jobFile = QString::fromStdString(note["path"].get<std::string>());
    const QString saved = dir.filePath("Downloads/Tarvik");
    const QString target = QDir(saved).filePath(QString::fromLatin1(c.target));
    // These two entries turn a plain "verified" note into one that says a move was under way: when
    // it began, in milliseconds since the epoch, and where it was going.
    note["moving"] = QDateTime::currentMSecsSinceEpoch();
    note["target"] = target.toStdString();
    if (*c.part) {
        note["part"] = QDir(saved).filePath(QString::fromLatin1(c.part)).toStdString();
        // QFile::copy does not create missing folders, so the folder has to exist before the part
        // file is copied into it.
        QDir().mkpath(saved);
        ASSERT_TRUE(QFile::copy(jobFile, QDir(saved).filePath(QString::fromLatin1(c.part))));
    }
    ASSERT_TRUE(noteFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    noteFile.write(QByteArray::fromStdString(note.dump()));
    noteFile.close();
    // Needed again for the rows without a part file; mkpath succeeds when the folder is already
    // there.
    QDir().mkpath(saved);
    QFile out(target);
    // The whole-file case copies from the job's file, so that file may be removed only after this
    // switch.
    switch (c.holds) {
    case TargetHolds::wholeFile:
        ASSERT_TRUE(QFile::copy(jobFile, target));
        break;
    case TargetHolds::halfFile:
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // Half the body gives a file under the right name but of the wrong size, which is what a
        // copy cut off midway looks like.
        out.write(body.left(body.size() / 2));
        out.close();
        break;
    case TargetHolds::emptyFile:
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.close();
        break;
    case TargetHolds::nothing:
        break;
    }
    if (!c.jobFileStays) {
        ASSERT_TRUE(QFile::remove(jobFile));
    }

    // This transport stands for the next run of the app: it knows about the earlier one only what
    // the note and the files tell.
    auto transport = makeTransport();
    runTask(transport->init());
    if (*c.answer) {
        const auto answer = runTask(transport->saveToDownloads(request("job1", "good"), false));
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, QDir(saved).filePath(QString::fromLatin1(c.answer)));
        QFile file(*answer);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), body);
        // The note now says where the file is.
        EXPECT_EQ(runTask(transport->saveToDownloads(request("job1", "good"), false)), answer);
    } else {
        // Without the job's file, neither a half-size target nor a mere ".part" file counts as the
        // saved file, so the caller gets an exception instead of a path to something doubtful.
        EXPECT_THROW(runTask(transport->saveToDownloads(request("job1", "good"), false)), UnverifiedFileException);
    }
    // An exact list catches both a leftover ".part" file and a needless second copy. Sorting by
    // name keeps the comparison independent of the order in which the file system lists the files.
    EXPECT_EQ(QDir(saved).entryList(QDir::Files, QDir::Name), c.left);
}

// In the first three rows the job's file is gone, so the target must prove itself: whole as "clip
// (2).mp4" it is the answer, half-size or still named ".part" it is not. In the other five the
// job's file remains, and each ends with a single clip.mp4: a half part file disappears, a whole
// copy is reused without numbering, and an empty placeholder is filled.
INSTANTIATE_TEST_SUITE_P(Interruptions, InterruptedSaveTest, ::testing::Values(
    InterruptedSaveCase{"movedToItsTarget", false, "clip (2).mp4", TargetHolds::wholeFile, "clip (2).mp4",
                        {"clip (2).mp4"}},
    InterruptedSaveCase{"targetOfTheWrongSize", false, "clip.mp4", TargetHolds::halfFile, "", {"clip.mp4"}},
    InterruptedSaveCase{"onlyAPartFileLeft", false, "clip.mp4.part", TargetHolds::wholeFile, "",
                        {"clip.mp4.part"}},
    InterruptedSaveCase{"halfCopiedPartFile", true, "clip.mp4.part", TargetHolds::halfFile, "clip.mp4",
                        {"clip.mp4"}},
    InterruptedSaveCase{"wholeCopyBesideTheJobsFile", true, "clip.mp4", TargetHolds::wholeFile, "clip.mp4",
                        {"clip.mp4"}},
    InterruptedSaveCase{"emptyReservedName", true, "clip.mp4", TargetHolds::emptyFile, "clip.mp4", {"clip.mp4"}},
    InterruptedSaveCase{"copyBeforeItsRename", true, "clip.mp4", TargetHolds::emptyFile, "clip.mp4", {"clip.mp4"},
                        "clip.mp4.part"},
    InterruptedSaveCase{"nothingAtTheTarget", true, "clip.mp4", TargetHolds::nothing, "clip.mp4",
                        {"clip.mp4"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The size that the service announced is the only check on a body sent without its length.
struct AnnouncedSizeCase {
    const char *name;
    friend void PrintTo(const AnnouncedSizeCase &c, std::ostream *os) { *os << c.name; }
    // The path at the file host: "chunked" and "cut" come without a length, the first whole and
    // the second shortened, while "good" states its length.
    const char *path;
    qint64 announced; // -1: none
    // False means that the file must end as failed and rejected and be deleted, not merely be
    // reported as incomplete.
    bool accepted;
};

class AnnouncedSizeTest : public BackgroundTransportTest, public ::testing::WithParamInterface<AnnouncedSizeCase> {};

// Runs one transfer with the given announcement and checks that the status, the rejected flag, the
// file on disk and hasFinishedFile all tell the same story.
TEST_P(AnnouncedSizeTest, DecidesWhetherAFinishedFileIsWhole) {
    const AnnouncedSizeCase &c = GetParam();
    auto transport = makeTransport();
    TransportRequest r = request("job1", QString::fromLatin1(c.path));
    r.sizeBytes = c.announced;
    ASSERT_TRUE(runTask(transport->enqueue(r)));
    // Waits for either end, so that a wrong outcome shows up at once in the checks below instead
    // of as a timeout. The list is empty until the first report, and back() must not be called on
    // it then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !statuses("job1").empty() &&
                                             (statuses("job1").back() == TransportStatus::complete ||
                                              statuses("job1").back() == TransportStatus::failed); },
                                20'000));
    EXPECT_EQ(lastStatus("job1")->status, c.accepted ? TransportStatus::complete : TransportStatus::failed);
    EXPECT_EQ(lastStatus("job1")->rejected, !c.accepted);
    EXPECT_EQ(QFileInfo::exists(dir.filePath("app/dl/job1/clip.mp4")), c.accepted);
    EXPECT_EQ(runTask(transport->hasFinishedFile(r)), c.accepted);
}

// The same cut body passes with -1, as there is nothing to hold it against, and fails once
// body.size() is announced. In the last row the host's length and the bytes received agree, yet an
// announcement one byte larger still rejects the file: the announced size has to match exactly.
INSTANTIATE_TEST_SUITE_P(
    Sizes, AnnouncedSizeTest,
    ::testing::Values(AnnouncedSizeCase{"wholeBodyWithoutLength", "chunked", -1, true},
                      AnnouncedSizeCase{"wholeBodyAsAnnounced", "chunked", body.size(), true},
                      AnnouncedSizeCase{"cutBodyWithNothingToCompare", "cut", -1, true},
                      AnnouncedSizeCase{"cutBodyShortOfTheAnnouncement", "cut", body.size(), false},
                      AnnouncedSizeCase{"lengthAgreesButNotTheAnnouncement", "good", body.size() + 1, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Which failures the transport tells apart, whatever kind the service gave them.
struct FailureCase {
    const char *name;
    friend void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }
    transfer::TaskException::Kind kind;
    const char *description;
    // At most one of these is true in each row; all false means an ordinary failure with no
    // special cause.
    bool interrupted, nameTooLong, outOfSpace, timedOut;
};

class FailureFlagsTest : public BackgroundTransportTest, public ::testing::WithParamInterface<FailureCase> {};

// Hands the transport a failure made up here and reads the flags from the event it forwards. No
// enqueue is needed: the first attempt of a job has the job's id, so the report counts as current.
TEST_P(FailureFlagsTest, AreSetFromTheServicesFailure) {
    const FailureCase &c = GetParam();
    auto transport = makeTransport();
    runTask(transport->init());
    transfer::TaskStatusUpdate update;
    update.task.taskId = QStringLiteral("job1");
    update.task.metaData = QStringLiteral("job1");
    update.task.group = BackgroundFileTransport::group;
    update.status = transfer::TaskStatus::failed;
    update.exception = transfer::TaskException{c.kind, QString::fromLatin1(c.description), -1};
    // Nothing turns the event loop between this line and the check, so the transport has to
    // forward the report before the emit returns.
    Q_EMIT transport->service()->statusChanged(update);

    const TransportStatusEvent *failed = lastStatus("job1");
    // lastStatus answers a pointer, null when the job has no status event; stop here instead of
    // reading through it.
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, TransportStatus::failed);
    EXPECT_EQ(failed->interrupted, c.interrupted);
    EXPECT_EQ(failed->nameTooLong, c.nameTooLong);
    EXPECT_EQ(failed->outOfSpace, c.outOfSpace);
    EXPECT_EQ(failed->timedOut, c.timedOut);
}

using Kind = transfer::TaskException::Kind;

// The first two rows share the kind `connection` and differ only in their description, so the kind
// alone cannot tell an interruption. Likewise "errno = 36" sets nameTooLong even when the service
// calls it a connection failure.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureFlagsTest,
    ::testing::Values(
        FailureCase{"endOfTheProcess", Kind::connection, transfer::interruptedDescription, true, false, false, false},
        FailureCase{"brokenConnection", Kind::connection, "Connection reset by peer", false, false, false, false},
        FailureCase{"nameTooLongHere", Kind::fileSystem,
                    "Moving the file into place failed, path = '/x' (OS Error: File name too long, errno = 36)", false,
                    true, false, false},
        FailureCase{"nameTooLongOnWindows", Kind::fileSystem,
                    "Opening the file failed (OS Error: The filename or extension is too long, errno = 206)", false,
                    true, false, false},
        FailureCase{"nameTooLongGivenAsAConnectionFailure", Kind::connection, "errno = 36", false, true, false, false},
        FailureCase{"diskFull", Kind::fileSystem, "No space left on device, errno = 28", false, false, true, false},
        FailureCase{"ranTooLong", Kind::connection, "Task timed out", false, false, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

// Common file systems take names of up to 255 units, so a 300-letter folder cannot be created.
// enqueue has to find this out before it asks the host, and answers false rather than throwing.
TEST_F(BackgroundTransportTest, AFolderNameNoFileSystemTakesStartsNoTransfer) {
    auto transport = makeTransport();
    runTask(transport->init());
    const QString id(300, QLatin1Char('x')); // a plain name, but longer than a file system takes
    EXPECT_FALSE(runTask(transport->enqueue(request(id, "good"))));
    EXPECT_TRUE(server.requests().empty()) << "nothing is fetched for a file that could never be kept";
}

// Answers from a pool thread, so the awaiting coroutine really suspends. An answer given at once
// would never let two operations wait for the same lookup.
QCoro::Task<std::optional<QString>> lookUpOnWorker(std::optional<QString> answer) {
    const std::function<std::optional<QString>()> asking = [answer] { return answer; };
    auto looking = QtConcurrent::run(asking);
    co_return co_await looking;
}

// A failed lookup must not be remembered, and a successful one must be. The counter shows it: 1
// after the failing init, 2 after two operations that share one lookup, and still 2 after
// everything that follows.
TEST_F(BackgroundTransportTest, AnAppFolderNotFoundAtFirstIsAskedForAgain) {
    int asked = 0;
    const QString folder = dir.filePath("app");
    // With the fixed folder cleared, the transport has to use the lookup. The lambda holds `asked`
    // by reference, which is fine as long as the counter is declared before the transport and so
    // outlives it.
    auto transport = makeTransport([&](BackgroundTransportSettings &settings) {
        settings.appDataFolder.clear();
        settings.appDataLookup = [&asked, folder] {
            ++asked;
            return lookUpOnWorker(asked == 1 ? std::nullopt : std::optional<QString>(folder));
        };
    });
    EXPECT_THROW(runTask(transport->init()), std::exception);
    EXPECT_EQ(asked, 1);

    // Two operations at once wait for the same lookup.
    auto first = transport->presence(QStringLiteral("job1"));
    auto second = transport->hasPartial(request("job2", "good"));
    EXPECT_EQ(runTask(std::move(first)), TransferPresence::none);
    EXPECT_FALSE(runTask(std::move(second)));
    EXPECT_EQ(asked, 2);

    runTask(transport->init());
    ASSERT_TRUE(runTask(transport->enqueue(request("job1", "good"))));
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::complete));
    EXPECT_EQ(asked, 2) << "a folder once found is kept";
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/dl/job1/clip.mp4")));
}

// Stores what `task` answers, whenever it does.
QCoro::Task<> keepAnswer(QCoro::Task<std::optional<qint64>> task, std::optional<std::optional<qint64>> *answer) {
    *answer = co_await task;
}

// freeSpace asks the drive on another thread and gives up after 5000 ms on the given clock. With a
// virtual clock the test steps up to that limit exactly, without waiting in real time.
TEST(BackgroundTransportFreeSpace, AHungDriveAnswersNoneAtTheTimeLimit) {
    QTemporaryDir dir;
    async::VirtualClock clock;
    // Starts with no permits, so the lookup blocks in tryAcquire until release() is called at the
    // end.
    QSemaphore drive; // the drive answers once the test releases it
    const PlatformBridge platform(systemDesktopShell(), {[] { return QString(); },
                                                         [&] {
                                                             drive.tryAcquire(1, 20'000); // a watchdog only
                                                             return dir.path();
                                                         }});
    BackgroundTransportSettings settings;
    settings.appDataFolder = dir.path();
    BackgroundFileTransport transport(settings, clock, const_cast<PlatformBridge &>(platform));

    // Two levels: the outer optional is empty until the task has answered, and the inner one is
    // the answer, where empty means that the free space is unknown.
    std::optional<std::optional<qint64>> answer;
    // Not awaited, as that would block on the hanging drive. The coroutine runs up to its first
    // wait and continues when the clock is advanced, writing to `answer` from there.
    keepAnswer(transport.freeSpace(), &answer);
    clock.advance(4999ms);
    EXPECT_FALSE(answer) << "still waiting for the drive";
    clock.advance(1ms);
    ASSERT_TRUE(answer) << "the limit holds while the drive hangs";
    EXPECT_EQ(*answer, std::nullopt);

    drive.release();
    // The pool thread still uses `drive` and `dir` by reference, and both die at the end of this
    // scope, so it has to be finished first.
    QThreadPool::globalInstance()->waitForDone();
}

TEST(IsNameTooLong, KnowsTheCodesOfBothPlatforms) {
    for (const char *text : {"(OS Error: File name too long, errno = 36)", "errno = 206"})
        EXPECT_TRUE(isNameTooLong(QString::fromLatin1(text))) << text;
    // The number must match as a whole: 3, 360 and 2060 share digits with 36 and 206 but are other
    // codes. The wording alone does not count, and "errno" is matched with its case.
    for (const char *text : {"errno = 3", "errno = 360", "errno = 2060", "name too long", "Errno = 36"})
        EXPECT_FALSE(isNameTooLong(QString::fromLatin1(text))) << text;
}

TEST(IsOutOfSpace, KnowsTheDiskFullCodesOfBothPlatforms) {
    for (const char *text : {"write failed (OS Error: No space left on device, errno = 28)", "errno = 39",
                             "errno = 112", "Disk quota exceeded, errno = 122"})
        EXPECT_TRUE(BackgroundFileTransport::isOutOfSpace(QString::fromLatin1(text))) << text;
    // Again whole numbers only: 2 and 280 must not pass for 28, and neither the words "no space"
    // nor a capital "Errno" is enough.
    for (const char *text : {"errno = 2", "errno = 280", "no space", "Errno = 28"})
        EXPECT_FALSE(BackgroundFileTransport::isOutOfSpace(QString::fromLatin1(text))) << text;
}

} // namespace
