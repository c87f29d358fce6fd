// Starting, continuing, pausing and stopping transfers, and the start-up tidying.
#include "downloads/transport/background_transport.h"

#include "async/error_text.h"
#include "core/debug_log.h"
#include "downloads/transport/capturing_storage.h"
#include "downloads/transport/partial_store.h"
#include "downloads/files/path_part.h"
#include "downloads/files/verified_files.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

using async::errorText;

// A link to a folder is removed as a link; handled as a folder, the contents of the place it
// points to would be deleted.
void removeEntry(const QFileInfo &entry) {
    if (entry.isDir() && !entry.isSymLink())
        QDir(entry.filePath()).removeRecursively();
    else
        QFile::remove(entry.filePath());
}

} // namespace

// ---- what the service holds ----

QSet<QString> BackgroundFileTransport::_pausedIds(const QString &jobId) const {
    // Read from storage, not from the service. The result may hold superseded attempts of the job
    // as well as the current one.
    QSet<QString> ids;
    for (const transfer::Task &task : m_storage->retrieveAllPausedTasks())
        if (_jobIdOf(task) == jobId)
            ids.insert(task.taskId);
    return ids;
}

std::optional<transfer::Task> BackgroundFileTransport::_activeTask(const QString &jobId, bool currentOnly) const {
    // Paused tasks are listed too: each paused id excuses one entry of the list.
    const QSet<QString> before = _pausedIds(jobId);
    QList<transfer::Task> tasks = m_service->allTasks(group, false);
    // The two lists cannot be read in one step, so the paused ids are read on both sides of the
    // task list. If they differ, the task list is read once more.
    QSet<QString> after = _pausedIds(jobId);
    QSet<QString> paused = before;
    if (before != after) {
        tasks = m_service->allTasks(group, false);
        paused = after;
        after = _pausedIds(jobId);
    }
    // Only an id that was paused both before and after the read is excused. A task caught while
    // changing state therefore counts as active: with {a} before and {a, b} after, b is not
    // excused.
    paused.intersect(after);
    const QString current = currentAttempt(jobId);
    for (const transfer::Task &task : tasks) {
        if (_jobIdOf(task) != jobId)
            continue;
        // Removing the id uses up its excuse: if a paused task is listed twice, the first entry is
        // skipped and the second counts as active.
        if (paused.remove(task.taskId))
            continue;
        // Without this limit a superseded attempt that is still running is returned too, so
        // callers can wait for it to end before starting another.
        if (currentOnly && task.taskId != current)
            continue;
        return task;
    }
    return std::nullopt;
}

// Returns the task that is still active, or nothing once the job is idle, so a value means the
// wait failed. With the default 5000 ms limit and 100 ms interval it looks about 50 times.
// Shutdown ends the wait early, possibly with a task still active.
QCoro::Task<std::optional<transfer::Task>> BackgroundFileTransport::_waitUntilIdle(QString jobId) {
    const qint64 deadline = m_clock.nowMs() + m_settings.idleWait.count();
    std::optional<transfer::Task> active = _activeTask(jobId);
    while (active && !m_shutDown && m_clock.nowMs() < deadline) {
        auto napping = m_clock.sleep(m_settings.pollInterval);
        co_await napping;
        active = _activeTask(jobId);
    }
    co_return active;
}

QCoro::Task<bool> BackgroundFileTransport::_stop(QString jobId, QString taskId) {
    // Retired before it is canceled, so the canceled status it then reports is stale and does not
    // reach listeners as the end of the job. True is returned only if no attempt of the job is
    // left active.
    _retire(jobId, taskId);
    _dropResumeState(taskId);
    m_service->cancelTasksWithIds({taskId});
    auto waiting = _waitUntilIdle(jobId);
    co_return !(co_await waiting);
}

