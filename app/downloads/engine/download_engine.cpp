// The engine's state: publishing and storing changes, the queue and its slots, new jobs, and the
// read-only questions of the screens.
#include "downloads/engine/download_engine.h"

#include "core/debug_log.h"
#include "downloads/engine/download_store.h"

#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>

DownloadEngine::DownloadEngine(DownloadEngineInputs inputs, QObject *parent)
    : QObject(parent), m_in(std::move(inputs)) {}

DownloadEngine::~DownloadEngine() {
    // The timer's callback holds `this`, so it must not outlive the engine.
    if (m_pumpTimer)
        m_in.clock.cancel(*m_pumpTimer);
}

void DownloadEngine::shutdown() {
    if (m_shutDown)
        return;
    // Set before the gate opens, because an enqueue that wakes checks this flag to know it must
    // not add a job.
    m_shutDown = true;
    QObject::disconnect(m_subscription);
    if (m_pumpTimer) {
        m_in.clock.cancel(*m_pumpTimer);
        m_pumpTimer.reset();
    }
    _openHistoryGate(); // a waiting enqueue ends with no job
}

// ---- publishing and storing ----

void DownloadEngine::_notify() {
    m_lastNotifyMs = m_in.clock.nowMs();
    // Nothing is lost by forgetting the held-back reports: with no set of changed jobs, screens
    // have to read everything again.
    m_progressed.clear();
    m_changedJobs.reset();
    m_listChanged = false;
    Q_EMIT changed();
}

void DownloadEngine::_notifyStates(const QSet<QString> &ids) {
    // A job that came or went cannot be told as a set of changed ids, so the full notification
    // goes out instead.
    if (m_listChanged) {
        _notify();
        return;
    }
    m_lastNotifyMs = m_in.clock.nowMs();
    // Progress held back so far travels along: with "a" waiting to be named and "b" changing
    // state, screens are told of both.
    m_changedJobs = std::exchange(m_progressed, {}) | ids;
    m_changedStates = true;
    Q_EMIT changed();
    // Outside an emission nobody may rely on a partial list.
    m_changedJobs.reset();
    m_changedStates = false;
}

void DownloadEngine::_notifyProgress(const DownloadRecord &job) {
    // The id is noted before the spacing test, so a report that comes too early is not lost. After
    // a notification at 1000 ms, one at 1100 is held back and one at 1250 goes out, naming both
    // jobs.
    m_progressed.insert(job.id);
    const qint64 now = m_in.clock.nowMs();
    if (now - m_lastNotifyMs < notifySpacingMs)
        return;
    m_lastNotifyMs = now;
    m_changedJobs = std::exchange(m_progressed, {});
    Q_EMIT changed();
    // Outside an emission nobody may rely on a partial list.
    m_changedJobs.reset();
}

QCoro::Task<bool> DownloadEngine::_persist(Job job) {
    // Whatever runs on as the app quits (a request that failed because the client stopped)
    // must not be written: the next start finds each job as it stood.
    if (m_shutDown)
        co_return false;
    try {
        // With the history off, a finished job's row is deleted instead of written, except when
        // its file is among the private ones; that row stays. The setting is asked for at each
        // write, so a change takes effect without a restart.
        if (isFinished(job->state) && !m_in.keepHistory() && !m_in.privateFiles.contains(job->filePath)) {
            auto deleting = m_in.store.deleteById(job->id);
            co_await deleting;
        } else {
            auto writing = m_in.store.upsert(*job);
            co_await writing;
        }
        co_return true;
    } catch (const std::exception &error) {
        // A store failure ends here as false; the job goes on in memory, and a later write may
        // succeed.
        logFailure(QStringLiteral("saving the download record"), QString::fromUtf8(error.what()));
    }
    co_return false;
}

