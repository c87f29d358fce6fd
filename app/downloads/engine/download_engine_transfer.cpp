// The transfer phase: hand the prepared file to the transport, follow its reports, save the
// finished file into Downloads and confirm the hand-over to the service.
#include "downloads/engine/download_engine.h"

#include "api/error_kinds.h"
#include "api/fixed_messages.h"
#include "api/errors.h"
#include "async/error_text.h"
#include "async/with_timeout.h"
#include "core/debug_log.h"

#include <cmath>

namespace {

using async::errorText;

} // namespace

// The one place a job becomes a transport request. The questions, resume, enqueue, save and
// clean-up in this phase go through it, so they describe the same file. A job without a download
// link gets an empty url.
TransportRequest DownloadEngine::_request(const DownloadRecord &job) const {
    TransportRequest request;
    request.id = job.id;
    request.url = job.downloadUrl.value_or(QString());
    request.headers = m_in.api.fileHeaders();
    request.fileName = job.fileName();
    request.title = job.title;
    request.folder = QStringLiteral("Tarvik");
    request.resumable = false;
    // Only a size the service announced for this server job is exact enough to reject a file.
    if (const std::optional<qint64> announced = _announcedSize(job))
        request.sizeBytes = *announced;
    return request;
}

// ---- guarded questions: bounded, logged, answered with the safe default ----

QCoro::Task<bool> DownloadEngine::_hasFinishedFile(Job job) {
    // An answer that does not come in time leaves the optional empty and reads as false, as an
    // exception does. _reconcileOne then goes on as if no finished file existed.
    try {
        auto asking = async::withTimeout(m_in.clock, async::Millis(transportQuestionLimitMs),
                                         m_in.transport.hasFinishedFile(_request(*job)));
        const std::optional<bool> answer = co_await asking;
        co_return answer.value_or(false);
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("looking for a finished file"), errorText(error));
    }
    co_return false;
}

// Only an active transfer counts as a worker. A paused one, a timeout and an error all give false,
// because an empty optional never equals TransferPresence::active.
QCoro::Task<bool> DownloadEngine::_hasWorker(Job job) {
    try {
        auto asking = async::withTimeout(m_in.clock, async::Millis(transportQuestionLimitMs),
                                         m_in.transport.presence(job->id));
        const std::optional<TransferPresence> answer = co_await asking;
        co_return answer == TransferPresence::active;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("looking for a transfer"), errorText(error));
    }
    co_return false;
}

QCoro::Task<qint64> DownloadEngine::_partialBytes(Job job) {
    try {
        auto asking = m_in.transport.partialBytes(_request(*job));
        co_return co_await asking;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("looking for a partial file"), errorText(error));
    }
    co_return 0;
}

QCoro::Task<std::optional<qint64>> DownloadEngine::_freeSpace() {
    try {
        auto asking = async::withTimeout(m_in.clock, async::Millis(freeSpaceLimitMs), m_in.transport.freeSpace());
        // The outer optional is empty on a timeout, the inner one when the transport itself knows
        // no number. Both reach the caller as nullopt, which means unknown and not zero bytes.
        const std::optional<std::optional<qint64>> answer = co_await asking;
        if (answer)
            co_return *answer;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("asking for the free space"), errorText(error));
    }
    co_return std::nullopt;
}

// ---- handing over to the transport ----

