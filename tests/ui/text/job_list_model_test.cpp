// The list model of jobs over a real engine on the virtual clock: rows follow the engine's jobs
// with moves, inserts and removes, and only the roles that changed are signalled.
#include "ui/job_list_model.h"
#include "ui/job_text.h"

#include "downloads/engine/engine_harness.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <functional>
#include <map>

namespace engine_testing {
namespace {

// What a model signals, one line per signal: "insert 0-1", "remove 2-2", "move 3 to 0",
// "data 1-1 statusText progress", "reset", "layout".
class ModelEvents {
public:
    // Each signal is turned into text the moment it arrives, because the model indexes it carries
    // are only good during the call. The connections hang on m_context, so a recorder stops
    // listening when it goes out of scope and a test can use a fresh one for each step on the same
    // model.
    explicit ModelEvents(JobListModel &model) {
        auto rows = [](const char *what, int first, int last) {
            return QStringLiteral("%1 %2-%3").arg(QLatin1String(what)).arg(first).arg(last);
        };
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &m_context,
                         [=, this](const QModelIndex &, int first, int last) { lines << rows("insert", first, last); });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &m_context,
                         [=, this](const QModelIndex &, int first, int last) { lines << rows("remove", first, last); });
        // Qt gives the target of a move in the row numbers from before it: the row lands in front
        // of that number. In a list of four, "move 0-0 to 4" therefore sends the top row behind
        // the last one.
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &m_context,
                         [this](const QModelIndex &, int first, int last, const QModelIndex &, int to) {
                             lines << QStringLiteral("move %1-%2 to %3").arg(first).arg(last).arg(to);
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &m_context, [this] { lines << QStringLiteral("reset"); });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, &m_context, [this] { lines << QStringLiteral("layout"); });
        // The role names come in the order in which the model lists them, so an expected line pins
        // that order too. A signal with an empty role list, which Qt reads as "everything may have
        // changed", would leave just the row range.
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &m_context,
                         [&model, this](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                             QString line = QStringLiteral("data %1-%2").arg(from.row()).arg(to.row());
                             for (int role : roles)
                                 line += QLatin1Char(' ') + QString::fromUtf8(model.roleNames().value(role));
                             lines << line;
                         });
    }

    // Declared before m_context and so destroyed after it: the connections are cut while the list
    // they write to still exists.
    QStringList lines;

private:
    QObject m_context;
};

// Runs the model beside the engine of EngineTest, on the same virtual clock, so countdowns in the
// texts move only when a test waits. Tests either let the engine fill the rows through
// showEngine() or hand records straight to showJobs().
class JobListModelTest : public EngineTest {
public:
    // The clock goes in first, so that virtual time is already there when the engine's jobs become
    // rows.
    void showEngine() {
        model.setClock(&clock);
        model.setEngine(engine.get());
    }

    // Looks the role up by its QML name, going backwards through roleNames(). An unknown name does
    // not fail here: QHash::key() answers 0, which is Qt::DisplayRole, so a misspelt role shows up
    // as an odd value. Reading also counts as a view's first look at the row, and from then on its
    // changes are signalled.
    QVariant value(int row, const char *role) const {
        return model.data(model.index(row, 0), model.roleNames().key(role));
    }

    // Asks through data() as a view does, so calling it also brings the rows into view.
    QStringList shownIds() const {
        QStringList ids;
        for (int row = 0; row < model.rowCount(); ++row)
            ids << value(row, "jobId").toString();
        return ids;
    }

    // The ids in list order, to be compared with shownIds().
    static QStringList idsOf(const std::vector<Job> &jobs) {
        QStringList ids;
        for (const Job &job : jobs)
            ids << job->id;
        return ids;
    }

    // A job on its own page, so that no two are the same download.
    Job addOn(int page) {
        // Both the page address and the format reference carry the number, as does the title,
        // which keeps the jobs apart in the engine.
        return add(videoChoice(QStringLiteral("ref-%1").arg(page)),
                   QStringLiteral("https://videos.example/watch?v=%1").arg(page), QStringLiteral("Clip %1").arg(page));
    }

