// A job's run through the server phase: start or reuse a server job, poll it until its file is
// ready, then hand over to the transfer phase.
#include "downloads/engine/download_engine.h"

#include "api/error_kinds.h"
#include "api/fixed_messages.h"
#include "api/errors.h"
#include "core/debug_log.h"

#include <QRegularExpression>

#include <utility>

namespace {


// Both parts are needed, the id to ask for the status and the link to fetch the file. A job with
// just one of them is treated as having none and gets a new server job.
bool hasServerJob(const DownloadRecord &job) {
    return job.serverId && job.downloadUrl;
}

} // namespace

QCoro::Task<> DownloadEngine::_realSleep(qint64 ms) {
    auto sleeping = m_in.clock.sleep(async::Millis(ms));
    co_await sleeping;
}

// Turns an ApiException into a value, so callers can weigh it and wait again, which a catch block
// doesn't allow. Either status or error is set. Other exceptions pass through to the caller.
QCoro::Task<DownloadEngine::StatusAnswer> DownloadEngine::_askStatus(QString serverId) {
    StatusAnswer answer;
    try {
        auto polling = m_in.api.status(serverId);
        answer.status = co_await polling;
    } catch (const ApiException &error) {
        answer.error = error;
    }
    co_return answer;
}

// Draws a token that makes an earlier run of the same job stale, then runs the steps. Errors are
// stored first and handled after the try, because the handling has to wait.
QCoro::Task<> DownloadEngine::_run(Job job) {
    const Token token = _newToken(job->id);
    const Alive alive = _aliveTest(job->id, token);
    std::optional<ApiException> apiError;
    QString otherError;
    try {
        auto steps = _runSteps(job, alive);
        co_await steps;
        co_return;
    } catch (const ApiException &error) {
        apiError = error;
    } catch (const std::exception &error) {
        otherError = QString::fromUtf8(error.what());
    }
    if (apiError) {
        // A run that was overtaken by a cancel, retry or newer run drops its error, since the
        // job's state is no longer its to change.
        if (alive()) {
            auto handling = _handleRunError(job, *apiError);
            co_await handling;
        }
        co_return;
    }
    logFailure(QStringLiteral("download run"), otherError);
    if (alive()) {
        auto failing = _fail(job, fixed_message::downloadFailed(), error_kind::internal, true);
        co_await failing;
    }
}

