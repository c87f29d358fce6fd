// The user's actions on a job: retry, pause, resume, cancel and remove.
#include "downloads/engine/download_engine.h"

#include "api/error_kinds.h"
#include "core/debug_log.h"
#include "downloads/engine/download_store.h"

#include <QUrl>

#include <algorithm>
#include <exception>

namespace {


} // namespace

// Hands back a job only when _twinOf finds another entry for the same download; every other path
// returns an empty Job, whether the retry started, was refused or was overtaken by another action.
QCoro::Task<Job> DownloadEngine::retry(QString id) {
    const Job job = byId(id);
    if (!job)
        co_return Job{};
    if (job->errorKind == error_kind::saveFailed) {
        // The finished file is still there: only the save is done again.
        if (!_runtimeOrBlank(id).save) {
            job->errorKind.reset();
            job->errorMessage.reset();
            // The task is not awaited, so retry returns without waiting for the save to end.
            _onTransferComplete(job);
        }
        co_return Job{};
    }
    if (!isFinished(job->state))
        co_return Job{};
    if (Job twin = _twinOf(*job))
        co_return twin;

    // Taken before the first wait: a cancel or a second retry during the questions below draws its
    // own token, changed() turns true and this retry gives up without touching the job.
    const Token token = _newToken(id);
    const auto changed = [this, id, token] { return !_isCurrent(id, token); };
    // Only a failed job can have something to continue from. For a job that was canceled, all the
    // flags below stay false and it starts over.
    const bool hadServerJob = job->state == JobState::failed && job->serverId && job->downloadUrl;
    const bool unverified = hadServerJob && job->errorKind == error_kind::fileUnverified;
    const bool noSpace = hadServerJob && job->errorKind == error_kind::noSpace;
    bool keep = hadServerJob && _mayUseServerJobAgain(*job);

    bool partial = false;
    if (unverified) {
        // The file on disk did not verify, so it is removed before the new fetch. partial stays
        // false, which sets bytesDone to 0 below although the server job is kept.
        auto cleaning = m_in.transport.cleanUp(_request(*job));
        co_await cleaning;
        if (changed())
            co_return Job{};
    } else if (hadServerJob && job->errorKind != error_kind::linkRefused) {
        // If the lookup throws, partial stays false and the retry goes on as if there were no
        // partial file.
        try {
            auto asking = m_in.transport.hasPartial(_request(*job));
            partial = co_await asking;
        } catch (const std::exception &error) {
            logFailure(QStringLiteral("looking for a partial file"), QString::fromUtf8(error.what()));
        }
        if (changed())
            co_return Job{};
    }
    // Asked a second time because the list of jobs may have changed during the waits above.
    if (Job twin = _twinOf(*job))
        co_return twin;

    // Worked out before the reset, which clears bytesDone when the server job goes and always
    // clears the old flag. A job that failed at 500 bytes with no partial file gives true; with a
    // partial file it gives false.
    const bool restartedFlag = !partial && job->state == JobState::failed && job->bytesDone > 0;
    if (partial || unverified || noSpace)
        keep = true;
    // Draws a new token itself, so changed() is true from here on and must not be asked again in
    // this method.
    _resetForRestart(*job, keep);
    if (!partial)
        job->bytesDone = 0;
    // Set after the reset, which clears errorKind. _runSteps lets this mark and the next one live
    // through its own clearing and uses them to name the failure if the server can't be reached.
    if (noSpace)
        job->errorKind = error_kind::retryingNoSpace;
    if (unverified)
        job->errorKind = error_kind::refetchingUnverified;
    if (JobRuntime *runtime = _runtime(id)) {
        if (unverified)
            runtime->unverified = *job->serverId;
        // Makes the next run ask for the status of the kept server job before using it. It has to
        // follow the reset, which sets the flag to false.
        runtime->recheck = job->serverId.has_value();
    }
    job->restarted = restartedFlag;
    auto storing = _setState(job, JobState::waiting);
    co_await storing;
    _pump();
    co_return Job{};
}