    // Every row shows the engine's job at the same place, as the job texts write it now.
    void expectMirrorsEngine(const char *step) {
        // Names the step in the failure output, since the same checks run after many steps of one
        // test.
        SCOPED_TRACE(step);
        const std::vector<Job> &jobs = engine->jobs();
        // Must hold before the loop below uses row numbers as positions in the engine's list. A
        // failed ASSERT leaves this helper only; the calling test goes on with its next step.
        ASSERT_EQ(shownIds(), idsOf(jobs));
        EXPECT_EQ(model.count(), int(jobs.size()));
        // Counted over the engine's whole list and not over the rows, which is what the model
        // promises when a limit hides some jobs.
        EXPECT_EQ(model.finishedCount(),
                  int(std::count_if(jobs.begin(), jobs.end(), [](const Job &job) { return isFinished(job->state); })));
        for (int row = 0; row < model.rowCount(); ++row) {
            const DownloadRecord &job = *jobs[size_t(row)];
            EXPECT_EQ(value(row, "state").toString(), jobStateName(job.state));
            EXPECT_EQ(value(row, "title").toString(), job.title);
            // The expected text is written for the present virtual time. That time stands still
            // during the loop, so a difference means that the row is stale and not that a second
            // has passed.
            EXPECT_EQ(value(row, "statusText").toString(), jobStatusText(job, clock.nowMs()));
            EXPECT_EQ(value(row, "subtitle").toString(), jobSubtitle(job));
            EXPECT_EQ(value(row, "recentLine").toString(), jobSubtitle(job) + QStringLiteral(" - ") + jobStatusText(job, clock.nowMs()));
            // The day a job finished, or the day it was made while it has no finishing time.
            EXPECT_EQ(value(row, "dateText").toString(), shortDate(job.finishedAt.value_or(job.createdAt)));
            // Unknown progress is -1 in the model, which keeps it apart from a true 0.
            EXPECT_EQ(value(row, "progress").toDouble(), job.progress().value_or(-1.0));
        }
    }

    JobListModel model;
};

// Takes two jobs through adding, progress, pause, cancel, retry, resume, saving and clearing, and
// compares all rows with the engine after each stage. The comparison reads the rows, so they are
// in view and later changes have to be signalled.
TEST_F(JobListModelTest, FollowsTheEngineThroughAJobsLifeWithoutAReset) {
    startEngine();
    showEngine();
    // Checks the model's rules on its signals as they come, such as row counts that fit the
    // announced inserts and removes. With Fatal a breach ends the program on the spot instead of
    // being logged.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ModelEvents events(model);
    EXPECT_EQ(model.count(), 0);

    Job first = downloadingJob(QStringLiteral("s1"));
    expectMirrorsEngine("first added");
    Job second = downloadingJob(QStringLiteral("s2"), videoChoice(QStringLiteral("ref-1080"), QStringLiteral("1080p")),
                                QStringLiteral("https://videos.example/watch?v=2"));
    expectMirrorsEngine("second added");

    wait(250ms); // the engine drops reports that come sooner after its last notification
    transport.emitEvent(progressEvent(first->id, 0.25, 4'000'000, 2.5));
    expectMirrorsEngine("progress");

    // The transport's answer is laid ready before the engine asks for it, so that settle() can
    // carry the pause through to its end.
    transport.pauseAnswers.answer(true);
    start(engine->pause(first->id));
    settle();
    // The handle points to the engine's own record, which is changed in place, so the new state
    // can be read without fetching the job again.
    ASSERT_EQ(first->state, JobState::paused);
    expectMirrorsEngine("paused");

    start(engine->cancel(second->id));
    settle();
    ASSERT_EQ(second->state, JobState::canceled);
    expectMirrorsEngine("canceled");

    // The retried job needs a new job on the server, set up before retry() asks for it.
    serverJob(QStringLiteral("s3"));
    start(engine->retry(second->id));
    settle();
    expectMirrorsEngine("retried");

    start(engine->resume(first->id));
    settle();
    // The answer for the saving step has to be there before the complete event, because that event
    // is what sets the saving off.
    transport.saveToDownloadsAnswers.answer(QStringLiteral("/home/u/Downloads/Tarvik/Clip - 720p.mp4"));
    transport.emitEvent(statusEvent(first->id, TransportStatus::complete));
    settle();
    ASSERT_EQ(first->state, JobState::saved);
    expectMirrorsEngine("saved");

    // Only the first job goes: it is saved, while the second was canceled but has been retried
    // since and no longer counts as finished.
    start(engine->clearFinished());
    settle();
    expectMirrorsEngine("cleared");
    EXPECT_EQ(shownIds(), QStringList{second->id});

    // A reset or a layout change would also end with the right rows, but views would lose their
    // place. The recorder has listened since the model was empty, so this covers the whole life of
    // both jobs.
    EXPECT_FALSE(events.lines.contains(QStringLiteral("reset")));
    EXPECT_FALSE(events.lines.contains(QStringLiteral("layout")));
}