void DownloadEngine::_persistThrottled(const Job &job) {
    JobRuntime *runtime = _runtime(job->id);
    const qint64 now = m_in.clock.nowMs();
    // A job that has left the list has no runtime, so a late progress report cannot write its row
    // back.
    if (!runtime || now - runtime->lastPersistMs < persistSpacingMs)
        return;
    // Marked before the write begins, so reports that arrive while it runs do not start another.
    // The task is not awaited, which works because _persist catches the store's failures itself.
    runtime->lastPersistMs = now;
    _persist(job);
}

// Not a coroutine: the fields are set and the change is published by the time the call returns,
// and the returned task covers only the write. A caller that does not wait still sees the new
// state.
QCoro::Task<bool> DownloadEngine::_setState(Job job, JobState state) {
    job->state = state;
    JobRuntime *runtime = _runtime(job->id);
    if (runtime && state != JobState::paused)
        runtime->pauseConfirmed = false;
    if (runtime && state != JobState::downloading)
        runtime->inFlight = false;
    if (state == JobState::saved || state == JobState::failed || state == JobState::canceled ||
        state == JobState::paused)
        job->restarted = false;
    if (state != JobState::downloading)
        job->reconnecting = false;
    // The last measured speed would otherwise stay on screen while no data arrives, during a
    // reconnect too.
    if (state != JobState::downloading || job->reconnecting)
        job->speed = 0;
    // The write below stores the progress as well, so the throttle of _persistThrottled starts
    // counting anew from here.
    if (runtime)
        runtime->lastPersistMs = m_in.clock.nowMs();
    _notifyStates({job->id});
    return _persist(std::move(job));
}

QCoro::Task<> DownloadEngine::_fail(Job job, QString message, QString kind, bool retryable) {
    // The error fields come before _setState, because that call publishes and stores the record as
    // it stands.
    job->errorMessage = message;
    job->errorKind = kind;
    job->retryable = retryable;
    job->speed = 0;
    auto storing = _setState(job, JobState::failed);
    co_await storing;
    // After a retryable failure the partial file stays, so that a retry can build on it; otherwise
    // it is discarded.
    if (!retryable) {
        auto discarding = m_in.transport.discardPartial(job->id);
        co_await discarding;
    }
    // The failed job may have freed a slot for one that waits.
    _pump();
}

void DownloadEngine::_loseProgress(DownloadRecord &job) {
    // Only a job that had bytes to lose counts as restarted; one still at zero has merely not
    // begun.
    if (job.bytesDone > 0)
        job.restarted = true;
    job.bytesDone = 0;
}

// ---- twins ----

QString linkKey(const QString &link) {
    // QUrl lower-cases scheme and host, so links that differ only there get the same key, while
    // the case of the path still counts. Text without a scheme, or not a valid URL, is compared as
    // typed, apart from outer spaces.
    const QString trimmed = link.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty())
        return url.toString(QUrl::FullyEncoded);
    return trimmed;
}

Job DownloadEngine::_activeTwin(const QString &ext, const QString &pageUrl, const QString &qualityLabel,
                                const QString &except) const {
    const QString key = linkKey(pageUrl);
    for (const Job &job : m_jobs) {
        // A job being canceled may still look unfinished; taken as a twin, it would swallow the
        // new request and then disappear.
        if (job->id == except || isFinished(job->state) || _runtimeOrBlank(job->id).canceling)
            continue;
        if (job->qualityLabel == qualityLabel && job->ext == ext && linkKey(job->pageUrl) == key)
            return job;
    }
    return nullptr;
}

Job DownloadEngine::_twinOf(const DownloadRecord &job) const {
    return _activeTwin(job.ext, job.pageUrl, job.qualityLabel, job.id);
}

// ---- new jobs ----

QString DownloadEngine::_newJobId() const {
    const qint64 micros = m_in.clock.nowMs() * 1000;
    // The salt, 0 to 1,048,575, keeps apart jobs created within the same millisecond, as the time
    // part has no finer resolution.
    const quint32 salt = QRandomGenerator::global()->bounded(1u << 20);
    return QString::number(micros, 36) + QString::number(salt, 36);
}

