// Failures, automatic retries, free space and the user's actions.
#include "engine_harness.h"

#include <limits>

namespace engine_testing {
namespace {

// 1024 × 1024 bytes, the progress that earns a transfer a fresh window of reconnects below. The
// disk space tests count in decimal megabytes instead, so the two units must not be mixed.
constexpr qint64 MiB = 1'048'576;

// The refusal for too many active downloads. Its code is what a job shows as errorKind once it
// gives up, and a retryAfter of 0 leaves the wait to the engine's own back-off.
ApiException activeLimit(int retryAfter = 0) {
    return ApiException(429, QStringLiteral("rate_limited_active_downloads"), QStringLiteral("Too many downloads."),
                        true, retryAfter);
}

ApiException expiredRef() {
    return ApiException(410, QStringLiteral("expired_format_ref"), QString(), false);
}

// Turns moments into the waits between them: 0, 15000, 45000 gives 15000, 30000. Counting from 1
// keeps the index i - 1 valid, so an empty list or a single moment gives an empty result.
std::vector<qint64> gaps(const std::vector<qint64> &times) {
    std::vector<qint64> result;
    for (std::size_t i = 1; i < times.size(); ++i)
        result.push_back(times[i] - times[i - 1]);
    return result;
}

// The label is derived from the height, 720 giving "720p", so that a looked-up format can match
// the quality label carried by the job's original choice.
FormatItem videoItem(const QString &ref, int height) {
    FormatItem item;
    item.ref = ref;
    item.height = height;
    item.label = QStringLiteral("%1p").arg(height);
    item.ext = QStringLiteral("mp4");
    return item;
}

// One row of the slot test: what the service answers and the first three waits, in milliseconds,
// expected between the attempts.
struct SlotCase {
    const char *name;
    // In seconds, unlike the waits: 90 here corresponds to 90'000 there.
    int retryAfter;
    std::vector<qint64> waits;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SlotCase. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const SlotCase &row, std::ostream *out) {
    *out << row.name;
}

class SlotWaitTest : public EngineTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(SlotWaitTest, AJobWaitsLongerForEachRefusedSlot) {
    startEngine();
    std::vector<qint64> times;
    // Every start is refused, and the time of each attempt is noted before the throw, so the gaps
    // between the entries are the back-off itself.
    api.startDownloadAnswers.runByDefault([&]() -> StartedDownload {
        times.push_back(clock.nowMs());
        throw activeLimit(GetParam().retryAfter);
    });
    Job job = add();
    // Long enough for four attempts in both rows: the fourth comes at 15 + 30 + 60 = 105 s without
    // a retry hint and at 3 × 90 = 270 s with one.
    wait(6min);
    // Four attempts are needed for the three gaps compared below. This has to be an ASSERT,
    // because with fewer entries begin() + 3 would run past the end of the list.
    ASSERT_GE(times.size(), 4u) << ::testing::PrintToString(times) << " state " << jobStateName(job->state).toStdString()
                                << " nb " << job->notBeforeMs - clock.nowMs() << " parked " << clock.pendingCount()
                                << " pending " << store->pendingStatements() << " attempts " << job->attempts;
    const std::vector<qint64> seen = gaps(times);
    EXPECT_EQ(std::vector<qint64>(seen.begin(), seen.begin() + 3), GetParam().waits);
    EXPECT_EQ(job->state, JobState::waiting);
    EXPECT_GT(job->notBeforeMs, clock.nowMs() - 90'000);
    EXPECT_FALSE(job->serverId);
}

INSTANTIATE_TEST_SUITE_P(Refusals, SlotWaitTest,
                         ::testing::Values(SlotCase{"noRetryAfter", 0, {15'000, 30'000, 60'000}},
                                           SlotCase{"retryAfter90", 90, {90'000, 90'000, 90'000}}),
                         [](const auto &info) { return std::string(info.param.name); });

// Giving up is decided when a refusal arrives, not by a timer of its own. After 105 s the attempts
// come every 60 s, so the one at 1785 s is still inside the 1800 s limit and the next, at 1845 s,
// is the first beyond it.
TEST_F(EngineTest, AJobGivesUpWaitingForASlotAfterHalfAnHour) {
    startEngine();
    std::vector<qint64> times;
    api.startDownloadAnswers.runByDefault([&]() -> StartedDownload {
        times.push_back(clock.nowMs());
        throw activeLimit();
    });
    const qint64 t0 = clock.nowMs();
    Job job = add();
    // Stops one second before the deciding attempt. The job is already past its half hour here and
    // must still be waiting.
    wait(1844s);
    EXPECT_EQ(job->state, JobState::waiting);
    wait(1s); // the first refusal more than 30 minutes after the first one: 0, 15, 45, 105, … 1845 s
    EXPECT_EQ(times.back() - t0, 1'845'000);
    EXPECT_EQ(job->state, JobState::failed);
    EXPECT_EQ(job->errorMessage, QStringLiteral("No free download slot came up. Try again in a few minutes."));
    EXPECT_EQ(job->errorKind, QStringLiteral("rate_limited_active_downloads"));
    EXPECT_TRUE(job->retryable);
}

// The queued answers tell the story in order: the first start is refused as expired, the lookup
// offers 1080p and 720p, the second start is accepted as s2, and the status of s2 then reports the
// new reference as expired too.
TEST_F(EngineTest, AnExpiredFormatIsLookedUpAgainOnceAndRestartedWithTheSameQuality) {
    startEngine();
    api.startDownloadAnswers.fail(expiredRef());
    ExtractResult found;
    found.formats = {videoItem(QStringLiteral("fresh-1080"), 1080), videoItem(QStringLiteral("fresh-720"), 720)};
    api.extractAnswers.answer(found).answer(found);
    serverJob(QStringLiteral("s2"), JobPhase::preparing);
    api.statusAnswers.answer(failedStatus(QStringLiteral("expired_format_ref")));
    Job job = add();
    EXPECT_EQ(job->state, JobState::waiting);
    // The lookup lists 1080p first, so taking the first or the best format would be caught here:
    // the job has to keep the quality it was added with.
    EXPECT_EQ(job->formatRef, QStringLiteral("fresh-720"));
    // This mark limits the lookup to one per job. It is set before the restart, so the second
    // expiry ends in failure instead of another round.
    EXPECT_TRUE(job->refRetried);
    EXPECT_EQ(api.count(QStringLiteral("startDownload")), 1);
    // The restart comes exactly one second after the lookup: at 999 ms there is still a single
    // start, and the next millisecond brings the second.
    wait(999ms);
    EXPECT_EQ(api.count(QStringLiteral("startDownload")), 1);
    wait(1ms);
    EXPECT_EQ(api.log().filter(QStringLiteral("startDownload")).last(), QStringLiteral("startDownload fresh-720"));

    // The restarted job expires again: this time it fails.
    wait(2s);
    EXPECT_EQ(job->state, JobState::failed);
    EXPECT_EQ(job->errorKind, QStringLiteral("expired_format_ref"));
    EXPECT_EQ(job->errorMessage, failureMessage(QStringLiteral("expired_format_ref")));
    EXPECT_TRUE(job->retryable);
}

// The lookup succeeds but offers 480p where the job wants 720p. The engine must not fall back to a
// neighbouring quality, and the failure is not retryable: the user has to open the video again and
// choose.
TEST_F(EngineTest, AnExpiredFormatWhoseQualityIsGoneFailsForGood) {
    startEngine();
    api.startDownloadAnswers.fail(expiredRef());
    ExtractResult found;
    found.formats = {videoItem(QStringLiteral("fresh-480"), 480)};
    api.extractAnswers.answer(found);
    Job job = add();
    EXPECT_EQ(job->state, JobState::failed);
    EXPECT_EQ(job->errorMessage, QStringLiteral("That quality is no longer offered. Open the video again."));
    EXPECT_FALSE(job->retryable);
    EXPECT_EQ(transport.log().filter(QStringLiteral("discardPartial")).size(), 2) << "before the start, and at the failure";
}

// Adds a helper that breaks a running transfer again and again, so the tests can compare the
// back-off and the number of reconnects under different progress.
class ReconnectTest : public EngineTest {
public:
    // Breaks the job's transfer `breaks` times, each after `gain` bytes of new progress, and
    // answers when the transport was asked to continue.
    std::vector<qint64> breakRepeatedly(const Job &job, int breaks, qint64 gain, std::optional<int> code = {}) {
        std::vector<qint64> continued;
        // Answering true means the transport continues from its partial file. The moment is noted
        // as absolute clock time and turned into a wait further down.
        transport.resumePartialAnswers.runByDefault([&] {
            continued.push_back(clock.nowMs());
            return true;
        });
        qint64 done = 0;
        for (int i = 0; i < breaks; ++i) {
            // Progress adds up over the breaks. With a gain of one MiB the third break reports 3
            // of 100 MiB, a fraction of 0.03; with a gain of 0 the transfer stays at the start.
            done += gain;
            transport.emitEvent(progressEvent(job->id, double(done) / (100 * MiB), 100 * MiB));
            const qint64 brokeAt = clock.nowMs();
            transport.emitEvent(failedEvent(job->id, code));
            // Longer than the longest back-off expected, 8 s, so a reconnect has happened before
            // the next break and each round adds at most one entry.
            wait(30s);
            // An entry later than the break was added in this round and is still a clock time. If
            // the engine gave up and added none, the last entry is already a short wait, such as
            // 8000, and must not be reduced a second time. This relies on clock times being larger
            // than the waits.
            if (!continued.empty() && continued.back() > brokeAt)
                continued.back() -= brokeAt; // keep only the wait
        }
        return continued;
    }
};

// Four breaks give three waits, each twice the one before. The fourth break finds the budget spent
// and fails the job at once, which is why no fourth wait appears.
TEST_F(ReconnectTest, ATransferWithoutProgressIsReconnectedThreeTimesThenFails) {
    startEngine();
    Job job = downloadingJob();
    const std::vector<qint64> waits = breakRepeatedly(job, 4, 0);
    EXPECT_EQ(waits, (std::vector<qint64>{2000, 4000, 8000}));
    EXPECT_EQ(job->state, JobState::failed);
    EXPECT_EQ(job->errorMessage, QStringLiteral("The connection broke. Tap retry to continue."));
    EXPECT_EQ(job->errorKind, QStringLiteral("transfer_failed"));
    EXPECT_TRUE(job->retryable);
}

// Each break follows a new MiB, so the back-off starts over at 2 s instead of doubling. The total
// over all windows still counts: ten reconnects are granted and the eleventh break fails the job,
// however much progress was made.
TEST_F(ReconnectTest, ProgressOfAMebibyteOpensANewWindowUpToTenReconnectsInAll) {
    startEngine();
    Job job = downloadingJob();
    const std::vector<qint64> waits = breakRepeatedly(job, 11, MiB);
    EXPECT_EQ(waits, std::vector<qint64>(10, 2000));
    EXPECT_EQ(job->state, JobState::failed);
    EXPECT_EQ(job->errorKind, QStringLiteral("transfer_failed"));
}

TEST_F(ReconnectTest, ARefusedFileFailsWithItsOwnMessageOnceTheBudgetIsSpent) {
    startEngine();
    Job job = downloadingJob();
    // A 403 passes through the same reconnects as a broken connection. The status code matters at
    // the end, where it selects link_refused and its message instead of transfer_failed.
    breakRepeatedly(job, 4, 0, 403);
    EXPECT_EQ(job->state, JobState::failed);
    EXPECT_EQ(job->errorMessage, QStringLiteral("The server refused the file. Try again."));
    EXPECT_EQ(job->errorKind, QStringLiteral("link_refused"));
    EXPECT_TRUE(job->retryable);
}

// A transfer cut short because the app's process ended continues at once from its partial file
// and costs none of the reconnects: the budget is whole for the broken connections after it.
TEST_F(ReconnectTest, ARestartOfTheAppIsNotAReconnect) {
    startEngine();
    Job job = downloadingJob();
    std::vector<qint64> continued;
    transport.resumePartialAnswers.runByDefault([&] {
        continued.push_back(clock.nowMs());
        return true;
    });
    // Five interruptions without progress are more than the three reconnects such a transfer gets,
    // so the job would already have failed if they were counted.
    for (int i = 0; i < 5; ++i) {
        auto interrupted = std::make_shared<TransportStatusEvent>(job->id, TransportStatus::failed);
        // This flag is what sets a transfer ended with the app's process apart from a broken
        // connection; the status is failed in both cases.
        interrupted->interrupted = true;
        const qint64 at = clock.nowMs();
        transport.emitEvent(interrupted);
        settle();
        ASSERT_EQ(continued.size(), std::size_t(i + 1));
        EXPECT_EQ(continued.back(), at) << "no back-off before continuing";
        wait(30s);
    }
    continued.clear();
    // The full series of 2, 4 and 8 s shows that the interruptions used up neither the budget nor
    // the first steps of the back-off.
    const std::vector<qint64> waits = breakRepeatedly(job, 4, 0);
    EXPECT_EQ(waits, (std::vector<qint64>{2000, 4000, 8000}));
    EXPECT_EQ(job->state, JobState::failed);
}

TEST_F(EngineTest, ANameTheFileSystemRefusesFailsTheJobWithoutFetchingAgain) {
    startEngine();
    Job job = downloadingJob();
    // Taken after the transfer has started, so that the comparison at the end catches just the
    // transfers begun after the refusal.
    const int enqueues = count(QStringLiteral("enqueue"));
    auto refused = std::make_shared<TransportStatusEvent>(job->id, TransportStatus::failed);
    refused->nameTooLong = true;
    transport.emitEvent(refused);
    // Well beyond every reconnect wait, so a wrongly scheduled reconnect would have shown up in
    // the counts below.
    wait(60s);
    EXPECT_EQ(job->state, JobState::failed);
    EXPECT_EQ(job->errorKind, QStringLiteral("transfer_failed"));
    EXPECT_EQ(job->errorMessage,
              QStringLiteral("The file was downloaded but could not be saved to Downloads. Tap retry."));
    EXPECT_TRUE(job->retryable);
    EXPECT_EQ(count(QStringLiteral("enqueue")), enqueues);
    EXPECT_EQ(count(QStringLiteral("resumePartial")), 1) << "only the first start of the transfer";
}

TEST_F(EngineTest, OnlyASizeTheServiceAnnouncedIsHandedToTheTransport) {
    startEngine();
    // The lookup's exact size is not the prepared file's: it is not handed on.
    serverJob(QStringLiteral("s1"), JobPhase::preparing);
    // The service announces 5 MB for a file the lookup called exactly 4 MB. The two differ on
    // purpose, so the request shows which one was used.
    api.statusAnswers.answer(statusIn(JobPhase::ready, 5'000'000));
    Job job = add(videoChoice(QStringLiteral("ref-720"), QStringLiteral("720p"), 4'000'000, true));
    wait(3s);
    ASSERT_EQ(job->state, JobState::downloading);
    EXPECT_EQ(transport.callsTo(QStringLiteral("resumePartial")).back().request->sizeBytes, 5'000'000);
    serverJob(QStringLiteral("s2"));
    // The different link makes this a download of its own. No size is announced for it, so the
    // request carries -1 rather than the lookup's 4 MB, even though that is marked exact.
    Job other = add(videoChoice(QStringLiteral("ref-480"), QStringLiteral("480p"), 4'000'000, true),
                    QStringLiteral("https://videos.example/other"));
    ASSERT_EQ(other->state, JobState::downloading);
    EXPECT_EQ(transport.callsTo(QStringLiteral("resumePartial")).back().request->sizeBytes, -1);
}

// A 404 is not cured by continuing the partial file, so the engine asks for a new server job. With
// s1 the limit of three replacements makes four starts; the next 404 ends the job as link_refused.
TEST_F(EngineTest, AMissingFileWhileTheServiceSaysReadyGetsAFreshServerJobAtMostThreeTimes) {
    startEngine();
    Job job = downloadingJob(QStringLiteral("s1"));
    for (const char *next : {"s2", "s3", "s4"}) {
        // Puts 500 of 1000 bytes on the job first. Otherwise the check for bytesDone being 0 would
        // hold even if the restart forgot to reset it.
        transport.emitEvent(progressEvent(job->id, 0.5, 1000));
        serverJob(QString::fromLatin1(next));
        transport.emitEvent(failedEvent(job->id, 404));
        wait(30s);
        EXPECT_EQ(job->state, JobState::downloading);
        EXPECT_EQ(job->serverId, QString::fromLatin1(next));
        EXPECT_EQ(job->bytesDone, 0) << "a fresh server job starts from byte 0";
        EXPECT_TRUE(job->restarted);
    }
    transport.emitEvent(failedEvent(job->id, 404));
    wait(30s);
    EXPECT_EQ(job->state, JobState::failed);
    EXPECT_EQ(job->errorKind, QStringLiteral("link_refused"));
    EXPECT_EQ(api.count(QStringLiteral("startDownload")), 4);
}

// Before continuing, the engine asks the service about the server job. When that has failed, its
// own error replaces transfer_failed and the remaining reconnects are not used.
TEST_F(EngineTest, AFailedServerJobFoundWhileReconnectingEndsTheJob) {
    startEngine();
    Job job = downloadingJob();
    api.statusAnswers.answer(failedStatus(QStringLiteral("source_unavailable"), true));
    transport.emitEvent(failedEvent(job->id));
    // Covers the first back-off of 2 s, after which the status is looked at.
    wait(3s);
    EXPECT_EQ(job->state, JobState::failed);
    EXPECT_EQ(job->errorKind, QStringLiteral("source_unavailable"));
    EXPECT_FALSE(job->retryable);
    EXPECT_GE(transport.log().filter(QStringLiteral("discardPartial")).size(), 2);
}

// One disk and one download size, and the number of bytes the message should name if the job is
// stopped.
struct SpaceCase {
    const char *name;
    qint64 size;
    // An exact size is held to the full need of twice the size plus 50 MB. An estimate stops a job
    // only when less than half of it is free.
    bool exact;
    qint64 free;
    std::optional<qint64> missing; // none: the job starts
};

void PrintTo(const SpaceCase &row, std::ostream *out) {
    *out << row.name;
}

class SpaceBeforeStartTest : public EngineTest, public ::testing::WithParamInterface<SpaceCase> {};

// Checks the space reckoned before the service is asked for anything: a job stopped here must not
// have used a start.
TEST_P(SpaceBeforeStartTest, OnlyAClearlyTooSmallDiskStopsAJobBeforeItStarts) {
    const SpaceCase &row = GetParam();
    startEngine();
    transport.freeSpaceAnswers.byDefault(row.free);
    if (!row.missing)
        serverJob(QStringLiteral("s1"), JobPhase::preparing);
    // Keeps a started job at preparing, so the passing rows end there and the later check before
    // the transfer plays no part.
    api.statusAnswers.byDefault(statusIn(JobPhase::preparing));
    Job job = add(videoChoice(QStringLiteral("ref-720"), QStringLiteral("720p"), row.size, row.exact));
    if (!row.missing) {
        EXPECT_EQ(job->state, JobState::preparing);
        return;
    }
    EXPECT_EQ(job->state, JobState::failed);
    EXPECT_EQ(job->errorKind, QStringLiteral("no_space"));
    EXPECT_EQ(job->errorMessage, DownloadEngine::noSpaceMessage(*row.missing, QStringLiteral("computer")));
    EXPECT_EQ(api.count(QStringLiteral("startDownload")), 0);
}

constexpr qint64 S = 100'000'000;
// For S = 100 MB the full need is 2 × 100 + 50 = 250 MB. An estimate passes with 50 MB free; one
// byte less stops it, yet the message names what is missing from the full need, 250,000,000 -
// 49,999,999 = 200,000,001 bytes. An exact size with 249,999,999 free lacks 1 byte.
INSTANTIATE_TEST_SUITE_P(
    Disks, SpaceBeforeStartTest,
    ::testing::Values(SpaceCase{"estimateJustEnough", S, false, S / 2, std::nullopt},
                      SpaceCase{"estimateTooSmall", S, false, S / 2 - 1, 2 * S + 50'000'000 - (S / 2 - 1)},
                      SpaceCase{"exactJustEnough", S, true, 2 * S + 50'000'000, std::nullopt},
                      SpaceCase{"exactTooSmall", S, true, 2 * S + 49'999'999, 1},
                      // A size from the service near the largest number: the sums stop there.
                      SpaceCase{"absurdSize", std::numeric_limits<qint64>::max() - 5, true, 1000,
                                std::numeric_limits<qint64>::max() - 1000}),
    [](const auto &info) { return std::string(info.param.name); });

// Amounts are shown in decimal units. A single missing byte is raised to 1.0 MB, since a smaller
// figure would round to nothing useful, and 2,500,000,000 bytes become 2.50 GB.
TEST(NoSpaceMessageTest, NamesAtLeastOneMegabyte) {
    EXPECT_EQ(DownloadEngine::noSpaceMessage(1, QStringLiteral("computer")),
              QStringLiteral("Not enough free space on your computer. Free up about 1.0 MB, then tap Try again."));
    EXPECT_EQ(DownloadEngine::noSpaceToSaveMessage(2'500'000'000),
              QStringLiteral("Downloaded, but there isn't enough free space to save it. Free up about 2.50 GB, then tap Try again."));
    EXPECT_EQ(DownloadEngine::ranOutOfSpaceMessage(QStringLiteral("computer")),
              QStringLiteral("Your computer ran out of space. Free up some space, then tap Try again."));
}

class SpaceInFlightTest : public EngineTest, public ::testing::WithParamInterface<bool> {};

// Two transfers of 400 MB and 300 MB with 100 MB and 50 MB done, and a 900 MB file being saved:
// a new 100 MB transfer needs 100 + 300 + 250 + the largest (900) + 50 MB free.
TEST_P(SpaceInFlightTest, ANewTransferCountsWhatTheOthersStillNeed) {
    const bool enough = GetParam();
    // Three jobs are already under way when the new one is added. With the limit at four it gets a
    // slot and reaches the space check instead of waiting.
    jobLimit = 4;
    startEngine();
    constexpr qint64 M = 1'000'000;
    Job a = downloadingJob(QStringLiteral("sa"), videoChoice(QStringLiteral("a"), QStringLiteral("720p"), 400 * M, true),
                           QStringLiteral("https://videos.example/a"));
    Job b = downloadingJob(QStringLiteral("sb"), videoChoice(QStringLiteral("b"), QStringLiteral("720p"), 300 * M, true),
                           QStringLiteral("https://videos.example/b"));
    Job c = downloadingJob(QStringLiteral("sc"), videoChoice(QStringLiteral("c"), QStringLiteral("720p"), 900 * M, true),
                           QStringLiteral("https://videos.example/c"));
    // A quarter of 400 MB leaves 300 MB to fetch; below, 50 of 300 MB leaves 250 MB. These
    // remainders enter the sum, not the full sizes.
    transport.emitEvent(progressEvent(a->id, 0.25, 400 * M));
    transport.emitEvent(progressEvent(b->id, 50.0 / 300, 300 * M));
    // The answer takes an hour, which holds c in the saving state while the new job is checked.
    transport.saveToDownloadsAnswers.answer(QStringLiteral("/home/u/Downloads/Tarvik/c.mp4"), 1h);
    transport.emitEvent(statusEvent(c->id, TransportStatus::complete));
    settle();
    ASSERT_EQ(c->state, JobState::saving);

    const qint64 need = 1600 * M;
    // Set after the other three have started, because their own checks would otherwise meet this
    // tight figure. One byte separates the two rows, so a wrong term in the sum shows up in one of
    // them.
    transport.freeSpaceAnswers.byDefault(enough ? need : need - 1);
    serverJob(QStringLiteral("sn"));
    Job job = add(videoChoice(QStringLiteral("n"), QStringLiteral("720p"), 100 * M, true),
                  QStringLiteral("https://videos.example/n"));
    if (enough) {
        EXPECT_EQ(job->state, JobState::downloading);
        EXPECT_EQ(transport.callsTo(QStringLiteral("enqueue")).back().id, job->id);
    } else {
        EXPECT_EQ(job->state, JobState::failed);
        EXPECT_EQ(job->errorKind, QStringLiteral("no_space"));
        EXPECT_EQ(job->errorMessage, DownloadEngine::noSpaceMessage(1, QStringLiteral("computer")));
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, SpaceInFlightTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "enough" : "oneByteShort"; });

// The sizes reported with the progress replace the modest 1000 bytes of the choices. Two
// remainders of the largest number minus 1 add up to 2^64 - 4, which would wrap to -4 in 64 bits
// and make the disk look large enough. The sum has to stop at the largest number instead.
TEST_F(EngineTest, AbsurdSizesOfTransfersInFlightSaturateTheSpaceNeeded) {
    jobLimit = 4;
    startEngine();
    constexpr qint64 huge = std::numeric_limits<qint64>::max() - 1;
    Job a = downloadingJob(QStringLiteral("sa"), videoChoice(QStringLiteral("a"), QStringLiteral("720p"), 1000, true),
                           QStringLiteral("https://videos.example/a"));
    Job b = downloadingJob(QStringLiteral("sb"), videoChoice(QStringLiteral("b"), QStringLiteral("720p"), 1000, true),
                           QStringLiteral("https://videos.example/b"));
    transport.emitEvent(progressEvent(a->id, 0, huge));
    transport.emitEvent(progressEvent(b->id, 0, huge));
    transport.freeSpaceAnswers.byDefault(qint64(1) << 40);
    serverJob(QStringLiteral("sn"));
    Job job = add(videoChoice(QStringLiteral("n"), QStringLiteral("720p"), 100, true), QStringLiteral("https://videos.example/n"));
    EXPECT_EQ(job->state, JobState::failed);
    EXPECT_EQ(job->errorKind, QStringLiteral("no_space"));
    EXPECT_EQ(job->errorMessage,
              DownloadEngine::noSpaceMessage(std::numeric_limits<qint64>::max() - (qint64(1) << 40), QStringLiteral("computer")));
}

// The free space is reckoned again before a transfer starts and before a confirmed pause
// resumes. A job removed while that answer is awaited leaves nothing of itself in the engine,
// and the answer starts no transfer for it.
struct RemovedDuringSpaceCheckCase {
    const char *name;
    // Leaves a job of 1 MB waiting for the free space.
    Job (*reachCheck)(EngineTest &t);
};

void PrintTo(const RemovedDuringSpaceCheckCase &row, std::ostream *out) {
    *out << row.name;
}

// One TiB, far more than the 1 MB job needs. The late answer would therefore allow the transfer,
// and only the removal can be what prevents it.
constexpr qint64 plentyFree = qint64(1) << 40;

FormatChoice exactMegabyte() {
    return videoChoice(QStringLiteral("ref-720"), QStringLiteral("720p"), 1'000'000, true);
}

class RemovedDuringSpaceCheckTest : public EngineTest,
                                    public ::testing::WithParamInterface<RemovedDuringSpaceCheckCase> {};

TEST_P(RemovedDuringSpaceCheckTest, TheAnswerFindsNothingToMark) {
    startEngine();
    Job job = GetParam().reachCheck(*this);
    ASSERT_TRUE(job);
    // Confirms that the row stopped at the right moment: the question about free space is the
    // transport's latest call and nothing has followed it.
    ASSERT_EQ(transport.calls.back().operation, QStringLiteral("freeSpace")) << "the answer is still awaited";
    ASSERT_EQ(engine->runtimeCount(), 1);
    transport.calls.clear();

    // The answer is due after 2 s, so the 10 s below let it arrive at a job that is gone. The log
    // is compared as a whole, which rules out any enqueue or resume in its wake.
    start(engine->remove(job->id));
    wait(10s); // the answer comes meanwhile
    EXPECT_TRUE(engine->jobs().empty());
    EXPECT_EQ(engine->runtimeCount(), 0);
    EXPECT_EQ(transport.log(), (QStringList{QStringLiteral("cancel ") + job->id, QStringLiteral("cleanUp ") + job->id,
                                            QStringLiteral("cleanUp ") + job->id}));
    // The store is read as well, because a late write after the answer would bring the removed job
    // back at the next load.
    auto loading = start(store->loadAll());
    settle();
    EXPECT_TRUE(loading->value->records.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Checks, RemovedDuringSpaceCheckTest,
    ::testing::Values(
        RemovedDuringSpaceCheckCase{"beforeTheTransfer",
                                    [](EngineTest &t) {
                                        // The first answer is for the check before the server job.
                                        t.transport.freeSpaceAnswers.answer(plentyFree).answer(plentyFree, 2s);
                                        t.serverJob(QStringLiteral("s1"));
                                        return t.add(exactMegabyte());
                                    }},
        RemovedDuringSpaceCheckCase{"beforeResumingAPause",
                                    [](EngineTest &t) {
                                        // The job has to be downloading before the delayed answer
                                        // is queued; queued earlier, that answer would be used up
                                        // by the checks of the start.
                                        Job job = t.downloadingJob(QStringLiteral("s1"), exactMegabyte());
                                        t.transport.pauseAnswers.answer(true);
                                        t.start(t.engine->pause(job->id));
                                        t.settle();
                                        // The transport accepting the pause is not enough: this
                                        // event confirms it, and resuming a confirmed pause is
                                        // what asks for the free space again.
                                        t.transport.emitEvent(statusEvent(job->id, TransportStatus::paused));
                                        t.settle();
                                        t.transport.freeSpaceAnswers.answer(plentyFree, 2s);
                                        t.start(t.engine->resume(job->id));
                                        t.settle();
                                        return job;
                                    }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EngineTest, RetryOfASavedJobStartsANewServerJobAndLeavesTheFile) {
    startEngine();
    Job job = downloadingJob(QStringLiteral("s1"));
    transport.saveToDownloadsAnswers.answer(QStringLiteral("/home/u/Downloads/Tarvik/Clip - 720p.mp4"));
    transport.emitEvent(statusEvent(job->id, TransportStatus::complete));
    settle();
    ASSERT_EQ(job->state, JobState::saved);
    const int cleanUpsBefore = count(QStringLiteral("cleanUp"));

    serverJob(QStringLiteral("s2"));
    auto retried = start(engine->retry(job->id));
    settle();
    // An empty Job means that no other job stands in for this one: the same job was restarted, as
    // its new serverId shows.
    EXPECT_EQ(retried->value, Job());
    EXPECT_EQ(job->serverId, QStringLiteral("s2"));
    EXPECT_EQ(job->state, JobState::downloading);
    EXPECT_EQ(count(QStringLiteral("deleteFile")), 0);
    EXPECT_EQ(count(QStringLiteral("cleanUp")), cleanUpsBefore);
}

// Retrying the canceled job would create a second copy of a download that is already queued. The
// engine hands back the waiting twin instead and leaves the canceled job as it is.
TEST_F(EngineTest, RetryWhileTheSameDownloadWaitsAnswersThatJob) {
    startEngine();
    Job first = downloadingJob(QStringLiteral("s1"));
    start(engine->cancel(first->id));
    settle();
    // Three other downloads take up the slots, so the twin added next stays waiting. The links
    // differ, which keeps them from matching the canceled one.
    for (int i = 2; i <= 4; ++i)
        downloadingJob(QStringLiteral("s%1").arg(i), videoChoice(QStringLiteral("r%1").arg(i)),
                       QStringLiteral("https://videos.example/%1").arg(i));
    Job twin = add(); // same link, quality and extension as the canceled one; no slot is free
    ASSERT_EQ(twin->state, JobState::waiting);
    auto retried = start(engine->retry(first->id));
    settle();
    EXPECT_EQ(retried->value, twin);
    EXPECT_EQ(first->state, JobState::canceled);
}

TEST_F(EngineTest, PauseWhileReconnectingIsRefusedWithoutAskingTheTransport) {
    startEngine();
    Job job = downloadingJob();
    transport.emitEvent(failedEvent(job->id));
    // Lets the failure be handled without running out the back-off, so the job is caught between
    // the break and the next attempt, when there is no running transfer to pause.
    settle();
    ASSERT_TRUE(job->reconnecting);
    auto paused = start(engine->pause(job->id));
    settle();
    EXPECT_EQ(paused->value, false);
    EXPECT_EQ(count(QStringLiteral("pause")), 0);
}

// What remove does depends on where the job ended: a file in Downloads belongs to the user and is
// left alone, one saved in the app's own folder is deleted, and a canceled job has its leftovers
// cleaned up.
TEST_F(EngineTest, RemoveKeepsFilesInDownloadsAndTidiesTheRest) {
    startEngine();
    const QString privatePath = QDir(dir.path()).filePath(QStringLiteral("saved/Tarvik/p.mp4"));
    Job inDownloads = downloadingJob(QStringLiteral("s1"), videoChoice(QStringLiteral("a")), QStringLiteral("https://v.example/a"));
    Job inPrivate = downloadingJob(QStringLiteral("s2"), videoChoice(QStringLiteral("b")), QStringLiteral("https://v.example/b"));
    // The answers are used in the order of the complete events below, so the first job ends in
    // Downloads and the second in the private folder.
    transport.saveToDownloadsAnswers.answer(QStringLiteral("/home/u/Downloads/Tarvik/a.mp4")).answer(privatePath);
    transport.emitEvent(statusEvent(inDownloads->id, TransportStatus::complete));
    transport.emitEvent(statusEvent(inPrivate->id, TransportStatus::complete));
    Job canceled = downloadingJob(QStringLiteral("s3"), videoChoice(QStringLiteral("c")), QStringLiteral("https://v.example/c"));
    start(engine->cancel(canceled->id));
    settle();
    // Drops the calls of the saves and the cancel, so the log compared below holds just what the
    // three removals caused.
    transport.calls.clear();

    for (const Job &job : {inDownloads, inPrivate, canceled})
        start(engine->remove(job->id));
    settle();
    EXPECT_EQ(transport.log(), (QStringList{QStringLiteral("deleteFile ") + privatePath,
                                            QStringLiteral("cleanUp ") + canceled->id}));
    EXPECT_TRUE(engine->jobs().empty());
    auto loading = start(store->loadAll());
    settle();
    EXPECT_TRUE(loading->value->records.empty());
}

} // namespace
} // namespace engine_testing