// Reads retryable and errorKind, so it must be asked before _resetForRestart wipes both.
bool DownloadEngine::_mayUseServerJobAgain(const DownloadRecord &job) const {
    if (!job.retryable)
        return false;
    static const QStringList spent = {error_kind::linkRefused, error_kind::fileUnverifiedAgain,
                                      error_kind::preparationTimeout};
    if (job.errorKind && spent.contains(*job.errorKind))
        return false;
    // Direct links are made for one transfer only.
    const QString path = QUrl(job.downloadUrl.value_or(QString())).path();
    // Only the path counts, not the host or the query: /api/direct/abc?x=1 gives false. A missing
    // link has an empty path and gives true.
    return !path.startsWith(QLatin1String("/api/direct/"));
}

// Puts the job back to the state of a first try. With keepServerJob the two server fields and
// bytesDone survive, so that a partial file can be continued; the caller sets bytesDone to 0 if
// there is none.
void DownloadEngine::_resetForRestart(DownloadRecord &job, bool keepServerJob) {
    _newToken(job.id);
    if (!keepServerJob) {
        job.serverId.reset();
        job.downloadUrl.reset();
        job.bytesDone = 0;
    }
    job.errorKind.reset();
    job.errorMessage.reset();
    job.retryable = false;
    job.attempts = 0;
    job.notBeforeMs = 0;
    // Zero means that no wait for a slot has begun, so _requeueForSlot measures its limit anew.
    job.slotWaitSinceMs = 0;
    job.bytesPrepared = 0;
    // Gives back the single automatic restart that _handleRunError allows between two retries by
    // the user.
    job.refRetried = false;
    job.paused = false;
    job.restarted = false;
    if (JobRuntime *runtime = _runtime(job.id)) {
        runtime->budget = {};
        runtime->newJobs = 0;
        runtime->recheck = false;
    }
}

// The result tells whether the transport accepted the pause, not whether the paused state was
// stored: the job may have failed or ended during the wait.
QCoro::Task<bool> DownloadEngine::pause(QString id) {
    const Job job = byId(id);
    if (!job || job->state != JobState::downloading || job->reconnecting || _runtimeOrBlank(id).resuming)
        co_return false;
    job->paused = true;
    bool ok = false;
    try {
        auto pausing = m_in.transport.pause(id);
        ok = co_await pausing;
    } catch (const std::exception &error) {
        // A refusal must not leave the pause mark behind, or running reports would be ignored.
        logFailure(QStringLiteral("pausing the transfer"), QString::fromUtf8(error.what()));
    }
    if (ok) {
        // _onTransferFailed, for one, clears the mark while the transport is answering. Storing
        // the paused state then would overwrite what happened in the meantime.
        if (job->paused && (job->state == JobState::downloading || job->state == JobState::paused)) {
            auto storing = _setState(job, JobState::paused);
            co_await storing;
        }
        co_return true;
    }
    job->paused = false;
    co_return false;
}