QCoro::Task<Job> DownloadEngine::enqueue(FormatChoice choice, std::function<void()> onDuplicate, QString pageUrl,
                                         std::optional<QString> thumbnailUrl, QString title) {
    // Until the history is loaded, a twin from an earlier session would not be found and the same
    // download would start twice.
    auto waiting = _waitForHistory();
    co_await waiting;
    if (m_shutDown)
        co_return Job();
    if (Job twin = _activeTwin(choice.ext, pageUrl, choice.title())) {
        if (onDuplicate)
            onDuplicate();
        co_return twin;
    }
    auto job = std::make_shared<DownloadRecord>();
    job->id = _newJobId();
    job->pageUrl = pageUrl;
    job->title = title.trimmed().isEmpty() ? QStringLiteral("Video") : title.trimmed();
    job->thumbnailUrl = thumbnailUrl;
    job->formatRef = choice.ref;
    job->qualityLabel = choice.title();
    job->ext = choice.ext;
    job->sizeBytes = choice.sizeBytes;
    job->sizeExact = choice.sizeExact;
    job->createdAt = m_in.clock.nowMs();
    job->state = JobState::waiting;
    // There is no wait between the search for a twin and this line, so two equal requests cannot
    // both pass the search. Storing comes afterwards, when the job is already in the list.
    _addJob(job, true);
    auto storing = _persist(job);
    co_await storing;
    _notify();
    _pump();
    co_return job;
}

QCoro::Task<> DownloadEngine::_waitForHistory() {
    if (m_historyGateSet)
        co_await m_historyWaiters.park();
}

void DownloadEngine::_openHistoryGate() {
    // Cleared before the waiters resume, so whoever asks from now on passes without parking.
    m_historyGateSet = false;
    m_historyWaiters.resumeAll();
}

// ---- the queue ----

DownloadEngine::JobRuntime *DownloadEngine::_runtime(const QString &id) {
    const auto it = m_runtime.find(id);
    return it == m_runtime.end() ? nullptr : &*it;
}

const DownloadEngine::JobRuntime &DownloadEngine::_runtimeOrBlank(const QString &id) const {
    // One shared, read-only blank with token 0 and no job: byId answers null for an unknown id,
    // and _isCurrent answers false.
    static const JobRuntime blank;
    const auto it = m_runtime.constFind(id);
    return it == m_runtime.constEnd() ? blank : *it;
}

DownloadEngine::Token DownloadEngine::_newToken(const QString &id) {
    // A job that has left the list still gets a token of its own, which nothing will match.
    const Token token = ++m_lastToken;
    if (JobRuntime *runtime = _runtime(id))
        runtime->run = token;
    return token;
}

bool DownloadEngine::_isCurrent(const QString &id, Token token) const {
    // Without the test for 0, a token of 0 would match a job that has no operation, or one that
    // has left the list.
    return token != 0 && _runtimeOrBlank(id).run == token;
}

bool DownloadEngine::_started(const QString &id) const {
    return _runtimeOrBlank(id).run != 0;
}

DownloadEngine::Alive DownloadEngine::_aliveTest(const QString &id, Token token) const {
    // Keeps the id, not a pointer to the runtime, and looks it up at each call, since entries may
    // move or vanish between waits.
    return [this, id, token] { return !m_shutDown && _isCurrent(id, token); };
}

bool DownloadEngine::_inList(const Job &job) const {
    // Compares the record itself, so another record under the same id does not count as this one.
    return _runtimeOrBlank(job->id).job == job;
}

DownloadEngine::JobRuntime &DownloadEngine::_addJob(Job job, bool newest) {
    m_listChanged = true;
    // Copied first, because the job is moved into its runtime before the id is used as the key.
    const QString id = job->id;
    if (newest)
        m_jobs.insert(m_jobs.begin(), job);
    else
        m_jobs.push_back(job);
    JobRuntime runtime;
    runtime.job = std::move(job);
    return *m_runtime.insert(id, std::move(runtime));
}

void DownloadEngine::_dropJobs(const QSet<QString> &ids) {
    // One pass however many go: dropping a whole history must not cost a walk per job.
    m_listChanged = true;
    std::erase_if(m_jobs, [&ids](const Job &job) { return ids.contains(job->id); });
    for (const QString &id : ids)
        m_runtime.remove(id);
}