QCoro::Task<> DownloadEngine::_startTransfer(Job job, Alive alive) {
    // The state is stored before the transport is touched. alive() is asked again after
    // suspensions, because the job may be canceled, removed or taken over while this coroutine
    // waits.
    auto storing = _setState(job, JobState::downloading);
    co_await storing;
    if (!alive())
        co_return;
    // Without a known size there is nothing to compare with the free space, so the transfer goes
    // ahead unchecked.
    if (const std::optional<qint64> size = _knownSize(*job)) {
        auto measuring = _partialBytes(job);
        const qint64 partial = co_await measuring;
        auto reckoning = _missingSpace(job, *size, partial);
        const std::optional<qint64> missing = co_await reckoning;
        if (!alive())
            co_return;
        if (missing) {
            // A transfer that already runs is not stopped by the check.
            auto asking = _hasWorker(job);
            const bool running = co_await asking;
            if (!running) {
                if (alive()) {
                    auto failing = _failNoSpace(job, noSpaceMessage(*missing, m_in.deviceLabel));
                    co_await failing;
                }
                co_return;
            }
        }
        if (!alive())
            co_return;
    }
    // The runtime entry is looked up again after the waits and may be gone by now. No pointer to
    // it is kept across a co_await.
    if (JobRuntime *runtime = _runtime(job->id))
        runtime->inFlight = true;

    // Resuming comes first, since it saves the bytes already fetched. If it throws, resumed stays
    // false and the job falls through to a fresh enqueue.
    bool resumed = false;
    try {
        auto resuming = m_in.transport.resumePartial(_request(*job));
        resumed = co_await resuming;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("resuming the partial file"), errorText(error));
    }
    // Ownership was lost during the wait. Only a resume that succeeded has left a transfer behind
    // that needs stopping.
    if (!alive()) {
        if (resumed) {
            auto stopping = _stopStaleTransfer(job);
            co_await stopping;
        }
        co_return;
    }
    if (resumed) {
        job->restarted = false;
        _notify();
        co_return;
    }

    _loseProgress(*job);
    _notify();
    bool queued = false;
    try {
        auto queueing = m_in.transport.enqueue(_request(*job));
        queued = co_await queueing;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("queuing the transfer"), errorText(error));
    }
    // Here the stop goes out even if queued is false: an exception does not prove that the
    // transport took nothing.
    if (!alive()) {
        auto stopping = _stopStaleTransfer(job);
        co_await stopping;
        co_return;
    }
    if (!queued) {
        auto failing = _fail(job, QStringLiteral("The download could not be started. Try again."),
                             error_kind::transferStart, true);
        co_await failing;
    }
}

// Clears up after a start whose job was canceled or removed meanwhile. The cancel is awaited
// before the clean-up, so that files are not removed under a transfer still being stopped.
QCoro::Task<> DownloadEngine::_stopStaleTransfer(Job job) {
    // A job that lives on belongs to its new owner, who decides about the transfer.
    if (job->state != JobState::canceled && _inList(job))
        co_return;
    auto stopping = m_in.transport.cancel(job->id);
    co_await stopping;
    auto cleaning = m_in.transport.cleanUp(_request(*job));
    co_await cleaning;
}

// ---- the transport's reports ----

bool DownloadEngine::_mayAdopt(const DownloadRecord &job) const {
    // A report may move a paused job back to downloading, but not while a resume is under way:
    // that resume decides the state itself.
    return job.state == JobState::paused && !_runtimeOrBlank(job.id).resuming;
}