QCoro::Task<> DownloadEngine::resume(QString id) {
    const Job job = byId(id);
    if (!job)
        co_return;
    if (job->state == JobState::failed && job->retryable) {
        auto retrying = retry(id);
        co_await retrying;
        co_return;
    }
    if (job->state != JobState::paused || _runtimeOrBlank(id).resuming)
        co_return;
    // Blocks a second resume and a pause until the steps are done. The exception is held back
    // below so that the flag is cleared on failure too, and the state is looked up again since the
    // job may be removed during the wait.
    if (JobRuntime *runtime = _runtime(id))
        runtime->resuming = true;
    const Token token = _newToken(id);
    std::exception_ptr failure;
    try {
        auto resuming = _resumeSteps(job, token);
        co_await resuming;
    } catch (...) {
        failure = std::current_exception();
    }
    if (JobRuntime *runtime = _runtime(id))
        runtime->resuming = false;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> DownloadEngine::_resumeSteps(Job job, Token token) {
    const QString id = job->id;
    const auto changed = [this, id, token] { return !_isCurrent(id, token); };
    ResumeOutcome outcome = ResumeOutcome::restart;
    try {
        const std::optional<qint64> size = _pausedSize(*job);
        // Without a confirmed pause or a known size there is nothing to reckon with, so the
        // transfer resumes unchecked.
        if (_runtimeOrBlank(id).pauseConfirmed && size) {
            auto measuring = _partialBytes(job);
            const qint64 partial = co_await measuring;
            auto reckoning = _missingSpace(job, *size, partial);
            const std::optional<qint64> missing = co_await reckoning;
            if (changed())
                co_return;
            if (missing) {
                auto failing = _failNoSpace(job, noSpaceMessage(*missing, m_in.deviceLabel));
                co_await failing;
                co_return;
            }
        }
        // Cleared before the transport starts again, because reports of a running transfer are
        // ignored while the mark is set.
        job->paused = false;
        auto resuming = m_in.transport.resume(id);
        outcome = co_await resuming;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("resume"), QString::fromUtf8(error.what()));
        outcome = ResumeOutcome::restart;
    }
    if (changed()) {
        // The transfer is running again, but another action has taken over the job in the
        // meantime, so it is stopped.
        if (outcome != ResumeOutcome::restart) {
            auto stopping = _stopStaleTransfer(job);
            co_await stopping;
        }
        co_return;
    }
    if (outcome == ResumeOutcome::restart) {
        // Nothing to continue from: the job runs again from its kept server job.
        _loseProgress(*job);
        auto storing = _setState(job, JobState::waiting);
        co_await storing;
        _pump();
    } else {
        auto storing = _setState(job, JobState::downloading);
        co_await storing;
    }
}

std::optional<qint64> DownloadEngine::_pausedSize(const DownloadRecord &job) const {
    if (const auto known = _knownSize(job))
        return known;
    // A total equal to sizeBytes may be just the estimate repeated, so it tells nothing new. With
    // an estimate of 1000, a total of 1000 gives no size and a total of 1040 gives 1040.
    if (job.totalBytes > 0 && (!job.sizeBytes || job.totalBytes != *job.sizeBytes))
        return job.totalBytes;
    return std::nullopt;
}

QCoro::Task<> DownloadEngine::cancel(QString id) {
    const Job job = byId(id);
    if (!job || isFinished(job->state))
        co_return;
    // Makes the runs and waits in progress stale before the first wait here, so that none of them
    // changes the state after the cancel.
    _newToken(id);
    if (JobRuntime *runtime = _runtime(id))
        runtime->canceling = true;
    std::exception_ptr failure;
    try {
        // The transfer is stopped before its files are cleaned up. If either step throws, the
        // canceled state is not stored, the flag is cleared and the error goes on to the caller.
        auto stopping = m_in.transport.cancel(id);
        co_await stopping;
        auto cleaning = m_in.transport.cleanUp(_request(*job));
        co_await cleaning;
        job->paused = false;
        auto storing = _setState(job, JobState::canceled);
        co_await storing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (JobRuntime *runtime = _runtime(id))
        runtime->canceling = false;
    if (failure)
        std::rethrow_exception(failure);
    _pump();
}

QCoro::Task<> DownloadEngine::remove(QString id) {
    const Job job = byId(id);
    if (!job)
        co_return;
    if (!isFinished(job->state)) {
        // An error from cancel leaves this method at once, with the job still in the list and in
        // the store.
        auto canceling = cancel(id);
        co_await canceling;
    }
    // Its run-time state goes with it, so an operation still waiting for it finds it gone.
    _dropJobs({id});
    if (job->state == JobState::saved && isPrivate(*job)) {
        auto deleting = m_in.transport.deleteFile(*job->filePath);
        co_await deleting;
    }
    // A saved file in the user's Downloads folder is never deleted.
    if (job->state != JobState::saved) {
        auto cleaning = m_in.transport.cleanUp(_request(*job));
        co_await cleaning;
    }
    auto deleting = _deleteFromStore(id);
    co_await deleting;
    _notify();
}

// An error is logged and not passed on: the job has already left the list, and remove must still
// reach its _notify.
QCoro::Task<> DownloadEngine::_deleteFromStore(QString id) {
    try {
        auto deleting = m_in.store.deleteById(id);
        co_await deleting;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("deleting the download record"), QString::fromUtf8(error.what()));
    }
}