// For an operation that started a task and then found itself outdated. If the attempt id is still
// current, the newer operation works with the same id and the task is left alone; otherwise nobody
// will ask for it again.
void BackgroundFileTransport::_cancelIfReplaced(const QString &jobId, const QString &attemptId) {
    if (currentAttempt(jobId) == attemptId)
        return;
    _dropResumeState(attemptId);
    m_service->cancelTasksWithIds({attemptId});
    m_service->deleteTaskRecord(attemptId);
}

// The stored record is the fallback that lets an attempt be continued when the service no longer
// holds its task.
std::optional<transfer::Task> BackgroundFileTransport::_knownTask(const QString &attemptId) const {
    if (auto task = m_service->taskForId(attemptId))
        return task;
    if (auto record = m_service->taskRecord(attemptId))
        return record->task;
    return std::nullopt;
}

// ---- resume state ----

void BackgroundFileTransport::_captureResumeData(const transfer::ResumeData &record) {
    // The note of the newer attempt must not be overwritten, and no note would name this file, so
    // it is deleted at once.
    if (_isStale(record.task)) {
        m_partials->deleteTempFile(record.tempFilePath);
        return;
    }
    PartialFile note;
    note.url = record.task.url;
    note.path = record.tempFilePath;
    note.start = record.requiredStartByte;
    // An empty tag leaves the note's tag unset, so a missing tag has one form in the notes.
    if (!record.eTag.isEmpty())
        note.etag = record.eTag;
    m_partials->capture(_jobIdOf(record.task), note);
}

// A size of zero or less means unknown. The old entry is then removed, or _checkCompletion would
// judge the file by a size from an earlier start. With 1000 announced, a finished file of 990
// bytes is rejected; with no entry the comparison is skipped.
void BackgroundFileTransport::_announceSize(const QString &attemptId, qint64 sizeBytes) {
    if (sizeBytes > 0)
        m_announcedSizes.insert(attemptId, sizeBytes);
    else
        m_announcedSizes.remove(attemptId);
}

QCoro::Task<bool> BackgroundFileTransport::_continueFrom(transfer::Task task, PartialFile note, Wanted wanted) {
    // The file host sends the rest only while the file is unchanged; otherwise the whole file.
    task.headers.insert(QStringLiteral("If-Range"), note.etag.value_or(QString()));
    transfer::ResumeData record;
    record.task = task;
    record.tempFilePath = note.path;
    record.requiredStartByte = note.start;
    record.eTag = note.etag.value_or(QString());
    // The service resumes from its own storage, so the note is written back there before resume is
    // called.
    m_storage->restoreResumeData(record);
    const QString jobId = _jobIdOf(task);
    // An outdated call takes the record it just restored out again, so that it is not picked up
    // later.
    if (!wanted()) {
        _dropResumeState(task.taskId);
        co_return false;
    }
    _prepareAttempt(jobId);
    const bool resumed = m_service->resume(task);
    // The service's answer counts only while this operation is the latest; otherwise the task it
    // may have started is canceled below, unless the newer operation uses the same attempt.
    if (wanted())
        co_return resumed;
    _cancelIfReplaced(jobId, task.taskId);
    co_return false;
}

// ---- pause waiters ----

void BackgroundFileTransport::_settlePause(const QString &jobId, transfer::TaskStatus status) {
    // Taken out of the map before anyone wakes, so a woken operation can register a new waiter and
    // a second settling does nothing. Those waiting hold the waiter themselves and can still read
    // its status.
    const auto waiter = m_pauseWaiters.take(jobId);
    if (!waiter)
        return;
    waiter->settled = status;
    waiter->waiters.resumeAll();
}

