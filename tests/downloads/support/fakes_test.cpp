/*
 * Checks the two fakes themselves, so that tests built on them can rely on their scripts, records
 * and events. Answers that come at once are awaited with runTask(). For delayed ones, keep()
 * stores the answer in an optional while the test moves a virtual clock by hand, so no real time
 * passes. Most tests follow the same order: script the answers, make the calls, then compare
 * results and the recorded log.
 */
#include "api/errors.h"
#include "async/virtual_clock.h"
#include "async/with_timeout.h"
#include "downloads/support/fake_downloader_api.h"
#include "downloads/support/fake_file_transport.h"
#include "support/task_runner.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace std::chrono_literals;
using testing_support::FakeDownloaderApi;
using testing_support::FakeFileTransport;
using testing_support::runTask;

DownloadStatus statusIn(JobPhase phase) {
    DownloadStatus status;
    status.phase = phase;
    return status;
}

// Awaits `task` and keeps its answer, so that a test can move a virtual clock meanwhile.
template<typename T>
QCoro::Task<> keep(QCoro::Task<T> task, std::optional<T> &answer) {
    // The optional is filled only after the await, so while it is empty the task is still waiting
    // or has thrown. It is held by reference and must outlive the coroutine.
    answer.emplace(co_await task);
}

TEST(FakeDownloaderApiTest, AnswersInTheOrderScriptedAndRecordsEachCall) {
    FakeDownloaderApi api;
    // Each operation has its own queue: the startDownload calls made below before the first status
    // call do not use up these two answers.
    api.statusAnswers.answer(statusIn(JobPhase::preparing)).answer(statusIn(JobPhase::ready));
    api.startDownloadAnswers
        .fail(ApiException(429, QStringLiteral("rate_limited_active_downloads"),
                           QStringLiteral("Too many downloads."), true, 40))
        .answer(StartedDownload{QStringLiteral("s1"), JobPhase::queued, QStringLiteral("/f")});

    try {
        runTask(api.startDownload(QStringLiteral("ref-a")));
        // Without this line a fake that returned normally would skip the catch block, and the
        // missing exception would go unnoticed.
        ADD_FAILURE() << "the scripted failure was not raised";
    } catch (const ApiException &error) {
        EXPECT_TRUE(error.isActiveLimit());
        EXPECT_EQ(error.retryAfterSeconds, 40);
    }
    EXPECT_EQ(runTask(api.startDownload(QStringLiteral("ref-a"))).jobId, QStringLiteral("s1"));
    EXPECT_EQ(runTask(api.status(QStringLiteral("s1"))).phase, JobPhase::preparing);
    EXPECT_EQ(runTask(api.status(QStringLiteral("s1"))).phase, JobPhase::ready);
    runTask(api.route(QStringLiteral("https://v.example/1"))); // answers at once by default

    // The call that failed is logged too, as recording comes before the answer; hence two
    // startDownload lines for one started job.
    EXPECT_EQ(api.log(), (QStringList{"startDownload ref-a", "startDownload ref-a", "status s1",
                                      "status s1", "route https://v.example/1"}));
    EXPECT_EQ(api.count(QStringLiteral("status")), 2);
}

TEST(FakeDownloaderApiTest, AnUnscriptedCallFailsTheTest) {
    FakeDownloaderApi api;
    ::testing::TestPartResultArray failures;
    // Declared outside the block because the checks must run after the reporter is gone. While it
    // lives, failures on this thread land in `failures` and do not count against this test, and
    // that would include failures of the checks themselves.
    bool threw = false;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
            &failures);
        try {
            runTask(api.status(QStringLiteral("s1")));
        } catch (const std::logic_error &) {
            threw = true;
        }
    }
    EXPECT_TRUE(threw);
    // An ASSERT, since reading result 0 from an empty array would abort the whole test program.
    ASSERT_EQ(failures.size(), 1);
    const std::string message = failures.GetTestPartResult(0).message();
    EXPECT_NE(message.find("nothing scripted for status"), std::string::npos);
}