QCoro::Task<> DownloadEngine::_runSteps(Job job, Alive alive) {
    // These two are marks left by retry, not errors. They must last until the recheck below has
    // used them.
    if (job->errorKind != error_kind::refetchingUnverified && job->errorKind != error_kind::retryingNoSpace)
        job->errorKind.reset();
    job->errorMessage.reset();
    auto starting = _setState(job, JobState::starting);
    co_await starting;
    if (!alive())
        co_return;

    // The file may already have been transferred and verified (a retry after a failed save, or
    // a transfer that finished while the app was closed).
    if (hasServerJob(*job)) {
        auto asking = _hasFinishedFile(job);
        const bool finished = co_await asking;
        if (!alive())
            co_return;
        if (finished) {
            // The finished file needs no more answers from the server, so a pending recheck is
            // dropped.
            if (JobRuntime *runtime = _runtime(job->id))
                runtime->recheck = false;
            auto saving = _onTransferComplete(job);
            co_await saving;
            co_return;
        }
    }

    // A kept server job is asked about before it is used again.
    bool recheck = false;
    // Read and cleared in one step: the question is asked once for each retry that set it.
    if (JobRuntime *runtime = _runtime(job->id))
        recheck = std::exchange(runtime->recheck, false);
    if (recheck && hasServerJob(*job)) {
        auto asking = _askStatus(*job->serverId);
        const auto [answer, error] = co_await asking;
        if (!alive())
            co_return;
        if (error && error->isTransientPoll()) {
            // Turns the mark back into the kind it came from, so the next retry takes the same
            // path again: refetchingUnverified becomes fileUnverified, retryingNoSpace becomes
            // noSpace. The server job is kept, since nothing is known against it.
            const QString kind = job->errorKind == error_kind::refetchingUnverified ? error_kind::fileUnverified
                               : job->errorKind == error_kind::retryingNoSpace      ? error_kind::noSpace
                                                                                    : error_kind::transferFailed;
            auto failing = _fail(job, QStringLiteral("Can't reach the server. Check your connection, then try again."),
                                 kind, true);
            co_await failing;
            co_return;
        }
        const bool usable = answer && answer->phase != JobPhase::failed;
        if (usable) {
            _applyStatus(*job, *answer);
            if (answer->phase == JobPhase::ready) {
                auto transferring = _startTransfer(job, alive);
                co_await transferring;
                co_return;
            }
        } else {
            // The server job has failed or the question was refused for good. With the fields
            // cleared, the block below starts a new one.
            job->serverId.reset();
            job->downloadUrl.reset();
        }
    }

    bool reused = true;
    if (!hasServerJob(*job)) {
        reused = false;
        // What is left on disk belongs to an earlier server job and must not be continued with the
        // file of a new one.
        auto discarding = m_in.transport.discardPartial(job->id);
        co_await discarding;
        if (!alive())
            co_return;
        _loseProgress(*job);
        job->errorKind.reset();
        // Reckoned before the service is asked, so a disk that is too small costs no server job.
        auto reckoning = _missingBeforeStart(job);
        const std::optional<qint64> missing = co_await reckoning;
        if (!alive())
            co_return;
        if (missing) {
            auto failing = _failNoSpace(job, noSpaceMessage(*missing, m_in.deviceLabel));
            co_await failing;
            co_return;
        }
        auto startingJob = _start(job, alive);
        const std::optional<StartedDownload> started = co_await startingJob;
        // Empty when the run went stale while _start was backing off.
        if (!started || !alive())
            co_return;
        // An empty id is stored as no id, so the check below catches it, as it does a link that
        // safeDownloadUrl gave no result for.
        job->serverId = started->jobId.isEmpty() ? std::nullopt : std::optional<QString>(started->jobId);
        job->downloadUrl = m_in.api.safeDownloadUrl(started->filePath);
        job->resumableUntil.reset();
        if (!hasServerJob(*job))
            throw ApiException::unexpected();
        // A file that is ready at once goes straight to downloading, and the wait below is
        // skipped.
        const JobState next = started->phase == JobPhase::ready    ? JobState::downloading
                            : started->phase == JobPhase::queued   ? JobState::queued
                                                                   : JobState::preparing;
        auto storing = _setState(job, next);
        co_await storing;
        if (!alive())
            co_return;
    }

    if (job->state != JobState::downloading) {
        // A kept server job arrives here in the starting state. With reused set, its first poll is
        // made without a delay.
        auto waiting = _waitUntilReady(job, alive, reused);
        const bool ready = co_await waiting;
        if (!ready || !alive())
            co_return;
    }
    auto transferring = _startTransfer(job, alive);
    co_await transferring;
}

// Tries again after passing errors only. The first call is not counted, so a startTries of 2
// allows three calls. Errors that are not tried again go up to _run.
QCoro::Task<std::optional<StartedDownload>> DownloadEngine::_start(Job job, Alive alive) {
    for (int tries = 0;; ++tries) {
        try {
            auto starting = m_in.api.startDownload(job->formatRef);
            co_return co_await starting;
        } catch (const ApiException &error) {
            // The active-download limit is not tried again here: the run waits for a free slot.
            const bool again = error.retryable && error.kind != error_kind::activeLimit &&
                               error.statusCode != 429 && tries < startTries;
            if (!again)
                throw;
        }
        // Stands outside the catch block because it waits. The job may be canceled meanwhile,
        // hence the check before the next call.
        auto backingOff = _realSleep(pollBackoff(tries + 1).count());
        co_await backingOff;
        if (!alive())
            co_return std::nullopt;
    }
}