QCoro::Task<std::optional<transfer::TaskStatus>> BackgroundFileTransport::_waitForPause(QString jobId) {
    // Held by shared pointer: _settlePause removes it from the map while this coroutine still
    // needs it.
    const auto waiter = m_pauseWaiters.value(jobId);
    if (!waiter)
        co_return std::nullopt;
    if (!waiter->settled) {
        // Whichever comes first: the settled status, or the time limit.
        bool timedOut = false;
        // `timedOut` lives in this coroutine's frame, so the timer is canceled right after waking,
        // before that frame can end. The waiter is captured by value and stays alive with the
        // timer.
        const auto timer = m_clock.singleShot(m_settings.pauseSettleWait, [waiter, &timedOut] {
            timedOut = true;
            waiter->waiters.resumeAll();
        });
        co_await waiter->waiters.park();
        m_clock.cancel(timer);
        if (timedOut && !waiter->settled) {
            // The transfer is still going, so the waiter stays registered and a late pause can
            // still settle it.
            if (_activeTask(jobId))
                co_return transfer::TaskStatus::running;
            // Nothing is active and no status came, so the waiter is cleared away, but only if it
            // is still this one: a later pause may have registered its own.
            if (m_pauseWaiters.value(jobId) == waiter)
                _settlePause(jobId, transfer::TaskStatus::canceled);
            // No status is not a refusal: resume goes on and looks for resume data itself.
            co_return std::nullopt;
        }
    }
    // The status can be any at which the transfer came to rest, or the running of a refused pause,
    // so callers must compare it with paused.
    co_return waiter->settled;
}

// ---- operations ----

QCoro::Task<bool> BackgroundFileTransport::enqueue(TransportRequest request) {
    const QString jobId = request.id;
    if (_refused(jobId, QStringLiteral("enqueue")))
        co_return false;
    // Counted before the first wait, so a temporary-file clean-up that compares the count notices
    // this start.
    ++m_starts;
    // The new action must come before `wanted` is taken; the other way round this call would make
    // itself outdated.
    _newAction(jobId);
    const Wanted wanted = _stillWanted(jobId);
    // A fresh start overtakes any pause in progress, so those waiting for it are released instead
    // of sitting out the time limit.
    _settlePause(jobId, transfer::TaskStatus::canceled);
    auto settingUp = _setUp();
    co_await settingUp;
    if (!wanted())
        co_return false;
    auto idling = _waitUntilIdle(jobId);
    const std::optional<transfer::Task> active = co_await idling;
    if (!wanted())
        co_return false;
    if (active) {
        // A transfer that outlasts the idle wait is stopped. If it still does not end, the enqueue
        // fails, because two transfers of one job would otherwise run side by side. With the
        // defaults that can take twice 5 seconds.
        auto stopping = _stop(jobId, active->taskId);
        const bool idle = co_await stopping;
        if (!idle || !wanted())
            co_return false;
    }
    // Read only now, because _stop retires the attempt that was current before.
    const QString attemptId = currentAttempt(jobId);
    // Resume data, record and partial bytes of earlier tries all go, so the transfer begins at
    // byte 0.
    _dropResumeState(attemptId);
    m_service->deleteTaskRecord(attemptId);
    m_partials->discard(jobId);
    m_partials->open(jobId);
    _prepareAttempt(jobId);
    // Announced before the service gets the task, so even an immediate completion is checked
    // against the size.
    _announceSize(attemptId, request.sizeBytes);
    const bool accepted = m_service->enqueue(_taskFor(request, attemptId));
    if (wanted())
        co_return accepted;
    // A newer operation took over during the call, so the task just handed over is withdrawn
    // unless that operation shares its attempt.
    _cancelIfReplaced(jobId, attemptId);
    co_return false;
}