TEST_F(JobListModelTest, AReportSignalsOnlyTheRolesItChangedInItsOwnRow) {
    startEngine();
    Job older = downloadingJob(QStringLiteral("s1"));
    downloadingJob(QStringLiteral("s2"), videoChoice(QStringLiteral("ref-2")), QStringLiteral("https://videos.example/watch?v=2"));
    showEngine();
    // The newest job is on top, which puts the older one in row 1. This read also brings the row
    // into view; an unread row would signal nothing in the steps below.
    ASSERT_EQ(value(1, "jobId").toString(), older->id);

    // The steps build on one another. The first report makes the size known, so the bar stops
    // being indeterminate; the second moves the progress from 0.25 to 0.5; the third changes the
    // speed alone, which is seen in the texts but not in the progress; the last repeats the third
    // and must stay silent.
    const struct {
        const char *name;
        double progress;
        qint64 expected;
        double speed;
        QStringList lines;
    } steps[] = {
        {"first progress", 0.25, 4'000'000, 2.5,
         {QStringLiteral("data 1-1 statusText recentLine progress indeterminate spokenText")}},
        {"more bytes", 0.5, 4'000'000, 2.5, {QStringLiteral("data 1-1 statusText recentLine progress spokenText")}},
        {"other speed", 0.5, 4'000'000, 3.5, {QStringLiteral("data 1-1 statusText recentLine spokenText")}},
        {"same again", 0.5, 4'000'000, 3.5, {}},
    };
    for (const auto &step : steps) {
        wait(250ms); // the engine drops reports that come sooner after its last notification
        // Made after the wait, so the lines hold just what this report causes.
        ModelEvents events(model);
        transport.emitEvent(progressEvent(older->id, step.progress, step.expected, step.speed));
        EXPECT_EQ(events.lines, step.lines) << step.name;
    }
    // Half of 4'000'000 bytes is 2'000'000, written as 2.0 MB: a megabyte is a million bytes here.
    EXPECT_EQ(value(1, "statusText").toString(), QStringLiteral("50%, 2.0 MB of 4.0 MB, 3.5 MB/s"));
}

// Rows whose record did not change keep their values untouched; a change to any field the texts
// read, made in place as the engine does, redraws that row alone.
TEST_F(JobListModelTest, AnUpdateRedrawsOnlyRecordsThatChangedInAnyField) {
    // No engine is started: the records are handed to the model directly, so no change comes from
    // elsewhere.
    model.setClock(&clock);
    auto record = [](const char *id, JobState state) {
        auto job = std::make_shared<DownloadRecord>();
        job->id = QString::fromLatin1(id);
        job->title = QStringLiteral("Clip %1").arg(job->id);
        job->qualityLabel = QStringLiteral("720p");
        job->ext = QStringLiteral("mp4");
        job->state = state;
        return job;
    };
    const std::vector<Job> jobs{record("a", JobState::failed), record("b", JobState::saved),
                                record("c", JobState::canceled)};
    model.showJobs(jobs);
    value(0, "title"); // in view

    // The changes pile up on the first record, and each line names the roles that depend on the
    // changed field. The error message is the status text of a failed job, so it reaches the
    // recent line and the spoken text as well; retryable touches one button; the title is also
    // spoken but is no part of the recent line.
    const struct {
        const char *name;
        std::function<void(DownloadRecord &)> change;
        QString line;
    } cases[] = {
        {"nothing", [](DownloadRecord &) {}, {}},
        {"the error message", [](DownloadRecord &job) { job.errorMessage = QStringLiteral("The file was gone."); },
         QStringLiteral("data 0-0 statusText recentLine spokenText")},
        {"retryable", [](DownloadRecord &job) { job.retryable = true; }, QStringLiteral("data 0-0 canRetry")},
        {"the title", [](DownloadRecord &job) { job.title = QStringLiteral("Renamed"); },
         QStringLiteral("data 0-0 title spokenText")},
    };
    for (const auto &step : cases) {
        // The list passed next holds the same pointers as before. The model can notice the change
        // only by comparing the fields with what it kept from the last update.
        step.change(*jobs[0]);
        ModelEvents events(model);
        model.showJobs(jobs);
        EXPECT_EQ(events.lines, step.line.isEmpty() ? QStringList() : QStringList{step.line}) << step.name;
    }
    EXPECT_EQ(value(0, "statusText").toString(), QStringLiteral("The file was gone."));
}