bool DownloadEngine::_holdsSlot(const DownloadRecord &job, qint64 nowMs) const {
    if (isActive(job.state))
        return true;
    // A paused job keeps its slot while it can still be resumed. resumableUntil is in seconds: at
    // 100 the slot is held at 99,999 ms and free at 100,000.
    return job.state == JobState::paused && job.resumableUntil && *job.resumableUntil * 1000 > nowMs;
}

void DownloadEngine::_pump() {
    if (m_shutDown)
        return;
    const qint64 now = m_in.clock.nowMs();
    const int limit = m_in.jobLimit ? m_in.jobLimit() : 3;
    int busy = 0;
    std::vector<Job> candidates;
    for (const Job &job : m_jobs) {
        if (_holdsSlot(*job, now))
            ++busy;
        if (job->state == JobState::waiting)
            candidates.push_back(job);
    }
    // The list runs newest first, but the queue serves the oldest job first.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Job &a, const Job &b) { return a->createdAt < b->createdAt; });
    // May be negative when the limit was lowered while jobs ran; the test below then starts
    // nothing, and running jobs are left alone.
    int free = limit - busy;
    std::optional<qint64> next;
    std::vector<Job> starting;
    for (const Job &job : candidates) {
        if (job->notBeforeMs > now) {
            // A job that must wait takes no slot and does not hold up those behind it; only the
            // earliest due time is kept for the timer.
            next = next ? std::min(*next, job->notBeforeMs) : job->notBeforeMs;
            continue;
        }
        if (free < 1)
            break;
        // Changed before any run begins, so a nested pump no longer finds the job waiting and
        // cannot start it twice.
        job->state = JobState::starting; // the run's own _setState stores it
        starting.push_back(job);
        --free;
    }
    if (m_pumpTimer) {
        m_in.clock.cancel(*m_pumpTimer);
        m_pumpTimer.reset();
    }
    if (next) {
        // A job due in 50 ms is still looked at after 200, so due times close together do not make
        // the pump spin.
        const qint64 delay = std::max(*next - now, pumpFloorMs);
        m_pumpTimer = m_in.clock.singleShot(async::Millis(delay), [this] {
            m_pumpTimer.reset();
            _pump();
        });
    }
    QSet<QString> started;
    for (const Job &job : starting)
        started.insert(job->id);
    // Goes out even when no job starts, and takes along held-back progress and any change of the
    // list.
    _notifyStates(started);
    // Runs start only now: one may get as far as pumping again before it first waits, and that
    // pump must find this one's work done.
    for (const Job &job : starting)
        _run(job);
}

// ---- questions of the screens ----

std::vector<Job> DownloadEngine::activeJobs() const {
    std::vector<Job> active;
    std::copy_if(m_jobs.begin(), m_jobs.end(), std::back_inserter(active),
                 [](const Job &job) { return !isFinished(job->state); });
    return active;
}

bool DownloadEngine::hasUnfinishedDownloads() const {
    return std::any_of(m_jobs.begin(), m_jobs.end(),
                       [](const Job &job) { return job->state == JobState::waiting || isActive(job->state); });
}

Job DownloadEngine::byId(const QString &id) const {
    // Answers null for an id that is not in the list.
    return _runtimeOrBlank(id).job;
}

bool DownloadEngine::isPrivate(const DownloadRecord &job) const {
    return m_in.privateFiles.contains(job.filePath);
}

bool DownloadEngine::hasPrivateFiles() const {
    return std::any_of(m_jobs.begin(), m_jobs.end(),
                       [this](const Job &job) { return job->state == JobState::saved && isPrivate(*job); });
}

QCoro::Task<bool> DownloadEngine::openFile(Job job) {
    // A job without a file path has nothing to open and answers false, as does a null job.
    if (!job || !job->filePath)
        co_return false;
    auto opening = m_in.transport.openFile(*job->filePath);
    co_return co_await opening;
}
