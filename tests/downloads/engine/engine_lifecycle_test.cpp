// The queue, new jobs and the server phase of a run.
#include "engine_harness.h"

#include <QRegularExpression>

namespace engine_testing {
namespace {

// The first recorded argument of startDownload is the format reference, so the result tells which
// jobs were started, in the order in which the service was asked.
QStringList startRefs(const FakeDownloaderApi &api) {
    QStringList refs;
    for (const auto &call : api.calls)
        if (call.operation == QLatin1String("startDownload"))
            refs << call.arguments.value(0);
    return refs;
}

// Turns points in time into the pauses between them: 2000, 4000, 8000 gives 2000, 4000. There is
// one gap fewer than times, and an empty list or a single time gives none.
std::vector<qint64> gaps(const std::vector<qint64> &times) {
    std::vector<qint64> result;
    for (std::size_t i = 1; i < times.size(); ++i)
        result.push_back(times[i] - times[i - 1]);
    return result;
}

// A row as an earlier run of the program would have left it, for tests that fill the history
// before the engine loads it. A notBeforeMs of 0 is already past, so such a job is due at once.
DownloadRecord waitingRecord(const QString &id, qint64 createdAt, qint64 notBeforeMs) {
    DownloadRecord record;
    record.id = id;
    record.pageUrl = QStringLiteral("https://videos.example/watch?v=") + id;
    record.title = id;
    record.formatRef = QStringLiteral("ref-") + id;
    record.qualityLabel = QStringLiteral("720p");
    record.ext = QStringLiteral("mp4");
    record.createdAt = createdAt;
    record.notBeforeMs = notBeforeMs;
    return record;
}

TEST_F(EngineTest, TheFourthJobWaitsForASlotAndStartsWhenOneIsSaved) {
    startEngine();
    // Three running jobs use up the harness's limit of 3. Each has its own page, because the same
    // page in the same quality would be taken for a duplicate.
    std::vector<Job> running;
    for (int i = 1; i <= 3; ++i)
        running.push_back(downloadingJob(QStringLiteral("s%1").arg(i), videoChoice(QStringLiteral("ref-%1").arg(i)),
                                         QStringLiteral("https://videos.example/watch?v=%1").arg(i)));
    Job fourth = add(videoChoice(QStringLiteral("ref-4")), QStringLiteral("https://videos.example/watch?v=4"));
    wait(1min);
    EXPECT_EQ(fourth->state, JobState::waiting);
    EXPECT_EQ(stored(fourth->id).state, JobState::waiting);

    // The answers are scripted before the completion is reported, since saving the file frees the
    // slot and the fourth job asks the service within the same settle().
    serverJob(QStringLiteral("s4"));
    transport.saveToDownloadsAnswers.answer(QStringLiteral("/home/u/Downloads/Tarvik/a.mp4"));
    transport.emitEvent(statusEvent(running[1]->id, TransportStatus::complete));
    settle();
    EXPECT_EQ(running[1]->state, JobState::saved);
    EXPECT_EQ(fourth->state, JobState::downloading);
    EXPECT_EQ(startRefs(api).last(), QStringLiteral("ref-4"));
}

TEST_F(EngineTest, AJobNotDueYetNeitherStartsNorBlocksTheOthersAndThePumpTimerWakesIt) {
    const qint64 t0 = clock.nowMs();
    // The oldest row is due last and the newest needs 50 ms more, so a queue that stopped at its
    // first job that is not due would start nothing at 0 ms. With three jobs and a limit of 3,
    // slots play no part in the times.
    for (const auto &record : {waitingRecord(QStringLiteral("later"), t0 - 3000, t0 + 10'000),
                               waitingRecord(QStringLiteral("now"), t0 - 2000, 0),
                               waitingRecord(QStringLiteral("soon"), t0 - 1000, t0 + 50)}) {
        // Written before startEngine(), because the engine takes its jobs from the history while
        // it initializes.
        start(store->upsert(record));
    }
    settle();
    std::vector<std::pair<QString, qint64>> starts;
    api.startDownloadAnswers.runByDefault([&] {
        const QString ref = api.calls.back().arguments.value(0);
        starts.emplace_back(ref, clock.nowMs() - t0);
        return StartedDownload{ref, JobPhase::preparing, fileLink(ref)};
    });
    api.statusAnswers.byDefault(statusIn(JobPhase::preparing));
    startEngine();
    wait(30s);

    // "soon" is 50 ms away, but the timer waits at least 200 ms.
    const std::vector<std::pair<QString, qint64>> expected = {
        {QStringLiteral("ref-now"), 0}, {QStringLiteral("ref-soon"), 200}, {QStringLiteral("ref-later"), 10'000}};
    EXPECT_EQ(starts, expected);
}

TEST_F(EngineTest, StatusPollsBackOffWhileTheServiceIsUnreachableAndRecoverAfterOneAnswer) {
    startEngine();
    serverJob(QStringLiteral("s1"), JobPhase::preparing);
    // These six failing answers are used up first; from the seventh poll on the default below
    // answers. Both note the time, so the gaps cover failures and successes alike.
    for (int i = 0; i < 6; ++i)
        api.statusAnswers.run([this]() -> DownloadStatus {
            statusTimes.push_back(clock.nowMs());
            throw networkDown();
        });
    api.statusAnswers.runByDefault([this] {
        statusTimes.push_back(clock.nowMs());
        return statusIn(JobPhase::preparing);
    });
    const qint64 t0 = clock.nowMs();
    Job job = add();
    wait(120s);

    // Nine polls are needed for the eight gaps compared below. This must stop the test, because
    // the range would otherwise run past the end of the list.
    ASSERT_GE(statusTimes.size(), 9u);
    EXPECT_EQ(statusTimes[0] - t0, 2000);
    // The pause after a failure doubles from 2 s to 16 s, and the next is held at 30 s where
    // doubling would give 32 s. The sixth failure is followed by 30 s again. The seventh poll is
    // answered, so the last two gaps are back at 2 s.
    const std::vector<qint64> expected = {2000, 4000, 8000, 16'000, 30'000, 30'000, 2000, 2000};
    const std::vector<qint64> seen = gaps(statusTimes);
    EXPECT_EQ(std::vector<qint64>(seen.begin(), seen.begin() + 8), expected);
    EXPECT_EQ(job->state, JobState::preparing);
}

TEST_F(EngineTest, PreparationThatNeverEndsFailsAfterTwentyMinutes) {
    startEngine();
    serverJob(QStringLiteral("s1"), JobPhase::preparing);
    api.statusAnswers.byDefault(statusIn(JobPhase::preparing));
    Job job = add();
    // One second short of twenty minutes, which are 1'200 s. The 5 s after it cross the limit and
    // leave time for the next poll, as polls are 2 s apart.
    wait(1'199'000ms);
    EXPECT_EQ(job->state, JobState::preparing);
    wait(5s);
    EXPECT_EQ(job->state, JobState::failed);
    EXPECT_EQ(job->errorKind, QStringLiteral("preparation_timeout"));
    EXPECT_EQ(job->errorMessage, failureMessage(QStringLiteral("preparation_timeout")));
    EXPECT_TRUE(job->retryable);
    EXPECT_EQ(stored(job->id).errorKind, QStringLiteral("preparation_timeout"));
}

struct StartRefusal {
    const char *name;
    ApiException error;
    // Calls expected within the 14 s the test waits, the first one included.
    int tries;
    JobState endsIn;
};

void PrintTo(const StartRefusal &row, std::ostream *out) {
    *out << row.name;
}

class StartRetryTest : public EngineTest, public ::testing::WithParamInterface<StartRefusal> {};

TEST_P(StartRetryTest, StartingAServerJobIsTriedAgainOnlyForPassingTrouble) {
    startEngine();
    std::vector<qint64> times;
    api.startDownloadAnswers.runByDefault([&]() -> StartedDownload {
        times.push_back(clock.nowMs());
        throw GetParam().error;
    });
    Job job = add();
    wait(14s); // a slot wait would try again only after 15 s
    EXPECT_EQ(int(times.size()), GetParam().tries);
    // The four tries come at 0, 2, 6 and 14 s, since 2 + 4 + 8 = 14. The last one falls on the
    // very end of the wait, so a shorter wait would miss it.
    if (GetParam().tries == 4) {
        EXPECT_EQ(gaps(times), (std::vector<qint64>{2000, 4000, 8000}));
    }
    EXPECT_EQ(job->state, GetParam().endsIn);
    // A job turned away for too many active downloads goes back to waiting and has not failed, so
    // no error kind is expected of it.
    if (GetParam().endsIn == JobState::failed) {
        EXPECT_EQ(job->errorKind, GetParam().error.kind);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, StartRetryTest,
    ::testing::Values(StartRefusal{"retryable", ApiException(503, QStringLiteral("busy"), QStringLiteral("Busy."), true), 4, JobState::failed},
                      StartRefusal{"tooManyRequests", ApiException(429, QStringLiteral("rate_limited"), QString(), true), 1, JobState::failed},
                      StartRefusal{"activeLimit",
                                   ApiException(400, QStringLiteral("rate_limited_active_downloads"), QString(), true), 1, JobState::waiting}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EngineTest, ACancelDuringASleepBetweenPollsWins) {
    startEngine();
    serverJob(QStringLiteral("s1"), JobPhase::preparing);
    api.statusAnswers.byDefault(statusIn(JobPhase::preparing));
    Job job = add();
    // The first poll is due 2 s after the start, so at 1 s the run is asleep and has not asked for
    // a status yet.
    wait(1s);
    start(engine->cancel(job->id));
    settle();
    EXPECT_EQ(job->state, JobState::canceled);
    // Long enough for the sleeping run to wake. It must then notice that it was canceled, and
    // neither overwrite the state nor call the service.
    wait(1min);
    EXPECT_EQ(job->state, JobState::canceled);
    EXPECT_EQ(api.count(QStringLiteral("status")), 0) << "the run woke up no longer current";
    EXPECT_EQ(stored(job->id).state, JobState::canceled);
}

TEST_F(EngineTest, TheSameDownloadIsNotQueuedTwiceWhileItRuns) {
    startEngine();
    serverJob(QStringLiteral("s1"), JobPhase::preparing);
    api.statusAnswers.byDefault(statusIn(JobPhase::preparing));
    Job first = add(videoChoice(), QStringLiteral("https://videos.example/watch?v=1"));
    // Differs from the first in its format reference and in the blanks around the address, and is
    // still the same download: what counts is the trimmed page together with the quality.
    Job again = add(videoChoice(QStringLiteral("ref-other")), QStringLiteral("  https://videos.example/watch?v=1 \n"));
    EXPECT_EQ(again, first);
    EXPECT_EQ(duplicates, 1);
    EXPECT_EQ(engine->jobs().size(), 1u);

    serverJob(QStringLiteral("s2"), JobPhase::preparing);
    Job otherQuality = add(videoChoice(QStringLiteral("ref-1080"), QStringLiteral("1080p")));
    EXPECT_NE(otherQuality, first);

    // A canceled job no longer stands in the way, so the same page and quality give a new job
    // below and the duplicate count stays at 1.
    start(engine->cancel(first->id));
    settle();
    serverJob(QStringLiteral("s3"), JobPhase::preparing);
    Job afterwards = add();
    EXPECT_NE(afterwards, first);
    EXPECT_EQ(duplicates, 1);
}

TEST_F(EngineTest, ANewJobIsStoredWithItsChoiceAndABlankTitleReadsVideo) {
    startEngine();
    serverJob(QStringLiteral("s1"), JobPhase::preparing);
    api.statusAnswers.byDefault(statusIn(JobPhase::preparing));
    Job job = add(videoChoice(QStringLiteral("ref-720"), QStringLiteral("720p"), 5'000'000, true),
                  QStringLiteral("https://videos.example/watch?v=1"), QStringLiteral("   "));
    EXPECT_EQ(job->title, QStringLiteral("Video"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-z]{12,16}$")).match(job->id).hasMatch()) << job->id.toStdString();
    const DownloadRecord row = stored(job->id);
    EXPECT_EQ(row.formatRef, QStringLiteral("ref-720"));
    EXPECT_EQ(row.qualityLabel, QStringLiteral("720p"));
    EXPECT_EQ(row.sizeBytes, 5'000'000);
    EXPECT_TRUE(row.sizeExact);
    // add() settles before it returns, so the start at the service has already happened. The row
    // must therefore hold the later state and the server id, not just what was known when the job
    // was queued.
    EXPECT_EQ(row.state, JobState::preparing);
    EXPECT_EQ(row.serverId, QStringLiteral("s1"));
}

TEST_F(EngineTest, TheExtensionFollowsWhatTheServiceProduced) {
    startEngine();
    serverJob(QStringLiteral("s1"), JobPhase::preparing);
    DownloadStatus ready = statusIn(JobPhase::ready, 1000);
    ready.ext = QStringLiteral(" M4A ");
    api.statusAnswers.answer(ready);
    Job job = add();
    // Exactly the time until the first poll, which answers ready. The name given to the transfer
    // must already have the new extension and not the mp4 of the choice.
    wait(2s);
    EXPECT_EQ(job->ext, QStringLiteral("m4a"));
    EXPECT_EQ(transport.callsTo(QStringLiteral("enqueue")).back().request->fileName, QStringLiteral("Clip - 720p.m4a"));
}

TEST(CleanStatusExtTest, KeepsOnlyPlainExtensions) {
    // Blanks around the text and leading dots are dropped and capitals become small. A dot inside,
    // a single letter or six characters give no value. Three and four characters are accepted
    // here.
    const std::vector<std::pair<std::optional<QString>, std::optional<QString>>> cases = {
        {QStringLiteral("MP4"), QStringLiteral("mp4")},   {QStringLiteral(" M4A "), QStringLiteral("m4a")},
        {QStringLiteral("..webm"), QStringLiteral("webm")}, {QStringLiteral("tar.gz"), std::nullopt},
        {QStringLiteral("m"), std::nullopt},             {QStringLiteral("mpeg4x"), std::nullopt},
        {QString(), std::nullopt},                        {std::nullopt, std::nullopt},
    };
    for (const auto &[given, expected] : cases)
        EXPECT_EQ(cleanStatusExt(given), expected) << given.value_or(QStringLiteral("(none)")).toStdString();
}

TEST_F(EngineTest, ProgressIsShownAtMostEveryQuarterSecondAndStoredAtMostEveryTwoSeconds) {
    startEngine();
    Job job = downloadingJob();
    int notified = 0;
    // Ends the connection when the test body is left. The fixture still cancels jobs after that,
    // and a notification would then reach a counter that no longer exists.
    QObject context;
    QObject::connect(engine.get(), &DownloadEngine::changed, &context, [&] { ++notified; });
    wait(10s); // away from the last state change
    // Report i says i percent of 1'000'000 bytes, so each step adds 10'000 and the last one gives
    // 300'000.
    for (int i = 1; i <= 30; ++i) { // every 100 ms for 3 s
        transport.emitEvent(progressEvent(job->id, i / 100.0, 1'000'000));
        wait(100ms);
    }
    EXPECT_EQ(job->bytesDone, 300'000);
    // Three seconds hold twelve quarters. Reports come every 100 ms and do not fall exactly on
    // that spacing, so a few notifications fewer are accepted.
    EXPECT_GE(notified, 10);
    EXPECT_LE(notified, 12);
    // Stored at the first report (10 s after the last write) and again 2 s later.
    EXPECT_EQ(stored(job->id).bytesDone, 210'000);
}

// A notification names the jobs that moved or changed state, so screens redo those rows alone;
// a report held back by the spacing is named by the next one. One that follows a job coming or
// going names none (the screens then read the whole list).
TEST_F(EngineTest, NotificationsNameTheJobsThatChangedUnlessTheListChanged) {
    startEngine();
    Job first = downloadingJob(QStringLiteral("s1"), videoChoice(QStringLiteral("ref-1")),
                               QStringLiteral("https://videos.example/watch?v=1"));
    Job second = downloadingJob(QStringLiteral("s2"), videoChoice(QStringLiteral("ref-2")),
                                QStringLiteral("https://videos.example/watch?v=2"));
    // Copies what the engine offers while it notifies, because afterwards the lists are no longer
    // available.
    struct Seen {
        std::optional<QSet<QString>> jobs;
        bool states = false;
    };
    std::vector<Seen> named;
    QObject context;
    QObject::connect(engine.get(), &DownloadEngine::changed, &context,
                     [&] { named.push_back({engine->changedJobs(), engine->changedStates()}); });
    wait(10s);

    transport.emitEvent(progressEvent(first->id, 0.1, 1'000'000));
    wait(100ms);
    transport.emitEvent(progressEvent(second->id, 0.2, 1'000'000)); // held back: too soon
    wait(200ms);
    // Comes 300 ms after the first report, past the quarter second. Its notification therefore
    // goes out and also names the second job, whose report at 100 ms was held back.
    transport.emitEvent(progressEvent(first->id, 0.3, 1'000'000));
    EXPECT_FALSE(engine->changedJobs()) << "outside a notification no partial list is offered";
    EXPECT_FALSE(engine->changedStates());
    wait(1s);
    transport.emitEvent(statusEvent(second->id, TransportStatus::paused));
    settle();

    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0].jobs, (QSet<QString>{first->id}));
    EXPECT_FALSE(named[0].states);
    EXPECT_EQ(named[1].jobs, (QSet<QString>{first->id, second->id}));
    EXPECT_FALSE(named[1].states);
    // The held-back report lost just its own notification: its bytes, 0.2 of 1'000'000, did reach
    // the job.
    EXPECT_EQ(second->bytesDone, 200'000);
    EXPECT_EQ(second->state, JobState::paused);
    EXPECT_EQ(named[2].jobs, (QSet<QString>{second->id}));
    EXPECT_TRUE(named[2].states);

    named.clear();
    downloadingJob(QStringLiteral("s3"), videoChoice(QStringLiteral("ref-3")),
                   QStringLiteral("https://videos.example/watch?v=3"));
    // Must stop the test when nothing was notified, because front() of an empty vector is
    // undefined.
    ASSERT_FALSE(named.empty());
    EXPECT_EQ(named.front().jobs, std::nullopt) << "a new job: the list changed";
}

} // namespace
} // namespace engine_testing