// Receives the transport's reports through the connection made in init(). Reports for unknown ids
// and for saved, failed or canceled jobs are dropped, so a late one cannot revive a finished job.
// Progress is handled first, then status; other event types are ignored.
void DownloadEngine::_onEvent(std::shared_ptr<const TransportEvent> event) {
    const Job job = byId(event->id);
    if (!job || isFinished(job->state))
        return;

    if (const auto *progress = dynamic_cast<const TransportProgressEvent *>(event.get())) {
        if (job->reconnecting || (job->state != JobState::downloading && job->state != JobState::paused))
            return;
        // Rounding NaN or infinity with llround has no defined result, so such a report is dropped
        // whole.
        if (!std::isfinite(progress->progress))
            return;
        _sawSize(*job, progress->expectedBytes);
        if (JobRuntime *runtime = _runtime(job->id); runtime && job->state == JobState::downloading)
            runtime->inFlight = true;
        // The size in the report wins, then the last known total, then the size in the record.
        // With none of them the total is 0 and so is the computed byte count.
        const qint64 total = progress->expectedBytes >= 1 ? progress->expectedBytes
                           : job->totalBytes >= 1         ? job->totalBytes
                                                          : job->sizeBytes.value_or(0);
        // For example, progress 0.25 of 1000 bytes gives 250.
        const qint64 done = std::llround(progress->progress * double(total));
        // Must run before bytesDone is overwritten. With 800 bytes done before, a report of 390
        // marks a restart, while 400 or more passes as an ordinary step back.
        if (done < job->bytesDone / 2)
            job->restarted = true; // the transfer began again from the start
        job->totalBytes = total;
        job->bytesDone = done;
        job->speed = std::isfinite(progress->speed) && progress->speed > 0 ? progress->speed : 0;
        // Decided before the state changes. A job the user paused still takes the new figures but
        // stays paused.
        const bool adopted = _mayAdopt(*job) && !job->paused;
        if (adopted)
            job->state = JobState::downloading;
        _persistThrottled(job);
        if (adopted)
            _notifyStates({job->id}); // the screens recount and redraw at once
        else
            _notifyProgress(*job);
        return;
    }

    const auto *status = dynamic_cast<const TransportStatusEvent *>(event.get());
    if (!status)
        return;
    switch (status->status) {
    case TransportStatus::enqueued:
        // Being queued is no sign that a user's pause is over, so job->paused blocks it. This
        // function is no coroutine: the QCoro task starts at once and finishes storing unawaited.
        if (_mayAdopt(*job) && !job->paused)
            _setState(job, JobState::downloading);
        break;
    case TransportStatus::running:
        // Example: the user pauses and a late running report arrives while pauseConfirmed is
        // false, so it is ignored. The paused report then sets the flag, and a running report
        // after that lifts the pause.
        if (_mayAdopt(*job)) {
            // The user's pause holds until the transport has confirmed it.
            if (job->paused && !_runtimeOrBlank(job->id).pauseConfirmed)
                break;
            job->paused = false;
            _setState(job, JobState::downloading);
        }
        break;
    case TransportStatus::paused:
        // During a resume a paused report would put the job straight back to paused, so it is
        // dropped.
        if (_runtimeOrBlank(job->id).resuming)
            break;
        // Only a pause the user asked for needs confirming; other pauses leave the flag alone.
        if (JobRuntime *runtime = _runtime(job->id); runtime && job->paused)
            runtime->pauseConfirmed = true;
        _setState(job, JobState::paused);
        break;
    case TransportStatus::complete:
        _onTransferComplete(job);
        break;
    case TransportStatus::failed:
        _onTransferFailed(job, *status);
        break;
    case TransportStatus::canceled:
        // The transport reports the cancel itself, so no cancel goes back to it, only the request
        // to clean up.
        _newToken(job->id);
        _setState(job, JobState::canceled);
        m_in.transport.cleanUp(_request(*job));
        _pump();
        break;
    }
}

// ---- saving ----