QCoro::Task<bool> BackgroundFileTransport::resumePartial(TransportRequest request) {
    const QString jobId = request.id;
    if (_refused(jobId, QStringLiteral("resumePartial")))
        co_return false;
    ++m_starts;
    _newAction(jobId);
    const Wanted wanted = _stillWanted(jobId);
    auto settingUp = _setUp();
    co_await settingUp;
    if (!wanted())
        co_return false;
    auto idling = _waitUntilIdle(jobId);
    const std::optional<transfer::Task> active = co_await idling;
    if (!wanted())
        co_return false;
    if (active) { // a running transfer of the same file is taken over as it is
        // Taken over only if it is the current attempt and fetches the same url. Otherwise the
        // answer is false and the transfer is left running; stopping it is up to enqueue.
        const bool same = !_isStale(*active) && active->url == request.url;
        if (same)
            _announceSize(active->taskId, request.sizeBytes);
        co_return same;
    }
    const QString attemptId = currentAttempt(jobId);
    m_partials->open(jobId);
    if (const std::optional<PartialFile> note = m_partials->usable(jobId, request.url)) {
        _announceSize(attemptId, request.sizeBytes);
        auto continuing = _continueFrom(_taskFor(request, attemptId), *note, wanted);
        if (co_await continuing)
            co_return true;
    }
    // The kept bytes could not be continued, so they are removed and the caller can start afresh.
    // An outdated call removes nothing, because the state may already belong to the newer
    // operation.
    if (wanted()) {
        m_partials->discard(jobId);
        _dropResumeState(attemptId);
    }
    co_return false;
}

QCoro::Task<ResumeOutcome> BackgroundFileTransport::resume(QString id) {
    if (_refused(id, QStringLiteral("resume")))
        co_return ResumeOutcome::restart; // the engine's fresh start is refused as well
    ++m_starts;
    // Resuming begins no new action, so it yields to other operations without ending them. Once
    // outdated it answers active: the newer operation decides what happens to the job, and no
    // restart is asked for.
    const Wanted wanted = _stillWanted(id);
    auto settingUp = _setUp();
    co_await settingUp;
    if (!wanted())
        co_return ResumeOutcome::active;
    if (m_pauseWaiters.contains(id)) {
        // A pause may still be on its way, and its resume data with it. If it settles as anything
        // but paused, for instance complete, there is nothing to resume and the answer is active.
        auto settling = _waitForPause(id);
        const std::optional<transfer::TaskStatus> settled = co_await settling;
        if (settled && *settled != transfer::TaskStatus::paused)
            co_return ResumeOutcome::active;
    }
    if (!wanted())
        co_return ResumeOutcome::active;
    auto idling = _waitUntilIdle(id);
    // A task that is still active after the idle wait needs no resuming.
    if (co_await idling)
        co_return ResumeOutcome::active;

    const QString attemptId = currentAttempt(id);
    // The task is needed for its url and headers, as this operation is given only the job's id. An
    // unknown attempt falls through to a restart.
    if (const std::optional<transfer::Task> known = _knownTask(attemptId); known && wanted()) {
        m_partials->open(id);
        const std::optional<transfer::ResumeData> data = m_storage->retrieveResumeData(attemptId);
        if (!wanted())
            co_return ResumeOutcome::active;
        if (data) {
            // Turned into a note first, so that the same test as in resumePartial decides whether
            // the bytes fit the url.
            _captureResumeData(*data);
            if (const std::optional<PartialFile> note = m_partials->usable(id, known->url)) {
                auto continuing = _continueFrom(*known, *note, wanted);
                if (co_await continuing)
                    co_return ResumeOutcome::resumed;
            }
        }
    }
    if (!wanted())
        co_return ResumeOutcome::active;
    // Nothing could be continued. All kept state goes before the answer, so the restart asked of
    // the caller does not meet it.
    m_partials->discard(id);
    _dropResumeState(attemptId);
    co_return ResumeOutcome::restart;
}

