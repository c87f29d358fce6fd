// Every transition of a job's state machine, one row each: the row brings a job into the
// starting state, triggers the change, and the states the screens saw must show the step.
#include "engine_harness.h"

namespace engine_testing {
namespace {

// What the screens saw of one job: its state (with "+reconnecting" while a broken transfer is
// retried), each time it differed from the last one seen. Without a job it follows the first job
// that appears after it was made.
class StateTrail {
public:
    // Notes the jobs that already exist, so that a trail made without a job cannot pick up an old
    // one. The connection is bound to m_context and ends with the trail. The closing look records
    // the state the job is in now, which is the starting state for most rows. The engine must
    // outlive the trail, which holds only a reference to it.
    StateTrail(DownloadEngine &engine, Job job) : m_engine(engine), m_job(std::move(job)) {
        for (const Job &existing : engine.jobs())
            m_before.insert(existing->id);
        QObject::connect(&engine, &DownloadEngine::changed, &m_context, [this] { look(); });
        look();
    }
    void look() {
        // The loop does not stop at the first match: if several new jobs turn up between two
        // looks, the last one in the list is followed. Once chosen, the job is never exchanged for
        // another.
        if (!m_job) {
            for (const Job &candidate : m_engine.jobs())
                if (!m_before.contains(candidate->id))
                    m_job = candidate;
            if (!m_job)
                return;
        }
        // The suffix makes a change of the reconnecting flag a step of its own, although the state
        // stays downloading. Only a repeat of the last label is dropped, so a return to an earlier
        // state is recorded again.
        const QString label = jobStateName(m_job->state) + (m_job->reconnecting ? QStringLiteral("+reconnecting") : QString());
        if (m_seen.isEmpty() || m_seen.last() != label)
            m_seen << label;
    }
    // The states seen from the last time `from` was seen on.
    QStringList since(const QString &from) const {
        // Takes the last visit. From "waiting starting waiting starting downloading", asking for
        // starting gives "starting downloading". A state never seen gives an empty list, which the
        // test reports as a failure.
        const auto at = m_seen.lastIndexOf(from);
        return at < 0 ? QStringList() : m_seen.mid(at);
    }
    const QStringList &all() const { return m_seen; }
    Job job() const { return m_job; }

private:
    DownloadEngine &m_engine;
    Job m_job;
    QSet<QString> m_before;
    QStringList m_seen;
    // Declared last and so destroyed first, which cuts the signal connection while the other
    // members still exist.
    QObject m_context;
};

// One row of the table. arrange runs before the trail exists, act while it is watching. An empty
// from stands for the job's creation. arrange may return no job when from is passed too quickly to
// stop there; act then creates the job and the trail follows it from its first state. from and to
// must match the trail's labels, including "+reconnecting".
struct Transition {
    const char *name;
    const char *from;
    const char *to;
    std::function<Job(EngineTest &)> arrange;
    std::function<void(EngineTest &, Job &)> act;
};

void PrintTo(const Transition &row, std::ostream *out) {
    *out << row.name;
}

const QString page1 = QStringLiteral("https://videos.example/watch?v=1");

// Gives each job a format reference of its own, such as ref-4 for 4; together with pageNo this
// keeps the jobs of one test distinct.
FormatChoice choiceNo(int n) {
    return videoChoice(QStringLiteral("ref-%1").arg(n), QStringLiteral("720p"));
}

QString pageNo(int n) {
    return QStringLiteral("https://videos.example/watch?v=%1").arg(n);
}

// Three transfers take up all the slots, so the fourth job cannot start. The list is newest first,
// which makes jobs().back() the first of the three; rows that need a free slot end that one.
Job waitingBehindThree(EngineTest &t) {
    for (int i = 1; i <= 3; ++i)
        t.downloadingJob(QStringLiteral("busy%1").arg(i), choiceNo(i), pageNo(i));
    Job job = t.add(choiceNo(4), pageNo(4));
    EXPECT_EQ(job->state, JobState::waiting);
    return job;
}

// A job whose server job is being prepared: started as `preparing`, polled every 2 s.
Job preparingJob(EngineTest &t) {
    t.serverJob(QStringLiteral("s1"), JobPhase::preparing);
    t.api.statusAnswers.byDefault(statusIn(JobPhase::preparing));
    return t.add();
}

Job pausedJob(EngineTest &t) {
    // The pause needs a running transfer and a transport that agrees to it. The paused event comes
    // afterwards, so that no confirmation is outstanding when a row resumes the job.
    Job job = t.downloadingJob();
    t.transport.pauseAnswers.answer(true);
    t.start(t.engine->pause(job->id));
    t.settle();
    t.transport.emitEvent(statusEvent(job->id, TransportStatus::paused)); // the pause is confirmed
    t.settle();
    return job;
}

Job reconnectingJob(EngineTest &t) {
    Job job = t.downloadingJob();
    // Settling lets no retry delay pass, so the job stays in its backoff, still downloading but
    // marked as reconnecting. A row that wants the retry to happen waits for it.
    t.transport.emitEvent(failedEvent(job->id));
    t.settle();
    return job;
}

// A job whose transfer completed and whose save is held up for a minute.
Job savingJob(EngineTest &t) {
    Job job = t.downloadingJob();
    t.transport.saveToDownloadsAnswers.answer(QStringLiteral("/tmp/Downloads/Tarvik/Clip.mp4"), 60s);
    t.transport.emitEvent(statusEvent(job->id, TransportStatus::complete));
    t.settle();
    return job;
}

Job failedJob(EngineTest &t) {
    Job job = t.downloadingJob();
    // Set only after downloadingJob, whose own transfer has to be accepted. The refusal then meets
    // the transfer started by the reconnect and ends the job as failed, with its server job s1
    // kept for a retry.
    t.transport.enqueueAnswers.answer(false); // the next start of a transfer is refused
    t.transport.emitEvent(failedEvent(job->id, 500));
    t.wait(3s); // reconnect: backoff, status ready, queue again → refused
    EXPECT_EQ(job->errorKind, QStringLiteral("transfer_start"));
    return job;
}

Job savedJob(EngineTest &t) {
    Job job = savingJob(t);
    // Matches the 60 s by which savingJob delays the save, so the job is saved when this returns.
    t.wait(60s);
    return job;
}

// The from of a row need not be the state arrange ends in. A row can begin with a failed job and
// name starting, because the retry in act passes through that state while the trail watches.
// Answers are set before the call or event that uses them up.
const Transition transitions[] = {
    {"enqueue creates a waiting job", "", "waiting", [](EngineTest &) { return Job(); },
     [](EngineTest &t, Job &job) { job = waitingBehindThree(t); }},
    {"the pump gives a waiting job a freed slot", "waiting", "starting", waitingBehindThree,
     [](EngineTest &t, Job &) {
         // Ends the oldest of the three transfers, which frees the slot for the followed job. The
         // server job s4 is for that follower and has to be ready before the event, as the pump
         // starts it at once.
         t.transport.saveToDownloadsAnswers.answer(QStringLiteral("/tmp/Downloads/Tarvik/a.mp4"));
         t.serverJob(QStringLiteral("s4"));
         t.transport.emitEvent(statusEvent(t.engine->jobs().back()->id, TransportStatus::complete));
         t.settle();
     }},
    {"the run finds the file already transferred", "starting", "saving", failedJob,
     [](EngineTest &t, Job &job) {
         // The retry's run asks for a finished file first and goes from starting to saving without
         // a transfer. The one-second save keeps the job there while the test looks.
         t.transport.hasFinishedFileAnswers.answer(true);
         t.transport.saveToDownloadsAnswers.answer(QStringLiteral("/tmp/Downloads/Tarvik/Clip.mp4"), 1s);
         t.start(t.engine->retry(job->id));
         t.settle();
     }},
    {"a started server job that is queued", "starting", "queued",
     [](EngineTest &t) {
         // The slots are filled so that the fourth job has not started when the trail begins. Its
         // whole way through starting then falls inside act.
         for (int i = 1; i <= 3; ++i)
             t.downloadingJob(QStringLiteral("busy%1").arg(i), choiceNo(i), pageNo(i));
         return t.add(choiceNo(4), pageNo(4));
     },
     [](EngineTest &t, Job &job) {
         t.serverJob(QStringLiteral("s4"), JobPhase::queued);
         // Both answers must be ready before the cancel, since canceling the oldest job frees a
         // slot and the followed job asks the service straight away.
         t.api.statusAnswers.byDefault(statusIn(JobPhase::queued));
         t.start(t.engine->cancel(t.engine->jobs().back()->id));
         t.settle();
         EXPECT_NE(job->state, JobState::waiting);
     }},
    {"a started server job that prepares", "starting", "preparing", [](EngineTest &) { return Job(); },
     [](EngineTest &t, Job &job) { job = preparingJob(t); }},
    {"a started server job that is ready", "starting", "downloading", [](EngineTest &) { return Job(); },
     [](EngineTest &t, Job &job) {
         job = t.downloadingJob();
     }},
    {"the recheck finds the kept server job ready", "starting", "downloading", failedJob,
     [](EngineTest &t, Job &job) {
         t.start(t.engine->retry(job->id));
         t.settle();
         // The last service call is a status request for s1, so the retry reused the kept server
         // job instead of starting another.
         EXPECT_EQ(t.api.log().last(), QStringLiteral("status s1"));
     }},
    {"a poll reports the queue", "preparing", "queued", preparingJob,
     [](EngineTest &t, Job &) {
         // The next poll gets this answer instead of the default. Polls are 2 s apart, so the wait
         // below covers one of them.
         t.api.statusAnswers.answer(statusIn(JobPhase::queued));
         t.wait(2s);
     }},
    {"a poll reports the file ready", "preparing", "downloading", preparingJob,
     [](EngineTest &t, Job &) {
         t.api.statusAnswers.answer(statusIn(JobPhase::ready));
         t.wait(2s);
     }},
    {"the service has no free slot", "starting", "waiting", [](EngineTest &) { return Job(); },
     [](EngineTest &t, Job &job) {
         // This refusal is not a failure of the job: it goes back to waiting until there is room,
         // while a failed status such as source_unavailable ends the run.
         t.api.startDownloadAnswers.fail(
             ApiException(429, QStringLiteral("rate_limited_active_downloads"), QStringLiteral("Busy."), true));
         job = t.add();
     }},
    {"an expired server job is restarted", "preparing", "waiting", preparingJob,
     [](EngineTest &t, Job &) {
         // The service no longer knows the server job. The engine sends the job back to the queue
         // for a new run rather than failing it.
         t.api.statusAnswers.fail(ApiException(404, QStringLiteral("invalid_download_ref"), QString(), false));
         t.wait(2s);
     }},
    {"a failure ends the run", "preparing", "failed", preparingJob,
     [](EngineTest &t, Job &) {
         t.api.statusAnswers.answer(failedStatus(QStringLiteral("source_unavailable"), true));
         t.wait(2s);
     }},
    {"a broken transfer reconnects", "downloading", "downloading+reconnecting", [](EngineTest &t) { return t.downloadingJob(); },
     [](EngineTest &t, Job &job) { t.transport.emitEvent(failedEvent(job->id)); t.settle(); }},
    {"a reconnect finds the service unreachable", "downloading+reconnecting", "waiting", reconnectingJob,
     [](EngineTest &t, Job &) {
         // The retry after the backoff cannot reach the service. The job then leaves the
         // reconnecting transfer and waits for a full new run.
         t.api.statusAnswers.fail(networkDown());
         t.api.startDownloadAnswers.fail(networkDown()); // keeps the next run from going far
         t.wait(2s);
     }},
    {"pause succeeds", "downloading", "paused", [](EngineTest &t) { return t.downloadingJob(); },
     [](EngineTest &t, Job &job) {
         // No paused event is sent in this row: the transport's consent to the pause is enough for
         // the change. The next row covers the opposite case, an event without a request.
         t.transport.pauseAnswers.answer(true);
         t.start(t.engine->pause(job->id));
         t.settle();
     }},
    {"the transfer reports paused", "downloading", "paused", [](EngineTest &t) { return t.downloadingJob(); },
     [](EngineTest &t, Job &job) { t.transport.emitEvent(statusEvent(job->id, TransportStatus::paused)); t.settle(); }},
    {"resume continues the transfer", "paused", "downloading", pausedJob,
     [](EngineTest &t, Job &job) {
         t.transport.resumeAnswers.answer(ResumeOutcome::resumed);
         t.start(t.engine->resume(job->id));
         t.settle();
     }},
    {"the transfer reports running again", "paused", "downloading", pausedJob,
     [](EngineTest &t, Job &job) { t.transport.emitEvent(statusEvent(job->id, TransportStatus::running)); t.settle(); }},
    {"resume finds nothing to continue", "paused", "waiting", pausedJob,
     [](EngineTest &t, Job &job) {
         // The transport has nothing left to continue, so the job is queued for a new run. The
         // preparing status keeps that run from moving on to a transfer.
         t.transport.resumeAnswers.answer(ResumeOutcome::restart);
         t.api.statusAnswers.byDefault(statusIn(JobPhase::preparing));
         t.start(t.engine->resume(job->id));
         t.settle();
     }},
    {"the transfer completes", "downloading", "saving", [](EngineTest &t) { return t.downloadingJob(); },
     [](EngineTest &t, Job &job) {
         t.transport.saveToDownloadsAnswers.answer(QStringLiteral("/tmp/Downloads/Tarvik/Clip.mp4"), 1s);
         t.transport.emitEvent(statusEvent(job->id, TransportStatus::complete));
         t.settle();
     }},
    {"a paused transfer completes", "paused", "saving", pausedJob,
     [](EngineTest &t, Job &job) {
         t.transport.saveToDownloadsAnswers.answer(QStringLiteral("/tmp/Downloads/Tarvik/Clip.mp4"), 1s);
         t.transport.emitEvent(statusEvent(job->id, TransportStatus::complete));
         t.settle();
     }},
    {"the file is saved", "saving", "saved", savingJob, [](EngineTest &t, Job &) { t.wait(60s); }},
    {"the file fails verification", "saving", "failed",
     [](EngineTest &t) {
         Job job = t.downloadingJob();
         // The failure is delayed by a second, so arrange ends in saving. The wait in act lets it
         // arrive under the eyes of the trail.
         t.transport.saveToDownloadsAnswers.fail(UnverifiedFileException(), 1s);
         t.transport.emitEvent(statusEvent(job->id, TransportStatus::complete));
         t.settle();
         return job;
     },
     [](EngineTest &t, Job &) { t.wait(1s); }},
    {"cancel", "preparing", "canceled", preparingJob,
     [](EngineTest &t, Job &job) { t.start(t.engine->cancel(job->id)); t.settle(); }},
    {"the transfer reports canceled", "downloading", "canceled", [](EngineTest &t) { return t.downloadingJob(); },
     [](EngineTest &t, Job &job) { t.transport.emitEvent(statusEvent(job->id, TransportStatus::canceled)); t.settle(); }},
    {"retry of a saved job", "saved", "waiting", savedJob,
     [](EngineTest &t, Job &job) {
         // A saved job is downloaded anew and orders a server job, so this is the call to fail.
         // The retry of a failed job in the next row is held up through the status instead, as its
         // server job is kept.
         t.api.startDownloadAnswers.fail(networkDown());
         t.start(t.engine->retry(job->id));
         t.settle();
     }},
    {"retry of a failed job", "failed", "waiting", failedJob,
     [](EngineTest &t, Job &job) {
         t.api.statusAnswers.byDefault(statusIn(JobPhase::preparing));
         t.start(t.engine->retry(job->id));
         t.settle();
     }},
    {"retry of a failed save saves again", "failed", "saving",
     [](EngineTest &t) {
         Job job = t.downloadingJob();
         // The first save yields no path and fails the job with save_failed; the second answer is
         // for the retry, which repeats only the save and skips the transfer.
         t.transport.saveToDownloadsAnswers.answer(std::nullopt).answer(QStringLiteral("/tmp/Downloads/Tarvik/Clip.mp4"), 1s);
         t.transport.emitEvent(statusEvent(job->id, TransportStatus::complete));
         t.settle();
         EXPECT_EQ(job->errorKind, QStringLiteral("save_failed"));
         return job;
     },
     [](EngineTest &t, Job &job) { t.start(t.engine->retry(job->id)); t.settle(); }},
};

class StateTableTest : public EngineTest, public ::testing::WithParamInterface<Transition> {};

TEST_P(StateTableTest, WalksTheTransition) {
    const Transition &row = GetParam();
    startEngine();
    Job job = row.arrange(*this);
    // Made after arrange so that the way to the starting state is not recorded, and before act so
    // that no step is missed.
    StateTrail trail(*engine, job);
    row.act(*this, job);
    trail.look();
    ASSERT_TRUE(trail.job()) << "no job to follow";
    const QString to = QString::fromLatin1(row.to);
    const QString seen = trail.all().join(u' ');
    if (!*row.from) {
        // Without a from state the first label seen must be the target. value(0) gives an empty
        // string when nothing was seen, so the check fails instead of reading past the end.
        EXPECT_EQ(trail.all().value(0), to) << "seen: " << seen.toStdString();
        return;
    }
    const QStringList after = trail.since(QString::fromLatin1(row.from));
    // Guards the index below. The first entry is from itself and the second the step under test;
    // states that follow are ignored, so act may let the job run on.
    ASSERT_GE(after.size(), 2) << "seen: " << seen.toStdString();
    EXPECT_EQ(after[1], to) << "seen: " << seen.toStdString();
}

INSTANTIATE_TEST_SUITE_P(EveryTransition, StateTableTest, ::testing::ValuesIn(transitions),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "pause succeeds" becomes "pause_succeeds". Two rows must
                             // still differ after the replacement. The cast is needed because
                             // std::isalnum is undefined for negative char values.
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
} // namespace engine_testing