QCoro::Task<> DownloadEngine::_onTransferComplete(Job job) {
    const QString id = job->id;
    // A fresh number for each save attempt; 0 in the runtime means that no save is running.
    const Token save = ++m_lastToken;
    {
        JobRuntime *runtime = _runtime(id);
        // A job that has left the list is saved by nobody.
        if (job->state == JobState::saved || !runtime || runtime->save)
            co_return;
        // Check and mark happen without a suspension in between, so two completion reports cannot
        // both pass. If the first sets 7, the second finds 7 and returns.
        runtime->save = save;
    }
    // Clears only this attempt's mark. _saveFinished may release save 7 early and a retry may then
    // start save 8; the second release of 7 finds 8 and leaves it alone.
    const auto release = [this, id, save] {
        if (JobRuntime *saving = _runtime(id); saving && saving->save == save)
            saving->save = 0;
    };
    // The exception is held back so that the mark is released on both paths, then it goes on to
    // whoever awaits this task.
    std::exception_ptr failure;
    try {
        auto saving = _saveFinished(job, release);
        co_await saving;
    } catch (...) {
        failure = std::current_exception();
    }
    release();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> DownloadEngine::_saveFinished(Job job, std::function<void()> release) {
    _newToken(job->id);
    // The saving state is stored before the file is touched: if the app ends in the middle,
    // _reconcileOne finds that state and runs the save again.
    auto storingSaving = _setState(job, JobState::saving);
    co_await storingSaving;

    // Built once, so the clean-up after the save names the same file even if the job has changed
    // meanwhile.
    const TransportRequest request = _request(*job);
    std::optional<QString> path;
    bool unverified = false;
    std::optional<qint64> missing;
    try {
        auto saving = m_in.transport.saveToDownloads(request, m_in.savePrivately());
        path = co_await saving;
    } catch (const UnverifiedFileException &) {
        unverified = true;
    } catch (const NotEnoughSpaceException &error) {
        missing = error.missing;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("save to Downloads"), errorText(error));
    }
    const auto gone = [this, job] { return job->state == JobState::canceled || !_inList(job); };
    // Without a saved file a canceled or removed job needs nothing more. With one, a job canceled
    // during the save but still listed goes on and becomes saved.
    if (!path && gone())
        co_return;
    // Removed while its file was saved: the file stays in Downloads, the entry stays removed.
    if (path && !_inList(job))
        co_return;

    if (unverified) {
        auto cleaning = m_in.transport.cleanUp(request); // the rejected file and its notes go
        co_await cleaning;
        if (gone())
            co_return;
        // Released before _fail, so that a retry made while the failure is being stored is not
        // turned away by this save's mark.
        release();
        // True when the file was already being fetched again for this reason, or when the same
        // server job failed the check before. The test of serverId is needed because two empty
        // optionals compare equal.
        const bool again = job->errorKind == error_kind::refetchingUnverified ||
                           (job->serverId && _runtimeOrBlank(job->id).unverified == job->serverId);
        auto failing = _fail(job, QStringLiteral("The downloaded file could not be verified. Tap retry to download it again."),
                             again ? error_kind::fileUnverifiedAgain : error_kind::fileUnverified, true);
        co_await failing;
        co_return;
    }
    // Lack of space gets a message with the missing amount, other errors the general one. Unlike
    // the unverified case, no clean-up is requested here, so the fetched file can serve another
    // try.
    if (!path) {
        release();
        const QString message = missing ? noSpaceToSaveMessage(*missing)
                                        : fixed_message::notSaved();
        auto failing = _fail(job, message, error_kind::saveFailed, true);
        co_await failing;
        co_return;
    }

    // An empty path still means that the save succeeded, just without a location to record.
    job->filePath = path->isEmpty() ? std::nullopt : path;
    job->finishedAt = m_in.clock.nowMs();
    // The last report may have stopped short, say at 998 of 1000 bytes; a saved job shows the full
    // total.
    if (job->totalBytes > 0)
        job->bytesDone = job->totalBytes;
    job->speed = 0;
    job->errorKind.reset();
    job->errorMessage.reset();
    if (JobRuntime *runtime = _runtime(job->id)) {
        runtime->budget = {};
        runtime->newJobs = 0;
        runtime->unverified.reset();
    }
    auto storingSaved = _setState(job, JobState::saved);
    // Until the saved state is on disk, the transport's notes are what a restart recovers from.
    if (co_await storingSaved) {
        auto cleaning = m_in.transport.cleanUp(request);
        co_await cleaning;
    }
    // Not awaited: the polling goes on by itself while _pump moves on to other jobs at once.
    _confirmHandoff(job);
    _pump();
}

// Asks the service until it reports the file as delivered or the job as failed, an error is not
// transient, or the time limit passes. The outcome changes nothing in the job.
QCoro::Task<> DownloadEngine::_confirmHandoff(Job job) {
    if (!job->serverId)
        co_return;
    // Copied, because the job may get another server id while this loop sleeps.
    const QString serverId = *job->serverId;
    const qint64 start = m_in.clock.nowMs();
    int misses = 0;
    while (m_in.clock.nowMs() < start + handoffLimitMs) {
        // The first wait and each wait after a good answer last firstPollMs. Transient errors in a
        // row lengthen it through pollBackoff, so the second miss uses pollBackoff(2); a good
        // answer resets the count.
        auto sleeping = _realSleep(misses == 0 ? firstPollMs : pollBackoff(misses).count());
        co_await sleeping;
        if (m_shutDown)
            co_return;
        auto asking = _askStatus(serverId);
        const auto [answer, error] = co_await asking;
        if (error) {
            if (!error->isTransientPoll())
                co_return;
            ++misses;
            continue;
        }
        if (answer->handoff == Handoff::delivered || answer->phase == JobPhase::failed)
            co_return;
        misses = 0;
    }
}