QCoro::Task<bool> BackgroundFileTransport::pause(QString id) {
    if (_refused(id, QStringLiteral("pause")))
        co_return false;
    const Wanted wanted = _stillWanted(id);
    // A failed set-up answers false here, whereas enqueue and resume pass the error on.
    try {
        auto settingUp = _setUp();
        co_await settingUp;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("download setup"), errorText(error));
        co_return false;
    }
    if (!wanted())
        co_return false;
    const std::optional<transfer::Task> known = _knownTask(currentAttempt(id));
    // Leaving before a waiter is made keeps a later resume from waiting for a pause that cannot
    // happen.
    if (!known || !known->allowPause)
        co_return false;
    std::shared_ptr<PauseWaiter> mine;
    // Registered before the service is asked, because the paused status may arrive during that
    // call and would find nobody to settle. If an earlier pause is still waiting, its waiter is
    // shared and `mine` stays empty.
    if (!m_pauseWaiters.contains(id)) {
        mine = std::make_shared<PauseWaiter>();
        m_pauseWaiters.insert(id, mine);
    }
    const bool paused = m_service->pause(known->taskId);
    // The service refused, so no paused status will come. Settling as running spares resume the
    // full wait, and only the waiter made by this call is settled, not that of an earlier pause.
    if (!paused && mine && m_pauseWaiters.value(id) == mine)
        _settlePause(id, transfer::TaskStatus::running);
    // True means that the request was accepted; the paused status itself arrives through
    // _onStatus.
    co_return paused;
}

QCoro::Task<> BackgroundFileTransport::cancel(QString id) {
    if (_refused(id, QStringLiteral("cancel")))
        co_return;
    // Both steps come before set-up, so waiting operations on the job end even if set-up fails.
    _newAction(id);
    _settlePause(id, transfer::TaskStatus::canceled);
    try {
        auto settingUp = _setUp();
        co_await settingUp;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("download setup failed, nothing to cancel with"), errorText(error));
        co_return;
    }
    // Kept before retiring, since the calls below must reach the old attempt and not its
    // successor. Retiring it first means that whatever it reports while being canceled is ignored.
    const QString attemptId = currentAttempt(id);
    _retire(id, attemptId);
    // The path of the temporary file is read before the resume data that holds it is dropped.
    if (const auto data = m_storage->retrieveResumeData(attemptId))
        m_partials->deleteTempFile(data->tempFilePath);
    _dropResumeState(attemptId);
    m_service->cancelTasksWithIds({attemptId});
    m_service->deleteTaskRecord(attemptId);
}

QCoro::Task<> BackgroundFileTransport::cleanUp(TransportRequest request) {
    const QString id = request.id;
    // ".." would name the app's own folder, history included.
    if (_refused(id, QStringLiteral("cleanUp")))
        co_return;
    _newAction(id);
    _settlePause(id, transfer::TaskStatus::canceled);
    try {
        auto settingUp = _setUp();
        co_await settingUp;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("download setup failed, leftovers stay for now"), errorText(error));
        co_return;
    }
    const QString attemptId = currentAttempt(id);
    // Trouble with the service's state is only logged, so the job's files are removed all the
    // same.
    try {
        _dropResumeState(attemptId);
        m_service->deleteTaskRecord(attemptId);
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("dropping the plugin state"), errorText(error));
    }
    // Notes go before the folder: first they are dropped, then their writer is settled, and only
    // then is the folder deleted with whatever it still holds.
    m_partials->discard(id, true);
    m_verified->drop(id);
    m_partials->settle(id); // the note's writer must not bring the folder back
    const QString folder = _folderOf(id);
    // A folder that does not exist counts as cleaned up; one that cannot be deleted is only
    // logged.
    if (QFileInfo::exists(folder) && !QDir(folder).removeRecursively())
        logFailure(QStringLiteral("cleanUp"), QStringLiteral("could not delete ") + folder);
    co_return;
}

QCoro::Task<TransferPresence> BackgroundFileTransport::presence(QString id) {
    if (_refused(id, QStringLiteral("presence")))
        co_return TransferPresence::none;
    auto settingUp = _setUp();
    co_await settingUp;
    // Only the current attempt counts: a superseded one that is still ending does not make the job
    // active.
    if (_activeTask(id, true))
        co_return TransferPresence::active;
    if (_pausedIds(id).contains(currentAttempt(id)))
        co_return TransferPresence::paused;
    co_return TransferPresence::none;
}

