// The Downloads screen's backend on the app's services with fake neighbours, in virtual time:
// the empty page, removing and clearing finished jobs (and the question before a file kept
// inside the app goes), the messages of a refused pause and of a retry that finds its twin, and
// the tick that moves the countdown of waiting jobs while the engine is quiet.

#include "downloads_fixture.h"

#include "downloads/engine/download_engine.h"
#include "support/task_runner.h"
#include "ui/downloader_app.h"
#include "ui/downloads_backend.h"
#include "ui/job_text.h"

#include <QAbstractItemModelTester>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using testing_support::addSameDownload;
using testing_support::addWaitingJob;
using testing_support::FakeAppServices;
using testing_support::runTask;
using testing_support::writeFile;

namespace {

// The backend stays unattached until show(), so a test can prepare jobs and count timers first.
// The order of the members matters: the backend is destroyed before the app, and the app before
// the services they use. The backend is held by pointer so that a test can close the page early
// and open another.
class DownloadsBackendTest : public ::testing::Test {
protected:
    void show() {
        app.setServices(fake.services());
        backend->setApp(&app);
    }

    DownloadEngine &engine() const { return *fake.services()->engine(); }
    // A job that is no longer listed also reads as canceled. Where the difference matters, check
    // listed() too.
    JobState stateOf(const QString &id) const {
        const Job job = engine().byId(id);
        return job ? job->state : JobState::canceled;
    }
    bool listed(const QString &id) const { return engine().byId(id) != nullptr; }
    // This asks the model for data, which counts as reading the rows it passes. The progress test
    // depends on which rows were read, so it must not call this too early.
    int rowOf(const QString &id) const {
        JobListModel &jobs = *backend->jobs();
        for (int row = 0; row < jobs.rowCount(); ++row)
            if (jobs.data(jobs.index(row, 0), JobListModel::JobIdRole).toString() == id)
                return row;
        return -1;
    }
    QString statusOf(const QString &id) const {
        JobListModel &jobs = *backend->jobs();
        return jobs.data(jobs.index(rowOf(id), 0), JobListModel::StatusTextRole).toString();
    }
    QString shown() { return app.messages()->shown() ? app.messages()->text() : QString(); }
    // These are the deletions asked of the fake transport since the start of the test, not a look
    // at the disk.
    QStringList deleted() const {
        QStringList paths;
        for (const auto &call : fake.transport().callsTo(QStringLiteral("deleteFile")))
            paths << call.path;
        return paths;
    }

    FakeAppServices fake;
    DownloaderApp app;
    std::unique_ptr<DownloadsBackend> backend = std::make_unique<DownloadsBackend>();
};

TEST_F(DownloadsBackendTest, AnEmptyPageHasNothingToClearAndNoTick) {
    fake.start();
    // Counted after the services start and before the page is attached, so a difference can only
    // come from the page.
    const int timersBefore = fake.clock().pendingCount();
    show();
    EXPECT_TRUE(backend->empty());
    EXPECT_FALSE(backend->hasFinished());
    EXPECT_EQ(backend->jobs()->count(), 0);
    EXPECT_EQ(backend->jobs()->limit(), 0);
    EXPECT_EQ(fake.clock().pendingCount(), timersBefore) << "nothing waits, so nothing ticks";

    QSignalSpy emptied(backend.get(), &DownloadsBackend::emptyChanged);
    const QString running = fake.addDownloadingJob(QStringLiteral("Rose"));
    EXPECT_FALSE(backend->empty());
    EXPECT_GE(emptied.count(), 1);
    EXPECT_FALSE(backend->hasFinished());
    backend->cancel(running);
    // A zero advance lets pending work run without moving virtual time; the tests do this after an
    // action before they look at its outcome.
    fake.advance(0);
    EXPECT_EQ(stateOf(running), JobState::canceled);
    EXPECT_TRUE(backend->hasFinished());
}

// A saved file in Downloads, two kept inside the app, a failed job and a running download.
class DownloadsHistoryTest : public DownloadsBackendTest {
protected:
    // Stored jobs are put in place before start(), and the running one is added once the services
    // run. The three saved jobs differ in where their file lies, which decides whether removal
    // asks first; the failed job has no file.
    void SetUp() override {
        const QString privateFolder = *fake.services()->privateFiles().folder();
        publicPath = writeFile(fake.downloadsFolder(), QStringLiteral("sea.mp4"));
        publicSaved = fake.addStoredJob(QStringLiteral("saved"), QStringLiteral("Sea"), publicPath);
        firstPrivatePath = writeFile(privateFolder, QStringLiteral("forest.mp4"));
        firstPrivate = fake.addStoredJob(QStringLiteral("saved"), QStringLiteral("Forest"), firstPrivatePath);
        secondPrivatePath = writeFile(privateFolder, QStringLiteral("lake.mp4"));
        secondPrivate = fake.addStoredJob(QStringLiteral("saved"), QStringLiteral("Lake"), secondPrivatePath);
        failed = fake.addStoredJob(QStringLiteral("failed"), QStringLiteral("Dusk"));
        fake.start();
        running = fake.addDownloadingJob(QStringLiteral("Rose"));
        show();
    }

