// The transfer phase: the transport's reports, saving and the hand-over confirmation.
#include "engine_harness.h"

namespace engine_testing {
namespace {

// Puts a downloading job through the end of its life: transport events are emitted by hand, and
// the job, the logged calls and the stored record are then read back. A complete report makes the
// engine ask the transport to save the file, and the answer decides between saved and failed;
// after a save the engine polls the service about the hand-over. Answers for the transport and the
// service are queued, so a test queues them before the event that makes the engine ask. Reactions
// that take time show only after settle() or wait().
const QString savedPath = QStringLiteral("/home/u/Downloads/Tarvik/Clip - 720p.mp4");

TEST_F(EngineTest, ACompleteReportThatArrivesTwiceSavesOnce) {
    startEngine();
    Job job = downloadingJob();
    // The 500 ms delay keeps the save running when the second report comes in. The duplicate thus
    // meets a job that is saving, and the third report meets one that is saved.
    transport.saveToDownloadsAnswers.answer(savedPath, 500ms);
    transport.emitEvent(statusEvent(job->id, TransportStatus::complete));
    transport.emitEvent(statusEvent(job->id, TransportStatus::complete));
    wait(1s);
    transport.emitEvent(statusEvent(job->id, TransportStatus::complete)); // after the save: ignored
    wait(1s);
    EXPECT_EQ(count(QStringLiteral("saveToDownloads")), 1);
    EXPECT_EQ(job->state, JobState::saved);
    EXPECT_EQ(job->filePath, savedPath);
    const DownloadRecord row = stored(job->id);
    EXPECT_EQ(row.state, JobState::saved);
    EXPECT_EQ(row.filePath, savedPath);
    EXPECT_EQ(row.finishedAt, job->finishedAt);
    EXPECT_EQ(count(QStringLiteral("cleanUp")), 1) << "the transport's notes go once the saved state is stored";
}

TEST_F(EngineTest, ProgressUsesTheBestSizeKnown) {
    startEngine();
    Job job = downloadingJob(QStringLiteral("s1"), videoChoice(QStringLiteral("ref-720"), QStringLiteral("720p"), 1'000'000));
    ASSERT_EQ(job->totalBytes, 0);
    // This report has no total (0) and no usable speed (NaN). The engine falls back on the size of
    // the chosen format, 0.5 × 1,000,000 = 500,000 bytes, and shows a speed of 0.
    transport.emitEvent(progressEvent(job->id, 0.5, 0, std::nan("")));
    EXPECT_EQ(job->bytesDone, 500'000);
    EXPECT_EQ(job->totalBytes, 1'000'000);
    EXPECT_EQ(job->speed, 0);
    // A total in the report replaces the estimate: 0.25 × 4,000,000 = 1,000,000 bytes.
    transport.emitEvent(progressEvent(job->id, 0.25, 4'000'000, 2.5));
    EXPECT_EQ(job->bytesDone, 1'000'000);
    EXPECT_EQ(job->totalBytes, 4'000'000);
    EXPECT_EQ(job->speed, 2.5);
}

TEST_F(EngineTest, ProgressThatFallsBelowHalfMeansTheTransferStartedAgain) {
    startEngine();
    Job job = downloadingJob();
    // Half of the 800 bytes reached is 400: a fall to 450 is taken as ordinary correction, a fall
    // to 300 as a new start.
    const struct {
        qint64 to;
        bool restarted;
    } cases[] = {{450, false}, {300, true}};
    for (const auto &row : cases) {
        // Cleared by hand so that a flag raised by one row cannot pass for the result of the next.
        job->restarted = false;
        transport.emitEvent(progressEvent(job->id, 0.8, 1000));
        // Dividing by 1000.0 keeps the fraction; integer division would report 0 for both rows.
        transport.emitEvent(progressEvent(job->id, row.to / 1000.0, 1000));
        EXPECT_EQ(job->bytesDone, row.to);
        EXPECT_EQ(job->restarted, row.restarted) << "800 → " << row.to;
    }
}

TEST_F(EngineTest, AReportOfProgressOrRunningBringsBackAJobPausedByTheTransportButNotByTheUser) {
    startEngine();
    Job job = downloadingJob();
    // No pause() was called, so this pause is the transport's own and a single progress report is
    // enough to end it.
    transport.emitEvent(statusEvent(job->id, TransportStatus::paused));
    settle();
    ASSERT_EQ(job->state, JobState::paused);
    transport.emitEvent(progressEvent(job->id, 0.1, 1000));
    EXPECT_EQ(job->state, JobState::downloading);

    // The user's pause: a running report before the transport confirmed it is ignored.
    transport.pauseAnswers.answer(true);
    // The queued true only accepts the request. The job shows paused at once, while the
    // transport's own paused event is still to come.
    start(engine->pause(job->id));
    settle();
    ASSERT_EQ(job->state, JobState::paused);
    // Reports like these can still be under way when the user pauses; obeying them would undo the
    // pause.
    transport.emitEvent(statusEvent(job->id, TransportStatus::running));
    transport.emitEvent(progressEvent(job->id, 0.2, 1000));
    settle();
    EXPECT_EQ(job->state, JobState::paused);
    transport.emitEvent(statusEvent(job->id, TransportStatus::paused)); // confirmed
    transport.emitEvent(statusEvent(job->id, TransportStatus::running));
    settle();
    EXPECT_EQ(job->state, JobState::downloading);
    EXPECT_FALSE(job->paused);
}

// One way for a save to go wrong: the script queues the transport's answer, and kind and message
// are what the job must then show.
struct SaveFailure {
    const char *name;
    std::function<void(FakeFileTransport &)> script;
    QString kind;
    QString message;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing row would be printed as
// raw bytes.
void PrintTo(const SaveFailure &row, std::ostream *out) {
    *out << row.name;
}

class SaveFailureTest : public EngineTest, public ::testing::WithParamInterface<SaveFailure> {};

TEST_P(SaveFailureTest, AFailedSaveFailsTheJobWithItsReason) {
    startEngine();
    Job job = downloadingJob();
    GetParam().script(transport);
    transport.emitEvent(statusEvent(job->id, TransportStatus::complete));
    settle();
    EXPECT_EQ(job->state, JobState::failed);
    EXPECT_EQ(job->errorKind, GetParam().kind);
    EXPECT_EQ(job->errorMessage, GetParam().message);
    EXPECT_TRUE(job->retryable);
}

// An answer of none and an unexpected exception end in the same general message. The first row
// takes its text from the engine's own function, so it checks that the missing byte count gets
// there, not the wording.
INSTANTIATE_TEST_SUITE_P(
    Reasons, SaveFailureTest,
    ::testing::Values(
        SaveFailure{"noSpace", [](FakeFileTransport &t) { t.saveToDownloadsAnswers.fail(NotEnoughSpaceException(2'500'000'000)); },
                    QStringLiteral("save_failed"), DownloadEngine::noSpaceToSaveMessage(2'500'000'000)},
        SaveFailure{"otherTrouble", [](FakeFileTransport &t) { t.saveToDownloadsAnswers.answer(std::nullopt); },
                    QStringLiteral("save_failed"),
                    QStringLiteral("The file was downloaded but could not be saved to Downloads. Tap retry.")},
        SaveFailure{"unexpectedError", [](FakeFileTransport &t) { t.saveToDownloadsAnswers.fail(std::runtime_error("disk gone")); },
                    QStringLiteral("save_failed"),
                    QStringLiteral("The file was downloaded but could not be saved to Downloads. Tap retry.")},
        SaveFailure{"unverified", [](FakeFileTransport &t) { t.saveToDownloadsAnswers.fail(UnverifiedFileException()); },
                    QStringLiteral("file_unverified"),
                    QStringLiteral("The downloaded file could not be verified. Tap retry to download it again.")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EngineTest, AFileThatFailsVerificationAgainAfterARetryIsToldApart) {
    startEngine();
    Job job = downloadingJob(QStringLiteral("s1"));
    // One failure for each save: the first download and the one after the retry.
    transport.saveToDownloadsAnswers.fail(UnverifiedFileException()).fail(UnverifiedFileException());
    transport.emitEvent(statusEvent(job->id, TransportStatus::complete));
    settle();
    ASSERT_EQ(job->errorKind, QStringLiteral("file_unverified"));

    start(engine->retry(job->id)); // keeps the server job and fetches the file again
    settle();
    EXPECT_EQ(job->serverId, QStringLiteral("s1"));
    // The job is downloading again yet carries a kind of its own for the refetch. The next failed
    // check then ends in file_unverified_again instead of file_unverified.
    EXPECT_EQ(job->errorKind, QStringLiteral("refetching_unverified"));
    EXPECT_EQ(job->state, JobState::downloading);
    transport.emitEvent(statusEvent(job->id, TransportStatus::complete));
    settle();
    EXPECT_EQ(job->errorKind, QStringLiteral("file_unverified_again"));
}

class RemovedWhileSavingTest : public EngineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RemovedWhileSavingTest, AJobRemovedWhileItsFileIsSavedStaysRemoved) {
    const bool saveSucceeds = GetParam();
    startEngine();
    Job job = downloadingJob();
    // The save takes 5 s, so remove() comes while it is pending; the 10 s wait below outlasts it
    // and lets the late answer reach a job that is already gone.
    transport.saveToDownloadsAnswers.answer(saveSucceeds ? std::optional(savedPath) : std::nullopt, 5s);
    transport.emitEvent(statusEvent(job->id, TransportStatus::complete));
    settle();
    ASSERT_EQ(job->state, JobState::saving);
    start(engine->remove(job->id));
    wait(10s);
    EXPECT_NE(job->state, JobState::failed);
    EXPECT_TRUE(engine->jobs().empty());
    auto loading = start(store->loadAll());
    settle();
    EXPECT_TRUE(loading->value->records.empty()) << "the removed job must not come back at the next start";
}

INSTANTIATE_TEST_SUITE_P(Saves, RemovedWhileSavingTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "succeeding" : "failing"; });

TEST_F(EngineTest, WhenTheSavedStateCannotBeStoredTheTransportKeepsItsFiles) {
    // A history folder that is a plain file: every statement fails.
    QFile blocker(QDir(dir.path()).filePath(QStringLiteral("history")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Replaced before startEngine(), so that the engine works with the failing store from the
    // start.
    store = std::make_unique<SqliteDownloadStore>(blocker.fileName());
    startEngine();
    Job job = downloadingJob();
    transport.saveToDownloadsAnswers.answer(savedPath);
    transport.emitEvent(statusEvent(job->id, TransportStatus::complete));
    settle();
    EXPECT_EQ(job->state, JobState::saved);
    // The job counts as saved in memory, but since that state never reached the store, the
    // transport's files must not be cleaned up.
    EXPECT_EQ(count(QStringLiteral("cleanUp")), 0);
}

TEST_F(EngineTest, AContinuedTransferKeepsItsProgressAndANewOneStartsFromZero) {
    startEngine();
    Job job = downloadingJob();
    transport.emitEvent(progressEvent(job->id, 0.5, 1000));
    // Broken, reconnected and continued from the partial file.
    transport.resumePartialAnswers.answer(true);
    transport.emitEvent(failedEvent(job->id));
    wait(3s);
    // 0.5 × 1000 bytes from before the break, neither reset nor marked as a restart.
    EXPECT_EQ(job->bytesDone, 500);
    EXPECT_FALSE(job->restarted);
    // Broken again, and this time nothing is left to continue from.
    transport.emitEvent(failedEvent(job->id));
    wait(5s);
    EXPECT_EQ(job->bytesDone, 0);
    EXPECT_TRUE(job->restarted);
    // The first start and the one from zero; continuing from the partial file does not enqueue
    // again.
    EXPECT_EQ(count(QStringLiteral("enqueue")), 2);
}

TEST_F(EngineTest, TheHandOverIsConfirmedByPollingUntilTheServiceSaysDelivered) {
    startEngine();
    Job job = downloadingJob(QStringLiteral("s1"));
    DownloadStatus delivered = statusIn(JobPhase::ready);
    delivered.handoff = Handoff::delivered;
    // One answer for each expected poll: unreachable, ready but not handed over, delivered.
    api.statusAnswers.fail(networkDown()).answer(statusIn(JobPhase::ready)).answer(delivered);
    transport.saveToDownloadsAnswers.answer(savedPath);
    transport.emitEvent(statusEvent(job->id, TransportStatus::complete));
    // Polls made on the way to this point are left out of the count.
    const int before = api.count(QStringLiteral("status"));
    wait(2s); // first poll 2 s after saving: unreachable
    EXPECT_EQ(api.count(QStringLiteral("status")), before + 1);
    wait(2s); // after one miss: 2 s again; answered, not yet delivered
    wait(2s); // delivered
    // A long quiet stretch shows that polling ends with the delivered answer: the count stays at
    // three.
    wait(10min);
    EXPECT_EQ(api.count(QStringLiteral("status")), before + 3);
    EXPECT_EQ(job->state, JobState::saved);
}

TEST_F(EngineTest, ACanceledTransferReportEndsTheJobAndFreesItsSlot) {
    startEngine();
    // Three running jobs fill the slots, so the fourth has to wait.
    for (int i = 1; i <= 3; ++i)
        downloadingJob(QStringLiteral("s%1").arg(i), videoChoice(QStringLiteral("r%1").arg(i)),
                       QStringLiteral("https://videos.example/%1").arg(i));
    Job waiting = add(videoChoice(QStringLiteral("r4")), QStringLiteral("https://videos.example/4"));
    ASSERT_EQ(waiting->state, JobState::waiting);
    serverJob(QStringLiteral("s4"));
    // The list does not end with the newest job: back() is one of the three running ones, not the
    // one just added.
    const Job first = engine->jobs().back();
    transport.emitEvent(statusEvent(first->id, TransportStatus::canceled));
    settle();
    EXPECT_EQ(first->state, JobState::canceled);
    // Exactly one clean-up, and for the canceled job's id only.
    EXPECT_EQ(transport.log().filter(QStringLiteral("cleanUp")), QStringList{QStringLiteral("cleanUp ") + first->id});
    EXPECT_EQ(waiting->state, JobState::downloading);
}

} // namespace
} // namespace engine_testing