TEST(FakeDownloaderApiTest, ADelayedAnswerComesWhenTheVirtualClockGetsThere) {
    async::VirtualClock clock;
    FakeDownloaderApi api(&clock);
    api.statusAnswers.answer(statusIn(JobPhase::ready), 10s);

    std::optional<DownloadStatus> answer;
    // QCoro tasks start at once, so keep() has already run up to its await when the clock first
    // moves.
    auto waiting = keep(api.status(QStringLiteral("s1")), answer);
    // 9999 ms is one short of the 10 s delay; the next single millisecond reaches exactly 10,000,
    // and the answer must be there at that moment, not after it.
    clock.advance(9999ms);
    EXPECT_FALSE(answer);
    clock.advance(1ms);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->phase, JobPhase::ready);
}

TEST(FakeDownloaderApiTest, JudgesAddressesAndHeadersLikeTheRealClient) {
    FakeDownloaderApi api;
    const QString hosted = QStringLiteral("https://files.tarvik.example/d/abcdefghij0123456789");
    EXPECT_EQ(api.safeDownloadUrl(hosted), hosted);
    // Same scheme and path as the address above, so the host alone makes the difference.
    const QString foreign = QStringLiteral("https://elsewhere.example/d/abcdefghij0123456789");
    EXPECT_EQ(api.safeDownloadUrl(foreign), std::nullopt);
    // An ASSERT, because the indexed reads below need both entries; they also fix the order of the
    // headers.
    ASSERT_EQ(api.fileHeaders().size(), 2);
    EXPECT_EQ(api.fileHeaders()[0].first, QStringLiteral("User-Agent"));
    EXPECT_EQ(api.fileHeaders()[1], qMakePair(QStringLiteral("Accept"), QStringLiteral("*/*")));
}

// Apart from the id the values are constant, so two requests built with the same id compare equal.
// The recording test relies on that.
TransportRequest request(const QString &id) {
    return {id, QStringLiteral("https://files.tarvik.example/d/abcdefghij0123456789"), {},
            QStringLiteral("Clip.mp4"), QStringLiteral("Clip")};
}

// What a subscriber saw, one line per event.
QString describe(const TransportEvent &event) {
    // The pointer form gives null for another type and falls through. The reference form below
    // throws std::bad_cast if the event is no progress event either, so an unexpected type cannot
    // pass silently.
    if (const auto *status = dynamic_cast<const TransportStatusEvent *>(&event)) {
        return QStringLiteral("%1 status %2 code %3")
            .arg(event.id)
            .arg(static_cast<int>(status->status))
            .arg(status->statusCode.value_or(0));
    }
    const auto &progress = dynamic_cast<const TransportProgressEvent &>(event);
    return QStringLiteral("%1 progress %2 of %3")
        .arg(event.id)
        .arg(progress.progress)
        .arg(progress.expectedBytes);
}

TEST(FakeFileTransportTest, DeliversEventsToTheSubscriberInOrder) {
    async::VirtualClock clock;
    FakeFileTransport transport(&clock);
    QStringList seen;
    QObject subscriber;
    // Sender and receiver live in the same thread, so the connection is direct and `seen` has
    // grown by the time an emit call returns.
    QObject::connect(&transport, &FileTransport::events, &subscriber,
                     [&](std::shared_ptr<const TransportEvent> event) {
                         seen << describe(*event);
                     });
    EXPECT_EQ(transport.subscriberCount(), 1);

    // The scripted transport reports the task as it accepts it, as the real one may.
    transport.enqueueAnswers.run([&] {
        transport.emitStatus(TransportStatusEvent(QStringLiteral("j1"), TransportStatus::enqueued));
        return true;
    });
    EXPECT_TRUE(runTask(transport.enqueue(request(QStringLiteral("j1")))));
    // The event was raised while the scripted answer was being worked out, so it is seen although
    // the clock has not moved.
    EXPECT_EQ(seen, QStringList{"j1 status 0 code 0"});

    // Scheduled out of order on purpose of the check: this event is due at 2 s, the one after it
    // at 1 s, and the j2 failure is emitted at once. The expected lines are therefore j2, then the
    // progress, then this one.
    transport.emitAfter(2s, std::make_shared<TransportStatusEvent>(QStringLiteral("j1"),
                                                                   TransportStatus::complete));
    transport.emitAfter(1s, std::make_shared<TransportProgressEvent>(QStringLiteral("j1"), 0.5,
                                                                     2000, 1.5));
    TransportStatusEvent failed(QStringLiteral("j2"), TransportStatus::failed);
    failed.statusCode = 404;
    transport.emitStatus(failed);
    clock.run();

    EXPECT_EQ(seen, (QStringList{"j1 status 0 code 0", "j2 status 4 code 404",
                                 "j1 progress 0.5 of 2000", "j1 status 3 code 0"}));
}