    QString publicPath, publicSaved, firstPrivatePath, firstPrivate, secondPrivatePath, secondPrivate, failed, running;
};

TEST_F(DownloadsHistoryTest, RemovingAFileKeptInsideTheAppAsksFirstAndOtherJobsGoAtOnce) {
    ASSERT_TRUE(backend->hasFinished());
    // The order matters, as both answers are given for the same job: it must survive the first to
    // be there for the second.
    const struct {
        const char *name;
        bool confirmed;
        bool kept;
    } answers[] = {{"Cancel keeps it", false, true}, {"Delete removes it and its file", true, false}};
    for (const auto &answer : answers) {
        SCOPED_TRACE(answer.name);
        backend->remove(firstPrivate);
        ASSERT_TRUE(app.dialogs()->isOpen());
        EXPECT_EQ(app.dialogs()->title(), QStringLiteral("Delete this file?"));
        EXPECT_EQ(app.dialogs()->message(),
                  QStringLiteral("This file is kept inside the app, so removing it from the list also deletes the file."));
        EXPECT_EQ(app.dialogs()->confirmLabel(), QStringLiteral("Delete"));
        EXPECT_TRUE(listed(firstPrivate)) << "nothing goes before the answer";
        app.dialogs()->answer(answer.confirmed);
        fake.advance(0);
        EXPECT_EQ(listed(firstPrivate), answer.kept);
        EXPECT_EQ(deleted().contains(firstPrivatePath), !answer.kept);
    }

    // Neither job has a file inside the app: one file lies in Downloads, and the failed job has
    // none. So no question opens.
    for (const QString &id : {publicSaved, failed}) {
        backend->remove(id);
        EXPECT_FALSE(app.dialogs()->isOpen());
        fake.advance(0);
        EXPECT_FALSE(listed(id));
    }
    EXPECT_FALSE(deleted().contains(publicPath)) << "a file in Downloads is never deleted";
    EXPECT_TRUE(QFileInfo::exists(publicPath));

    backend->remove(running);
    fake.advance(0);
    EXPECT_EQ(stateOf(running), JobState::downloading) << "an unfinished job is not removed";
}

TEST_F(DownloadsHistoryTest, ClearFinishedTakesEveryFinishedJobAtOnceWithoutAQuestion) {
    QSignalSpy finished(backend.get(), &DownloadsBackend::hasFinishedChanged);
    backend->clearFinished();
    EXPECT_FALSE(app.dialogs()->isOpen());
    fake.advance(0);
    for (const QString &id : {publicSaved, firstPrivate, secondPrivate, failed})
        EXPECT_FALSE(listed(id)) << id.toStdString();
    EXPECT_EQ(stateOf(running), JobState::downloading);
    // Five jobs were listed and four were finished, which leaves the running one.
    EXPECT_EQ(backend->jobs()->count(), 1);
    EXPECT_FALSE(backend->hasFinished());
    EXPECT_GE(finished.count(), 1);
    // Both lists are sorted because the order of the deletions is not part of what is checked.
    QStringList gone = deleted();
    gone.sort();
    QStringList expected{firstPrivatePath, secondPrivatePath};
    expected.sort();
    EXPECT_EQ(gone, expected) << "files inside the app go with their jobs; the one in Downloads stays";
}

TEST_F(DownloadsBackendTest, ARefusedPauseSaysSoAndTheDownloadGoesOn) {
    fake.start();
    show();
    const QString running = fake.addDownloadingJob(QStringLiteral("Rose"));
    // The answer is queued before the pause is asked for, so that this very request meets it.
    fake.transport().pauseAnswers.answer(false);
    backend->pause(running);
    fake.advance(0);
    EXPECT_EQ(stateOf(running), JobState::downloading);
    EXPECT_EQ(shown(), QStringLiteral("This download can't be paused."));

    // A page that is gone by the answer says nothing.
    app.messages()->dismiss();
    // The refusal is due after 100 ms, the page is destroyed at once, and the 200 ms advance
    // carries time past the answer. The earlier message was dismissed first, as it would otherwise
    // be taken for a new one.
    fake.transport().pauseAnswers.answer(false, std::chrono::milliseconds(100));
    backend->pause(running);
    backend.reset();
    fake.advance(200);
    EXPECT_EQ(stateOf(running), JobState::downloading);
    EXPECT_EQ(shown(), QString());
}

TEST_F(DownloadsBackendTest, ARetryThatFindsTheSameDownloadRunningSaysItIsAlreadyListed) {
    fake.start();
    show();
    const QString first = fake.addDownloadingJob(QStringLiteral("Rose"));
    backend->cancel(first);
    fake.advance(0);
    ASSERT_EQ(stateOf(first), JobState::canceled);
    // The first job has to be canceled before its twin is added, so that the retry meets a running
    // download of the same page, quality and type.
    const QString twin = addSameDownload(fake, first);

    backend->retry(first);
    fake.advance(0);
    EXPECT_EQ(shown(), QStringLiteral("Already in your downloads"));
    EXPECT_EQ(stateOf(first), JobState::canceled) << "nothing was restarted";
    EXPECT_EQ(stateOf(twin), JobState::downloading);
}

TEST_F(DownloadsBackendTest, AWaitingJobCountsDownOnceASecondWhileTheEngineIsQuiet) {
    const QString stored = fake.addStoredJob(QStringLiteral("saved"), QStringLiteral("Sea"));
    fake.start();
    const QString running = fake.addDownloadingJob(QStringLiteral("Rose"));
    const QString waiting = addWaitingJob(fake, QStringLiteral("Later"), 1);
    show();
    QAbstractItemModelTester tester(backend->jobs(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(backend->jobs()->waitingCount(), 1);
    EXPECT_EQ(statusOf(waiting), QStringLiteral("Waiting for a free slot, trying again in 15s"));

    // The spy and the row list start after the page is shown, so changes from filling the model
    // are not counted.
    QSignalSpy engineChanged(&engine(), &DownloadEngine::changed);
    QList<int> changedRows;
    QObject::connect(backend->jobs(), &QAbstractItemModel::dataChanged, backend.get(),
                     [&changedRows](const QModelIndex &from, const QModelIndex &to) {
                         for (int row = from.row(); row <= to.row(); ++row)
                             changedRows << row;
                     });
    // The job waits 15 s, so after the first second 14 are left. Going down to 2 makes 13 steps
    // and stops before the wait runs out, when the engine would act and its own change would blur
    // the count.
    for (int left = 14; left >= 2; --left) {
        fake.advance(1000);
        EXPECT_EQ(statusOf(waiting), QStringLiteral("Waiting for a free slot, trying again in %1s").arg(left));
    }
    EXPECT_EQ(engineChanged.count(), 0) << "the countdown moved by the page's tick alone";
    // The parentheses make a list of 13 copies of the row number, one for each step of the loop;
    // braces would make a list of two numbers.
    EXPECT_EQ(changedRows, QList<int>(13, rowOf(waiting))) << "only the waiting row is redrawn, once a second";
    EXPECT_NE(statusOf(running), QString());
    EXPECT_EQ(statusOf(stored), QStringLiteral("Saved to Downloads"));
}

// Progress redraws only the rows of the jobs that moved and that a view has read; a row read
// later, and every other, then reads as a model made afresh from the engine would read it.
TEST_F(DownloadsBackendTest, ProgressRedrawsOnlyTheReadJobsThatMovedAndLeavesEveryRowAsAWholeReadingShowsIt) {
    const QString stored = fake.addStoredJob(QStringLiteral("saved"), QStringLiteral("Sea"));
    fake.start();
    const QString rose = fake.addDownloadingJob(QStringLiteral("Rose"));
    const QString lily = fake.addDownloadingJob(QStringLiteral("Lily"));
    const QString iris = fake.addDownloadingJob(QStringLiteral("Iris"));
    show();
    JobListModel &jobs = *backend->jobs();
    QAbstractItemModelTester tester(&jobs, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSet<int> changedRows;
    QObject::connect(&jobs, &QAbstractItemModel::dataChanged, backend.get(),
                     [&changedRows](const QModelIndex &from, const QModelIndex &to) {
                         for (int row = from.row(); row <= to.row(); ++row)
                             changedRows << row;
                     });
    fake.advance(10'000);
    // Rows follow the engine's order; Lily's is never read before the reports (asking the model
    // where it is would read it).
    const auto &order = engine().jobs();
    // The position comes from the engine's list instead of rowOf(), which would read Lily's row
    // through the model.
    const auto lilyRow = std::find_if(order.begin(), order.end(), [&](const Job &job) { return job->id == lily; }) - order.begin();
    // The values are thrown away: the reading itself is what makes these rows eligible for a
    // redraw.
    for (int row = 0; row < jobs.rowCount(); ++row)
        if (row != lilyRow)
            jobs.data(jobs.index(row, 0), JobListModel::StatusTextRole);
    changedRows.clear();
    const qint64 size = engine().byId(rose)->totalBytes;
    // Rose moves to 50%, Lily to 25% after 100 ms, and Rose to 75% once the engine's spacing has
    // passed. Both jobs moved, but Lily's row was never read, so only Rose's may be redrawn. A set
    // is used because Rose's row may be reported more than once.
    fake.transport().emitProgress(TransportProgressEvent(rose, 0.5, size, 2e6));
    fake.advance(100);
    fake.transport().emitProgress(TransportProgressEvent(lily, 0.25, size, 2e6)); // held back, then named
    fake.advance(DownloadEngine::notifySpacingMs);
    fake.transport().emitProgress(TransportProgressEvent(rose, 0.75, size, 2e6));

    EXPECT_EQ(changedRows, QSet<int>{rowOf(rose)});
    EXPECT_TRUE(statusOf(rose).startsWith(QStringLiteral("75%"))) << statusOf(rose).toStdString();
    // The reference model shares the clock and the engine, so texts that depend on time agree.
    // Comparing every role in every row also reads Lily's row for the first time, which must show
    // her 25% although no change was announced for it.
    JobListModel whole;
    whole.setClock(&fake.clock());
    whole.setEngine(&engine());
    ASSERT_EQ(whole.rowCount(), jobs.rowCount());
    for (int row = 0; row < jobs.rowCount(); ++row)
        for (int role = JobListModel::JobIdRole; role < JobListModel::EndRole; ++role)
            EXPECT_EQ(jobs.data(jobs.index(row, 0), role), whole.data(whole.index(row, 0), role))
                << "row " << row << ", role " << jobs.roleNames().value(role).toStdString();
    EXPECT_EQ(statusOf(stored), QStringLiteral("Saved to Downloads"));
    EXPECT_NE(rowOf(iris), -1);
}

TEST_F(DownloadsBackendTest, TheTickRunsWhileAJobWaitsAndGoesWithThePage) {
    fake.start();
    const QString waiting = addWaitingJob(fake, QStringLiteral("Later"), 1);
    // The waiting job has timers of its own in the engine, so they are counted before the page
    // adds its tick.
    const int engineTimers = fake.clock().pendingCount();
    show();
    EXPECT_EQ(fake.clock().pendingCount(), engineTimers + 1) << "one tick while a job waits";

    backend->cancel(waiting);
    // The tick armed earlier comes due within this second and finds no waiting job. Destroying the
    // page then leaves the count unchanged, which shows that no new tick was armed.
    fake.advance(1000);
    EXPECT_EQ(stateOf(waiting), JobState::canceled);
    EXPECT_EQ(backend->jobs()->waitingCount(), 0);
    const int withIdlePage = fake.clock().pendingCount();
    backend.reset();
    EXPECT_EQ(fake.clock().pendingCount(), withIdlePage) << "nothing waits: no tick was armed again";

    backend = std::make_unique<DownloadsBackend>();
    backend->setApp(&app);
    // This job starts to wait while the page is already open, so the tick has to be armed by the
    // change in the list, not just when the page is attached. Its page number differs from the
    // first job's, which makes it another download.
    addWaitingJob(fake, QStringLiteral("Later still"), 2);
    const int withTick = fake.clock().pendingCount();
    backend.reset();
    EXPECT_EQ(fake.clock().pendingCount(), withTick - 1) << "the page takes its tick along";
    // Time runs on past several ticks to show that nothing still calls the destroyed page.
    fake.advance(3000);

    // Once the app quits, the clock keeps nothing: a page made then arms no tick.
    runTask(fake.services()->shutdown());
    ASSERT_EQ(fake.clock().pendingCount(), 0);
    backend = std::make_unique<DownloadsBackend>();
    backend->setApp(&app);
    // The job is still listed as waiting after the shutdown, so the missing tick below is due to
    // the stopped clock and not to an empty list.
    ASSERT_EQ(backend->jobs()->waitingCount(), 1);
    EXPECT_EQ(fake.clock().pendingCount(), 0);
}

} // namespace
