// Quitting: the engine stops for good and the history keeps every job as it stood, so that the
// next start takes each one up again.
#include "engine_harness.h"

namespace engine_testing {
namespace {

TEST_F(EngineTest, AfterShutdownNothingRunsAndNothingIsWritten) {
    startEngine();
    serverJob(QStringLiteral("s1"), JobPhase::preparing);
    api.statusAnswers.byDefault(statusIn(JobPhase::preparing));
    Job preparing = add(videoChoice(QStringLiteral("ref-720"), QStringLiteral("720p")),
                        QStringLiteral("https://videos.example/a"));
    Job downloading = downloadingJob(QStringLiteral("s2"), videoChoice(QStringLiteral("ref-480"), QStringLiteral("480p")),
                                     QStringLiteral("https://videos.example/b"));
    wait(3s);
    ASSERT_EQ(preparing->state, JobState::preparing);
    // A status request is on its way when the app quits; it fails as the client stops.
    api.statusAnswers.clear();
    api.statusAnswers.fail(networkDown(), 1s);
    wait(1500ms);
    const int polls = api.count(QStringLiteral("status"));

    engine->shutdown();
    EXPECT_TRUE(engine->isShutDown());
    transport.emitEvent(statusEvent(downloading->id, TransportStatus::complete));
    transport.emitEvent(failedEvent(downloading->id));
    wait(30min);

    EXPECT_EQ(api.count(QStringLiteral("status")), polls) << "no poll after the quit";
    EXPECT_EQ(count(QStringLiteral("saveToDownloads")), 0) << "no transport event is taken";
    EXPECT_EQ(stored(preparing->id).state, JobState::preparing);
    EXPECT_EQ(stored(downloading->id).state, JobState::downloading);
    EXPECT_FALSE(stored(preparing->id).errorKind);

    auto late = start(engine->enqueue(videoChoice(QStringLiteral("ref-1080"), QStringLiteral("1080p")), [] {},
                                      QStringLiteral("https://videos.example/c"), std::nullopt, QStringLiteral("Late")));
    settle();
    ASSERT_TRUE(late->value);
    EXPECT_EQ(*late->value, nullptr) << "no job is made after the quit";
    EXPECT_EQ(engine->jobs().size(), 2u);
}

} // namespace
} // namespace engine_testing
