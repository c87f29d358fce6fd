/*
 * Makes jobs in a wanted state by sending them through the engine's own enqueue() instead of
 * building them by hand. Each public helper first queues the fake API's answer to the next start
 * request, then enqueues, then checks the state reached. The answer has to be queued first,
 * because the request is made and answered while enqueue() here runs.
 */
#include "downloads_fixture.h"

#include "api/errors.h"
#include "downloads/engine/download_engine.h"
#include "support/task_runner.h"


#include <stdexcept>

namespace testing_support {

namespace {

FormatChoice choiceOf(const QString &ref, const QString &label, const QString &ext) {
    FormatChoice choice;
    choice.ref = ref;
    choice.label = label;
    choice.sizeBytes = 245'000'000;
    choice.ext = ext;
    return choice;
}

// runTask() finishes the adding, and the zero advance lets the work that follows it run, so the
// caller sees the state after the API's answer.
Job enqueue(FakeAppServices &fake, FormatChoice choice, const QString &page, const QString &title) {
    auto adding = fake.services()->engine()->enqueue(std::move(choice), [] {}, page, std::nullopt, title);
    const Job job = runTask(std::move(adding));
    fake.advance(0);
    return job;
}

// An exception works under both gtest and the Qt Quick tests, and it stops a test from going on
// with a job in the wrong state.
void expectState(const Job &job, JobState state) {
    if (job->state != state)
        throw std::runtime_error("the job is " + jobStateName(job->state).toStdString() + ", not " +
                                 jobStateName(state).toStdString());
}

} // namespace

// `page` goes into both the format ref and the page address: 1 gives "ref-w1" and 2 gives
// "ref-w2". Use a new number for each job that must count as a different download.
QString addWaitingJob(FakeAppServices &fake, const QString &title, int page) {
    fake.api().startDownloadAnswers.fail(
        ApiException(429, QStringLiteral("rate_limited_active_downloads"), QStringLiteral("Too many downloads."), true));
    const Job job = enqueue(fake, choiceOf(QStringLiteral("ref-w%1").arg(page), QStringLiteral("720p"), QStringLiteral("mp4")),
                            QStringLiteral("https://videos.example/watch?v=w%1").arg(page), title);
    expectState(job, JobState::waiting);
    return job->id;
}

QString addSameDownload(FakeAppServices &fake, const QString &jobId) {
    const Job original = fake.services()->engine()->byId(jobId);
    // The server's id is derived from the first job's, so the two differ there while page, quality
    // and type match. The file is ready at once, which takes the job straight to downloading.
    fake.api().startDownloadAnswers.answer(StartedDownload{
        QStringLiteral("server-same-%1").arg(jobId), JobPhase::ready,
        QStringLiteral("https://files.tarvik.example/d/file-of-same-%1-0123456789").arg(jobId)});
    const Job job = enqueue(fake, choiceOf(original->formatRef, original->qualityLabel, original->ext), original->pageUrl,
                            original->title);
    expectState(job, JobState::downloading);
    return job->id;
}

} // namespace testing_support