TEST(FakeFileTransportTest, RecordsCallsAndRaisesTheSavingExceptions) {
    FakeFileTransport transport;
    transport.saveToDownloadsAnswers.fail(NotEnoughSpaceException(1234))
        .fail(UnverifiedFileException())
        .answer(QStringLiteral("/home/u/Downloads/Tarvik/Clip.mp4"));
    transport.freeSpaceAnswers.answer(5'000'000);

    try {
        runTask(transport.saveToDownloads(request(QStringLiteral("j1")), false));
        ADD_FAILURE() << "no exception";
    } catch (const NotEnoughSpaceException &error) {
        EXPECT_EQ(error.missing, 1234);
        EXPECT_STREQ(error.what(), "not enough space, 1234 bytes missing");
    }
    // EXPECT_THROW looks at the type only. The inner catch checks the message and throws the
    // exception on, so that the macro still sees it.
    EXPECT_THROW(
        {
            try {
                runTask(transport.saveToDownloads(request(QStringLiteral("j1")), true));
            } catch (const UnverifiedFileException &error) {
                EXPECT_STREQ(error.what(), "no verified file to save");
                throw;
            }
        },
        UnverifiedFileException);
    EXPECT_EQ(runTask(transport.saveToDownloads(request(QStringLiteral("j1")), true)),
              QStringLiteral("/home/u/Downloads/Tarvik/Clip.mp4"));
    EXPECT_EQ(runTask(transport.freeSpace()), 5'000'000);
    EXPECT_EQ(runTask(transport.freeSpace()), std::nullopt); // back to the default
    EXPECT_EQ(runTask(transport.presence(QStringLiteral("j1"))), TransferPresence::none);
    runTask(transport.deleteFile(QStringLiteral("/saved/Clip.mp4")));
    runTask(transport.prunePartials({"j1", "j2"}, {"j1"}));

    EXPECT_EQ(transport.log(),
              (QStringList{"saveToDownloads j1", "saveToDownloads j1", "saveToDownloads j1",
                           "freeSpace", "freeSpace", "presence j1", "deleteFile /saved/Clip.mp4",
                           "prunePartials"}));
    // The log shows only the id, so the `privately` flag and the full request are checked on the
    // recorded entries.
    const auto saves = transport.callsTo(QStringLiteral("saveToDownloads"));
    ASSERT_EQ(saves.size(), 3u);
    EXPECT_FALSE(saves[0].privately);
    EXPECT_TRUE(saves[1].privately);
    EXPECT_EQ(saves[0].request, request(QStringLiteral("j1")));
    // request() passes no such name, so the folder comes from TransportRequest itself.
    EXPECT_EQ(saves[0].request->folder, QStringLiteral("Tarvik"));
    EXPECT_EQ(transport.calls.back().liveIds, QSet<QString>{"j1"});
}

TEST(FakeFileTransportTest, ADelayedAnswerCanLoseToATimeLimit) {
    async::VirtualClock clock;
    FakeFileTransport transport(&clock);
    transport.presenceAnswers.answer(TransferPresence::active, 15s);
    const qint64 start = clock.nowMs();

    // Two layers: the outer optional is empty while the task runs, the inner one is what
    // withTimeout() answers, empty when the limit of 10 s comes before the answer at 15 s.
    std::optional<std::optional<TransferPresence>> answer;
    auto waiting =
        keep(async::withTimeout(clock, 10s, transport.presence(QStringLiteral("j1"))), answer);
    clock.run();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::nullopt);
    // run() carries on past the limit until the delayed answer has come due, so the clock stands
    // at 15,000 ms and not at 10,000.
    EXPECT_EQ(clock.nowMs() - start, 15'000); // the late answer still came, and was dropped
}

} // namespace