QCoro::Task<std::optional<PartialFile>> BackgroundFileTransport::_usableNote(TransportRequest request) {
    if (_refused(request.id, QStringLiteral("looking for a partial file")))
        co_return std::nullopt;
    // A failed set-up becomes "no note", so partialBytes answers 0 and hasPartial false instead of
    // throwing.
    try {
        auto settingUp = _setUp();
        co_await settingUp;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("download setup"), errorText(error));
        co_return std::nullopt;
    }
    co_return m_partials->usable(request.id, request.url);
}

QCoro::Task<qint64> BackgroundFileTransport::partialBytes(TransportRequest request) {
    auto looking = _usableNote(std::move(request));
    const std::optional<PartialFile> note = co_await looking;
    // The start is the first byte still missing and therefore the number of bytes kept: 4096 means
    // that bytes 0 to 4095 are there.
    co_return note ? note->start : 0;
}

QCoro::Task<bool> BackgroundFileTransport::hasPartial(TransportRequest request) {
    auto looking = _usableNote(std::move(request));
    const std::optional<PartialFile> note = co_await looking;
    co_return note.has_value();
}

// ---- start-up tidying ----

namespace {

// Ids that could not name one folder below the app's folders take no part in the tidying.
QSet<QString> plainIds(const QSet<QString> &ids, const QString &what) {
    // One bad id is logged and left out, while the others still take part.
    QSet<QString> plain;
    for (const QString &id : ids) {
        if (isSafePathPart(id))
            plain.insert(id);
        else
            logFailure(what, QStringLiteral("the job id '%1' cannot name a folder").arg(id));
    }
    return plain;
}

} // namespace

QCoro::Task<> BackgroundFileTransport::prunePartials(QSet<QString> allIds, QSet<QString> liveIds) {
    auto settingUp = _setUp();
    co_await settingUp;
    allIds = plainIds(allIds, QStringLiteral("removing old partial files"));
    liveIds = plainIds(liveIds, QStringLiteral("removing old partial files"));
    // Notes are pruned and flushed before the folders are tidied, so nothing still waiting to be
    // written can recreate a folder just removed.
    m_partials->prune(liveIds);
    m_verified->retain(liveIds);
    m_partials->flush(); // no note of a pruned job may come back into its folder
    const auto tidy = [](const QString &folder, const QSet<QString> &keep) {
        QDir dir(folder);
        if (!dir.exists())
            return;
        // Hidden and system entries are listed too, or they would stay behind for good. The dot
        // entries must stay out: they name the folder itself and its parent.
        for (const QFileInfo &entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                        QDir::NoDotAndDotDot)) {
            if (!keep.contains(entry.fileName()))
                removeEntry(entry);
        }
    };
    tidy(m_dl, liveIds);
    m_notes->flush(); // attempt notes still on their way are not taken for leftovers
    // Attempt notes are kept for every known job, transferred files only for live ones, hence the
    // two different sets.
    tidy(m_attemptsFolder, allIds);
    // Brings the map in line with the folder. Erasing returns the next entry, so only the other
    // branch advances. A job without an entry falls back to its own id as attempt id.
    for (auto it = m_attempts.begin(); it != m_attempts.end();) {
        if (allIds.contains(it.key()))
            ++it;
        else
            it = m_attempts.erase(it);
    }
    _pruneTemporaryFiles(liveIds);
}