// Gives true once the file is ready and false when the run went stale. A failed server job, a
// lasting error and the time limit are thrown and handled in _run.
QCoro::Task<bool> DownloadEngine::_waitUntilReady(Job job, Alive alive, bool reused) {
    const qint64 start = m_in.clock.nowMs();
    int misses = 0;
    bool immediate = reused;
    // The limit covers the whole wait, misses included, and is checked only between polls, so the
    // last poll may end a little after it.
    while (m_in.clock.nowMs() < start + preparationLimitMs) {
        if (!immediate) {
            auto sleeping = _realSleep(misses == 0 ? firstPollMs : pollBackoff(misses).count());
            co_await sleeping;
        }
        immediate = false;
        if (!alive())
            co_return false;
        auto asking = _askStatus(*job->serverId);
        const auto [answer, error] = co_await asking;
        if (!alive())
            co_return false;
        if (error) {
            if (!error->isTransientPoll())
                throw *error;
            // A miss only lengthens the next delay; the first good answer sets the count back to
            // 0.
            ++misses;
            continue;
        }
        _applyStatus(*job, *answer);
        if (answer->phase == JobPhase::ready)
            co_return true;
        if (answer->phase == JobPhase::failed)
            throw exceptionFromFailedStatus(answer->errorKind, answer->message, answer->permanent);
        const JobState next = answer->phase == JobPhase::queued ? JobState::queued : JobState::preparing;
        if (answer->bytesDone)
            job->bytesPrepared = *answer->bytesDone;
        if (answer->totalBytes && *answer->totalBytes > 0)
            job->totalBytes = *answer->totalBytes;
        // The state is stored only when the phase changes; a poll that brings mere progress just
        // notifies.
        if (next == job->state) {
            _notifyProgress(*job);
        } else {
            auto storing = _setState(job, next);
            co_await storing;
        }
        misses = 0;
    }
    // _mayUseServerJobAgain lists this kind as spent, so by that rule a retry does not return to
    // the slow server job.
    const QString kind = error_kind::preparationTimeout;
    throw ApiException(0, kind, failureMessage(kind), true, 0, false, false);
}

void DownloadEngine::_applyStatus(DownloadRecord &job, const DownloadStatus &answer) {
    // Totals seen before the ready phase are not noted as the file's size. A missing total becomes
    // 0, which _sawSize ignores.
    if (answer.phase == JobPhase::ready)
        _sawSize(job, answer.totalBytes.value_or(0));
    // The saved file's extension follows what the service actually produced.
    if (const auto ext = cleanStatusExt(answer.ext); ext && *ext != job.ext)
        job.ext = *ext;
}

// " .MP4" becomes mp4, while tar.gz has a dot inside and gives nothing. With no result the job
// keeps the extension it has.
std::optional<QString> cleanStatusExt(const std::optional<QString> &ext) {
    if (!ext)
        return std::nullopt;
    static const QRegularExpression leadingDots(QStringLiteral("^\\.+"));
    static const QRegularExpression shape(QStringLiteral("^[a-z0-9]{2,5}$"));
    QString clean = ext->trimmed().toLower();
    clean.remove(leadingDots);
    if (!shape.match(clean).hasMatch())
        return std::nullopt;
    return clean;
}

void DownloadEngine::_sawSize(const DownloadRecord &job, qint64 bytes) {
    // Kept together with the server id, so the size loses its force as soon as the job gets
    // another server job.
    if (JobRuntime *runtime = _runtime(job.id); runtime && job.serverId && bytes > 0)
        runtime->seenSize = SeenSize{bytes, *job.serverId};
}

std::optional<qint64> DownloadEngine::_announcedSize(const DownloadRecord &job) const {
    const std::optional<SeenSize> &seen = _runtimeOrBlank(job.id).seenSize;
    if (seen && job.serverId && seen->serverId == *job.serverId)
        return seen->bytes;
    return std::nullopt;
}

// The size announced for the current server job beats the one from the format list: 1200 announced
// and 1000 listed as exact gives 1200. An estimate is not returned, because the space reckoning
// takes this size as a fact.
std::optional<qint64> DownloadEngine::_knownSize(const DownloadRecord &job) const {
    if (const std::optional<qint64> announced = _announcedSize(job))
        return announced;
    if (job.sizeExact && job.sizeBytes && *job.sizeBytes >= 1)
        return job.sizeBytes;
    return std::nullopt;
}