// A row no view has read yet costs no texts and no signals, and reads as its latest record
// when a view first asks for it; once read, its changes are signalled like any other row's.
TEST_F(JobListModelTest, ARowIsMadeWhenFirstReadFromItsLatestRecord) {
    model.setClock(&clock);
    auto job = std::make_shared<DownloadRecord>();
    job->id = QStringLiteral("a");
    job->title = QStringLiteral("Clip");
    job->qualityLabel = QStringLiteral("720p");
    job->ext = QStringLiteral("mp4");
    job->state = JobState::failed;
    job->errorMessage = QStringLiteral("The file was gone.");
    const std::vector<Job> jobs{job};
    model.showJobs(jobs);

    // Changed before anyone has read the row. The first text must never appear, and the read below
    // has to give this one.
    job->errorMessage = QStringLiteral("The server stopped answering.");
    ModelEvents unread(model);
    model.showJobs(jobs);
    EXPECT_EQ(unread.lines, QStringList()) << "no view has the row: nothing to redraw";
    EXPECT_EQ(value(0, "statusText").toString(), QStringLiteral("The server stopped answering."));

    // The read above has brought the row into view, so this change is announced, and with the
    // roles it touches alone.
    job->title = QStringLiteral("Renamed");
    ModelEvents read(model);
    model.showJobs(jobs);
    EXPECT_EQ(read.lines, QStringList{QStringLiteral("data 0-0 title spokenText")});
}