// When the history could not be read whole, nothing is known of the jobs: only what the service
// and the notes name nowhere can go.
QCoro::Task<> BackgroundFileTransport::pruneTemporaryFiles() {
    try {
        auto settingUp = _setUp();
        co_await settingUp;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("download setup failed, temporary files stay for now"), errorText(error));
        co_return;
    }
    _pruneTempOrphans(
        [this] {
            QSet<QString> keep = m_partials->notedPaths();
            // Unlike _pruneTemporaryFiles, this keeps every record without asking about its
            // attempt, tag or start, because which jobs are live is unknown here.
            for (const transfer::ResumeData &record : m_storage->retrieveAllResumeData())
                keep.insert(record.tempFilePath);
            return keep;
        },
        {});
}

// Running transfers stop where they are and keep their resume data: the next start continues
// them by range. Nothing waits here afterwards: pause waiters end as if canceled, and every
// note is on disk when this returns.
QCoro::Task<> BackgroundFileTransport::shutdown() {
    if (m_shutDown)
        co_return;
    // Set first, so that loops in _waitUntilIdle end at their next look.
    m_shutDown = true;
    // There is no service if set-up never got that far.
    if (m_service)
        m_service->shutdown();
    // The keys are copied because settling removes entries from the map.
    const QStringList waiting = m_pauseWaiters.keys();
    for (const QString &jobId : waiting)
        _settlePause(jobId, transfer::TaskStatus::canceled);
    // Comes last, so notes written while the service shut down are included.
    flushNotes();
}

// Looks at all jobs, unlike _activeTask. A list is used instead of a set so that each paused entry
// excuses exactly one listed task.
bool BackgroundFileTransport::_anyActiveTask() const {
    QStringList paused;
    for (const transfer::Task &task : m_storage->retrieveAllPausedTasks())
        paused << task.taskId;
    for (const transfer::Task &task : m_service->allTasks(group, true)) {
        if (!paused.removeOne(task.taskId))
            return true;
    }
    return false;
}

// The service's temporary files that no live job can use any more.
void BackgroundFileTransport::_pruneTemporaryFiles(const QSet<QString> &liveIds) {
    // Capturing `liveIds` by reference works because the function is called before
    // _pruneTempOrphans returns.
    _pruneTempOrphans(
        [this, &liveIds] {
            QSet<QString> keep;
            for (const transfer::ResumeData &record : m_storage->retrieveAllResumeData()) {
                const QString jobId = _jobIdOf(record.task);
                // A file is kept only if it can really be continued: If-Range needs a strong tag,
                // a start of 0 has nothing to continue, and a superseded attempt or a job that is
                // not live will not ask for it.
                if (record.task.taskId == currentAttempt(jobId) && liveIds.contains(jobId) &&
                    isStrongETag(record.eTag) && record.requiredStartByte > 0)
                    keep.insert(record.tempFilePath);
            }
            return keep;
        },
        liveIds);
}

// Transfers may start while this runs: it gives up when one did or when one is running, and
// spares every file written after it began.
void BackgroundFileTransport::_pruneTempOrphans(const std::function<QSet<QString>()> &keepPaths,
                                                const QSet<QString> &keepIds) {
    const int starts = m_starts;
    // Compared with the files' own times: the wall clock, whatever clock the transport runs on.
    const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
    const auto busy = [&] {
        try {
            // The count catches a start that has not reached the service yet and so is not among
            // its tasks.
            return _anyActiveTask() || m_starts != starts;
        } catch (const std::exception &error) {
            logFailure(QStringLiteral("checking active tasks before temp clean-up"), errorText(error));
            // If the tasks cannot be read, a transfer is assumed to be running and nothing is
            // deleted.
            return true;
        }
    };
    if (busy())
        return;
    QSet<QString> keep;
    try {
        keep = keepPaths();
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("reading resume data before temp clean-up"), errorText(error));
        // Without the full list of files to keep, any deletion could hit one that is still needed.
        return;
    }
    // Asked again because a transfer may have begun while the list was read, and its file would be
    // missing from it.
    if (busy())
        return;
    m_partials->pruneTempOrphans(m_tmp, keepIds, keep, startedAt);
}