TEST_F(JobListModelTest, RowsMoveToFollowTheEngineOrder) {
    jobLimit = 0; // every job waits: nothing changes but the order
    startEngine();
    for (int page = 1; page <= 4; ++page)
        addOn(page);
    showEngine();
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // A copy of the engine's order, newest first: jobs[0] was added last and jobs[3] first.
    const std::vector<Job> jobs = engine->jobs();
    // Equal to the first job in all but its id, so it has to be taken for a new row on the
    // strength of the id and not of the contents.
    const Job extra = std::make_shared<DownloadRecord>(*jobs[0]);
    extra->id = QStringLiteral("extra");

    const auto line = [](const char *text) { return QString::fromUtf8(text); };
    // Each step starts from the order the step before has left. Rows that are gone are removed
    // first, then the staying ones are moved, then new ones are inserted. From 3 2 1 0 to extra 1
    // 3 0: removing row 1 leaves 3 1 0, moving row 0 in front of row 2 gives 1 3 0, and the insert
    // at 0 completes it.
    const struct {
        const char *name;
        std::vector<Job> order;
        QStringList lines;
    } steps[] = {
        {"the oldest to the top", {jobs[3], jobs[0], jobs[1], jobs[2]}, {line("move 3-3 to 0")}},
        {"the newest to the bottom", {jobs[0], jobs[1], jobs[2], jobs[3]}, {line("move 0-0 to 4")}},
        {"reversed",
         {jobs[3], jobs[2], jobs[1], jobs[0]},
         {line("move 2-2 to 4"), line("move 1-1 to 4"), line("move 0-0 to 4")}},
        {"unchanged", {jobs[3], jobs[2], jobs[1], jobs[0]}, {}},
        {"one gone, one new, one out of place",
         {extra, jobs[1], jobs[3], jobs[0]},
         {line("remove 1-1"), line("move 0-0 to 2"), line("insert 0-0")}},
        {"as the engine holds them", jobs, {line("remove 0-0"), line("move 2-2 to 0"), line("insert 2-2")}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        // Persistent indexes are kept up to date by the model's move, insert and remove calls, so
        // they show whether a row was really moved or was taken out and put back. They are taken
        // anew for each step, as the steps change which jobs are shown.
        std::map<QString, QPersistentModelIndex> places;
        for (int row = 0; row < model.rowCount(); ++row)
            places.emplace(value(row, "jobId").toString(), QPersistentModelIndex(model.index(row, 0)));
        ModelEvents events(model);
        model.showJobs(step.order);
        EXPECT_EQ(shownIds(), idsOf(step.order));
        EXPECT_EQ(events.lines, step.lines);
        // A row that stays keeps its index: views keep their selection and focus on it.
        for (const auto &[id, place] : places) {
            if (shownIds().contains(id)) {
                ASSERT_TRUE(place.isValid()) << id.toStdString();
                EXPECT_EQ(value(place.row(), "jobId").toString(), id);
            } else {
                // A removed row must invalidate its index; otherwise a view would go on pointing
                // at whichever job took the place.
                EXPECT_FALSE(place.isValid()) << id.toStdString();
            }
        }
    }
    EXPECT_EQ(ModelEvents(model).lines, QStringList());
}

TEST_F(JobListModelTest, EveryOrderOfFourJobsIsReachedByMovesAlone) {
    jobLimit = 0;
    startEngine();
    for (int page = 1; page <= 4; ++page)
        addOn(page);
    showEngine();
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::vector<Job> order = engine->jobs();
    // Sorts the handles by address. The order itself means nothing, but next_permutation() visits
    // all 24 orders only when it starts from the lowest one.
    std::sort(order.begin(), order.end());
    do {
        ModelEvents events(model);
        // Each order is reached from the one shown just before, not from the engine's order.
        model.showJobs(order);
        ASSERT_EQ(shownIds(), idsOf(order));
        for (const QString &line : events.lines)
            EXPECT_TRUE(line.startsWith(QStringLiteral("move "))) << line.toStdString();
        // One job can stay where it is while the others are placed around it, so four jobs never
        // need more than three moves.
        EXPECT_LE(events.lines.size(), 3);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(JobListModelTest, ALimitShowsTheNewestJobsAndCountsFinishedOnesAmongAll) {
    jobLimit = 0;
    startEngine();
    for (int page = 1; page <= 7; ++page)
        addOn(page);
    // Set before the engine is given, so the first fill already keeps to the limit.
    model.setLimit(5);
    showEngine();
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // A copy, because the engine's list shrinks and grows below while these positions must go on
    // naming the same jobs.
    const std::vector<Job> jobs = engine->jobs();
    EXPECT_EQ(model.count(), 5);
    EXPECT_EQ(shownIds(), idsOf({jobs.begin(), jobs.begin() + 5}));

    start(engine->cancel(jobs[6]->id)); // not shown, but counted
    settle();
    EXPECT_EQ(model.finishedCount(), 1);

    ModelEvents events(model);
    // The first removal concerns a hidden job and changes the count of finished ones only.
    // Removing the top job then moves the window down by one: jobs 1 to 5 are shown, with jobs[5]
    // coming in at the bottom as row 4.
    start(engine->remove(jobs[6]->id));
    start(engine->cancel(jobs[0]->id));
    start(engine->remove(jobs[0]->id));
    settle();
    EXPECT_EQ(model.finishedCount(), 0);
    EXPECT_EQ(shownIds(), idsOf({jobs.begin() + 1, jobs.begin() + 6}));
    // Looked for among the lines instead of compared with the whole list, since canceling the top
    // job may signal changes to its row before it goes.
    EXPECT_TRUE(events.lines.contains(QStringLiteral("remove 0-0"))) << events.lines.join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(events.lines.contains(QStringLiteral("insert 4-4"))) << events.lines.join(QStringLiteral("; ")).toStdString();

    // A new job pushes the oldest shown one out.
    events.lines.clear();
    Job newest = addOn(8);
    EXPECT_EQ(shownIds(), QStringList{newest->id} + idsOf({jobs.begin() + 1, jobs.begin() + 5}));
    // The remove comes before the insert, so the model does not exceed its limit of five even in
    // between.
    EXPECT_EQ(events.lines, (QStringList{QStringLiteral("remove 4-4"), QStringLiteral("insert 0-0")}));

    events.lines.clear();
    // A limit of 0 means no limit. Six jobs are left in the engine, so the one hidden row is added
    // at the end and the five shown stay untouched.
    model.setLimit(0);
    EXPECT_EQ(events.lines, QStringList{QStringLiteral("insert 5-5")});
    EXPECT_EQ(model.count(), 6);
    // Lowering the limit cuts rows from the bottom, where the oldest are.
    model.setLimit(2);
    EXPECT_EQ(shownIds(), (QStringList{newest->id, jobs[1]->id}));
}

TEST_F(JobListModelTest, RefreshAloneMovesTheWaitingCountdown) {
    const qint64 t0 = clock.nowMs();
    DownloadRecord record;
    record.id = QStringLiteral("later");
    record.pageUrl = QStringLiteral("https://videos.example/watch?v=9");
    record.title = QStringLiteral("Later");
    record.formatRef = QStringLiteral("ref-9");
    record.qualityLabel = QStringLiteral("720p");
    record.ext = QStringLiteral("mp4");
    record.createdAt = t0 - 1000;
    // Ten seconds ahead in virtual time; the countdown in the status text is the distance from now
    // to this moment.
    record.notBeforeMs = t0 + 10'000;
    // Stored before the engine starts, so that the engine finds the job when it loads the history.
    start(store->upsert(record));
    settle();
    // With no slots the engine cannot start the job, which keeps it waiting for the whole test.
    jobLimit = 0;
    startEngine();
    showEngine();
    ASSERT_EQ(model.count(), 1);
    EXPECT_EQ(value(0, "statusText").toString(), QStringLiteral("Waiting for a free slot, trying again in 10s"));

    ModelEvents events(model);
    wait(3s);
    EXPECT_EQ(events.lines, QStringList()) << "the engine stays quiet while the job waits";
    // Three of the ten seconds have passed, so writing the texts anew turns 10s into 7s. Nothing
    // in the record has changed: the new time alone makes the difference, and only the roles that
    // contain the status text are signalled.
    model.refresh();
    EXPECT_EQ(events.lines, QStringList{QStringLiteral("data 0-0 statusText recentLine spokenText")});
    EXPECT_EQ(value(0, "statusText").toString(), QStringLiteral("Waiting for a free slot, trying again in 7s"));
    EXPECT_EQ(value(0, "recentLine").toString(), QStringLiteral("720p - Waiting for a free slot, trying again in 7s"));
}

TEST_F(JobListModelTest, RefreshWaitingRedrawsTheWaitingRowsAlone) {
    startEngine();
    showEngine();
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // All records get a total of 100 bytes and a start time ten seconds ahead, the running one
    // included, so it is the state and not the time that decides which rows count as waiting.
    auto record = [this](const char *id, JobState state) {
        auto made = std::make_shared<DownloadRecord>();
        made->id = QString::fromUtf8(id);
        made->title = QStringLiteral("Clip");
        made->qualityLabel = QStringLiteral("720p");
        made->state = state;
        made->createdAt = clock.nowMs() - 60'000;
        made->notBeforeMs = clock.nowMs() + 10'000;
        made->totalBytes = 100;
        return made;
    };
    const Job running = record("running", JobState::downloading);
    const Job waiting = record("waiting", JobState::waiting);
    const Job later = record("later", JobState::waiting);
    later->notBeforeMs = clock.nowMs() + 30'000;
    // Listens before the rows arrive: going from 0 to 2 waiting jobs must be one signal, not one
    // for each row.
    QSignalSpy waitingCount(&model, &JobListModel::waitingCountChanged);
    model.showJobs({running, waiting, later});
    EXPECT_EQ(model.waitingCount(), 2);
    EXPECT_EQ(waitingCount.count(), 1);

    for (int row = 0; row < model.rowCount(); ++row)
        value(row, "title"); // a view shows all three
    // Moved on behind the model's back: only a full refresh may notice.
    running->bytesDone = 50;
    wait(1s);
    ModelEvents events(model);
    model.refreshWaiting();
    // One signal for each waiting row, though they are neighbours. The running row above them has
    // changed as well, but this call does not look at it.
    EXPECT_EQ(events.lines, (QStringList{QStringLiteral("data 1-1 statusText recentLine spokenText"),
                                         QStringLiteral("data 2-2 statusText recentLine spokenText")}));
    EXPECT_EQ(value(1, "statusText").toString(), QStringLiteral("Waiting for a free slot, trying again in 9s"));
    EXPECT_EQ(value(2, "statusText").toString(), QStringLiteral("Waiting for a free slot, trying again in 29s"));
    // The record says 50 of 100 bytes by now; the row still answers with the values kept from the
    // last full update.
    EXPECT_EQ(value(0, "progress").toDouble(), 0.0) << "the running row is left as it was";

    events.lines.clear();
    // The clock has not moved since refreshWaiting(), so the waiting rows are up to date and the
    // running one is the only row left to signal.
    model.showJobs({running, waiting, later});
    ASSERT_EQ(events.lines.size(), 1) << "a full update notices the running row";
    EXPECT_TRUE(events.lines[0].startsWith(QStringLiteral("data 0-0 "))) << events.lines[0].toStdString();

    // The job "later" moves up from row 2 to row 1. The refresh below has to use the new row
    // numbers, or it would signal a row that no longer exists.
    model.showJobs({running, later});
    EXPECT_EQ(model.waitingCount(), 1);
    events.lines.clear();
    wait(1s);
    model.refreshWaiting();
    EXPECT_EQ(events.lines, QStringList{QStringLiteral("data 1-1 statusText recentLine spokenText")})
        << "the rows are those of the last update";
}

TEST_F(JobListModelTest, TheSpokenTextIsTheTitleTheStatusAndAKnownPercent) {
    startEngine();
    showEngine();
    // The percent is spoken only when it is known and the job is under way or paused: a total of 0
    // means an unknown size, and the saved row says no percent although all its bytes are there.
    // With 4'500'000 of 10'000'000 bytes the words end in "45 percent".
    const struct {
        const char *name;
        JobState state;
        qint64 bytesDone;
        qint64 totalBytes;
        bool restarted;
        bool reconnecting;
        const char *spoken;
    } rows[] = {
        {"downloading", JobState::downloading, 4'500'000, 10'000'000, false, false,
         "Clip, 45%, 4.5 MB of 10.0 MB, 45 percent"},
        {"sizeUnknown", JobState::downloading, 2'300'000, 0, false, false, "Clip, Downloading, 2.3 MB"},
        {"restarted", JobState::downloading, 1'000'000, 10'000'000, true, false,
         "Clip, Couldn't continue, starting again. 10%, 1.0 MB of 10.0 MB, 10 percent"},
        {"reconnecting", JobState::downloading, 4'500'000, 10'000'000, false, true,
         "Clip, Download interrupted at 45%. Trying again..., 45 percent"},
        {"paused", JobState::paused, 2'000'000, 10'000'000, false, false, "Clip, Paused at 20%, 20 percent"},
        // 0.29 × 100 is 28.999… in floating point: the spoken percent is the status line's 29.
        {"pausedAt29", JobState::paused, 29, 100, false, false, "Clip, Paused at 29%, 29 percent"},
        {"preparing", JobState::preparing, 0, 0, false, false, "Clip, Preparing the file..."},
        {"saved", JobState::saved, 10'000'000, 10'000'000, false, false, "Clip, Saved to Downloads"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        auto record = std::make_shared<DownloadRecord>();
        record->id = QString::fromUtf8(row.name);
        record->title = QStringLiteral("Clip");
        record->qualityLabel = QStringLiteral("720p");
        record->state = row.state;
        record->bytesDone = row.bytesDone;
        record->totalBytes = row.totalBytes;
        record->restarted = row.restarted;
        record->reconnecting = row.reconnecting;
        record->createdAt = clock.nowMs();
        // Each record has an id of its own, so the row before it is replaced and none of its texts
        // can linger.
        model.showJobs({record});
        EXPECT_EQ(value(0, "spokenText").toString(), QString::fromUtf8(row.spoken));
    }
}

// One state of a job and what its card must show for it. The defaults describe a card with no
// buttons, no bar and a muted tone, so a case names just what differs. Designated initializers
// must follow the order of these members.
struct StateRow {
    const char *name;
    JobState state;
    qint64 bytesDone = 0;
    qint64 totalBytes = 0;
    bool reconnecting = false;
    bool retryable = false;
    // Chooses where the saved file lies, and is also the expected value of the isPrivate role.
    bool inAppFolder = false;
    const char *buttons = "";  // the allowed ones, in the card's order
    const char *bar = "none";  // "none", "moving" or the determinate value
    const char *tone = "muted";
};

// GoogleTest finds this by the type's namespace and prints the case's name on failure, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const StateRow &row, std::ostream *out) {
    *out << row.name;
}

class JobRolesTest : public JobListModelTest, public ::testing::WithParamInterface<StateRow> {};

// Shows a single record built from the case and reads back what a card binds to: the buttons, the
// bar, the tone and the date.
TEST_P(JobRolesTest, TheCardShowsWhatTheStateAllows) {
    startEngine();
    showEngine();
    const StateRow &row = GetParam();
    auto record = std::make_shared<DownloadRecord>();
    record->id = QStringLiteral("job");
    record->title = QStringLiteral("Clip");
    record->qualityLabel = QStringLiteral("720p");
    record->state = row.state;
    record->bytesDone = row.bytesDone;
    record->totalBytes = row.totalBytes;
    record->reconnecting = row.reconnecting;
    record->retryable = row.retryable;
    record->createdAt = clock.nowMs() - 60'000;
    // Only a saved job gets a finishing time and a file. For the other states the date at the end
    // of the test falls back to the time the job was made.
    if (row.state == JobState::saved) {
        record->finishedAt = clock.nowMs();
        record->filePath = row.inAppFolder ? QDir(dir.path()).filePath(QStringLiteral("saved/Clip - 720p.mp4"))
                                           : QStringLiteral("/home/u/Downloads/Tarvik/Clip - 720p.mp4");
    }
    model.showJobs({record});

    // The order of this table is the order of the words in StateRow::buttons, because the allowed
    // ones are joined and compared as one text.
    const struct {
        const char *role;
        const char *word;
    } buttons[] = {{"canPause", "pause"},  {"canResume", "resume"},       {"canCancel", "cancel"}, {"canRetry", "retry"},
                   {"canOpen", "open"},    {"canShowInFolder", "show"}, {"canRemove", "remove"}};
    QStringList allowed;
    for (const auto &button : buttons)
        if (value(0, button.role).toBool())
            allowed << QString::fromUtf8(button.word);
    EXPECT_EQ(allowed.join(QLatin1Char(' ')), QString::fromUtf8(row.buttons));

    // Reduces three roles to the one word of the case. A hidden bar is "none" whatever the other
    // two say; a shown one is "moving" when indeterminate, and otherwise its value, so 45 of 100
    // bytes reads "0.45".
    QString bar = QStringLiteral("none");
    if (value(0, "showProgress").toBool())
        bar = value(0, "indeterminate").toBool() ? QStringLiteral("moving") : QString::number(value(0, "progress").toDouble());
    EXPECT_EQ(bar, QString::fromUtf8(row.bar));
    // Checked apart from the bar, because the role keeps its value even where no bar is shown, as
    // for a saved job.
    EXPECT_EQ(value(0, "progress").toDouble(), record->progress().value_or(-1.0));
    EXPECT_EQ(value(0, "statusTone").toString(), QString::fromUtf8(row.tone));
    EXPECT_EQ(value(0, "state").toString(), jobStateName(row.state));
    EXPECT_EQ(value(0, "saved").toBool(), row.state == JobState::saved);
    EXPECT_EQ(value(0, "isPrivate").toBool(), row.inAppFolder);
    EXPECT_EQ(value(0, "thumbnailUrl").toString(), QString());
    EXPECT_EQ(value(0, "dateText").toString(), shortDate(record->finishedAt.value_or(record->createdAt)));
}

using S = JobState;

// Some cases differ from their neighbours on purpose: preparing moves its bar though 10 of 100
// bytes are known, reconnecting takes the pause button away, saving allows no button at all, and a
// canceled job can be retried without being marked retryable while a failed one cannot. The names
// become parts of test names, so they must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    States, JobRolesTest,
    ::testing::Values(
        StateRow{.name = "waiting", .state = S::waiting, .buttons = "cancel"},
        StateRow{.name = "starting", .state = S::starting, .buttons = "cancel", .bar = "moving"},
        StateRow{.name = "queued", .state = S::queued, .buttons = "cancel", .bar = "moving"},
        StateRow{.name = "preparing", .state = S::preparing, .bytesDone = 10, .totalBytes = 100, .buttons = "cancel",
                 .bar = "moving"},
        StateRow{.name = "downloading", .state = S::downloading, .bytesDone = 45, .totalBytes = 100,
                 .buttons = "pause cancel", .bar = "0.45"},
        StateRow{.name = "downloadingTotalUnknown", .state = S::downloading, .bytesDone = 45, .buttons = "pause cancel",
                 .bar = "moving"},
        StateRow{.name = "reconnecting", .state = S::downloading, .bytesDone = 45, .totalBytes = 100, .reconnecting = true,
                 .buttons = "cancel", .bar = "0.45"},
        StateRow{.name = "paused", .state = S::paused, .bytesDone = 45, .totalBytes = 100, .buttons = "resume cancel",
                 .bar = "0.45"},
        StateRow{.name = "pausedTotalUnknown", .state = S::paused, .bytesDone = 45, .buttons = "resume cancel", .bar = "moving"},
        StateRow{.name = "saving", .state = S::saving, .bytesDone = 100, .totalBytes = 100, .bar = "moving"},
        StateRow{.name = "saved", .state = S::saved, .bytesDone = 100, .totalBytes = 100, .buttons = "open show remove",
                 .tone = "success"},
        StateRow{.name = "savedInTheAppFolder", .state = S::saved, .bytesDone = 100, .totalBytes = 100, .inAppFolder = true,
                 .buttons = "open show remove", .tone = "success"},
        StateRow{.name = "failedRetryable", .state = S::failed, .retryable = true, .buttons = "retry remove", .tone = "error"},
        StateRow{.name = "failedForGood", .state = S::failed, .buttons = "remove", .tone = "error"},
        StateRow{.name = "canceled", .state = S::canceled, .buttons = "retry remove"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(JobListModelTest, AnEngineThatGoesTakesItsRowsWithIt) {
    jobLimit = 0;
    startEngine();
    addOn(1);
    addOn(2);
    showEngine();
    ASSERT_EQ(model.count(), 2);
    ModelEvents events(model);
    // Shut down first, then destroyed while the model still shows its jobs. The model has to
    // notice by itself, as nobody calls setEngine() again.
    engine->shutdown();
    engine.reset();
    EXPECT_EQ(model.engine(), nullptr);
    EXPECT_EQ(model.count(), 0);
    // Both rows go in one removal, not one by one and not by a reset.
    EXPECT_EQ(events.lines, QStringList{QStringLiteral("remove 0-1")});
}

} // namespace
} // namespace engine_testing
