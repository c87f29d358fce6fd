// What happens when a run or a transfer goes wrong: waiting for a free slot on the service,
// restarting expired jobs, reconnecting broken transfers within a budget, and the free-space
// reckoning with its messages.
#include "downloads/engine/download_engine.h"

#include <limits>

#include "api/error_kinds.h"
#include "api/fixed_messages.h"
#include "api/errors.h"
#include "core/debug_log.h"
#include "formats/format_logic.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

const QString brokeText = QStringLiteral("The connection broke. Tap retry to continue.");
const QString refusedText = QStringLiteral("The server refused the file. Try again.");

QString roomText(qint64 missing) {
    // Keeps the figure from falling below smallestRoom, so a shortfall of one byte does not ask
    // the user to free one byte.
    return formatBytes(std::max(missing, DownloadEngine::smallestRoom));
}

} // namespace

QString DownloadEngine::noSpaceMessage(qint64 missing, const QString &deviceLabel) {
    return QStringLiteral("Not enough free space on your ") + deviceLabel + QStringLiteral(". Free up about ") +
           roomText(missing) + QStringLiteral(", then tap Try again.");
}

QString DownloadEngine::ranOutOfSpaceMessage(const QString &deviceLabel) {
    return QStringLiteral("Your ") + deviceLabel +
           QStringLiteral(" ran out of space. Free up some space, then tap Try again.");
}

QString DownloadEngine::noSpaceToSaveMessage(qint64 missing) {
    return QStringLiteral("Downloaded, but there isn't enough free space to save it. Free up about ") +
           roomText(missing) + QStringLiteral(", then tap Try again.");
}

// ---- errors that end a run ----

QCoro::Task<> DownloadEngine::_handleRunError(Job job, ApiException error) {
    // Checked first because a full service is no failure of the job: it goes back to waiting. A
    // permanent refusal passes on to the plain failure at the end.
    if (error.isActiveLimit() && !error.permanent) {
        auto requeueing = _requeueForSlot(job, error);
        co_await requeueing;
        co_return;
    }
    const bool expiredRef = error.kind == error_kind::expiredFormatRef;
    // Two cases can be cured by a restart: a format reference that ran out, which needs a fresh
    // lookup, and a server job that ran out, which only needs a new one. An expired download
    // without a server id is a plain failure.
    if (!error.permanent && (expiredRef || (error.isExpiredDownload() && job->serverId))) {
        const bool serverGone = !expiredRef && job->serverId;
        // Restarted for this reason only once until the user retries.
        if (job->refRetried || (serverGone && !_takeNewJob(job->id))) {
            // Offered for retry, since the user's retry clears refRetried and the count of new
            // jobs. An expired reference takes nothing from that count; a lost server job takes
            // one, but only if refRetried was still false.
            auto failing = _fail(job, failureMessage(error.kind), error.kind, true);
            co_await failing;
            co_return;
        }
        job->refRetried = true;
        // Noted, not raised: a cancel or retry during the lookup wins.
        const Token token = _runtimeOrBlank(job->id).run;
        const auto current = [this, id = job->id, token] { return _isCurrent(id, token); };
        std::optional<ApiException> stepError;
        try {
            if (error.isExpiredFormatRef()) {
                auto looking = _findSameQuality(job);
                const FormatChoice choice = co_await looking;
                if (!current())
                    co_return;
                job->formatRef = choice.ref;
                job->qualityLabel = choice.title();
                job->ext = choice.ext;
                job->sizeBytes = choice.sizeBytes;
                job->sizeExact = choice.sizeExact;
                // The fresh choice may carry another label or reference than before and so match a
                // different entry in the list.
                if (_twinOf(*job)) {
                    auto failing = _fail(job, fixed_message::alreadyInDownloads(),
                                         error_kind::duplicate, true);
                    co_await failing;
                    co_return;
                }
            }
            // Without these fields the next run starts a new server job instead of polling the
            // expired one.
            job->serverId.reset();
            job->downloadUrl.reset();
            // Set before the state is stored, so that no pump in between starts it at once.
            job->notBeforeMs = m_in.clock.nowMs() + restartDelayMs;
            auto storing = _setState(job, JobState::waiting);
            co_await storing;
            _pump();
        } catch (const ApiException &caught) {
            stepError = caught;
        }
        // Handled here because C++ allows no co_await inside a catch block. If the token has
        // changed, the error is dropped, as it belongs to a run that no longer counts.
        if (stepError && current()) {
            auto failing = _fail(job, stepError->message, stepError->kind, stepError->retryable);
            co_await failing;
        }
        co_return;
    }
    // The service's own message wins; the fixed text for the kind is used only when there is none.
    const QString message = error.message.isEmpty() ? failureMessage(error.kind) : error.message;
    auto failing = _fail(job, message, error.kind, error.retryable && !error.permanent);
    co_await failing;
}

// Puts the job back in the queue with a time before which it must not start, and gives up when the
// whole wait has lasted too long.
QCoro::Task<> DownloadEngine::_requeueForSlot(Job job, ApiException error) {
    const qint64 now = m_in.clock.nowMs();
    // Set at the first refusal and left alone by the later ones, so the limit covers all attempts
    // together and not each one.
    if (job->slotWaitSinceMs == 0)
        job->slotWaitSinceMs = now;
    if (now - job->slotWaitSinceMs > slotWaitLimitMs) {
        auto failing = _fail(job, QStringLiteral("No free download slot came up. Try again in a few minutes."),
                             error.kind, true);
        co_await failing;
        co_return;
    }
    // Raised before the delay is worked out, so the first refusal counts as attempt 1.
    job->attempts += 1;
    // With now at 1000 and a delay of 20 seconds the job may start at 21000. The seconds are
    // widened first, so the product is reckoned in 64 bits. It is set before the state is stored,
    // as in _handleRunError.
    job->notBeforeMs = now + qint64(slotRetrySeconds(job->attempts, error.retryAfterSeconds)) * 1000;
    job->serverId.reset();
    job->downloadUrl.reset();
    auto storing = _setState(job, JobState::waiting);
    co_await storing;
    _pump();
}

// Extraction needs the route, so the two calls run one after the other. Their errors reach the
// catch in _handleRunError and end the job there.
QCoro::Task<std::vector<FormatChoice>> DownloadEngine::_freshChoices(QString pageUrl) {
    auto routing = m_in.api.route(pageUrl);
    const RouteResult route = co_await routing;
    auto extracting = m_in.api.extract(pageUrl, route);
    const ExtractResult found = co_await extracting;
    co_return normalizeFormats(found.formats);
}

// The full title is tried over the whole list before the looser match, so an exact match late in
// the list beats a bare one early in it.
QCoro::Task<FormatChoice> DownloadEngine::_findSameQuality(Job job) {
    auto looking = _freshChoices(job->pageUrl);
    const std::vector<FormatChoice> choices = co_await looking;
    for (const FormatChoice &choice : choices)
        if (choice.title() == job->qualityLabel)
            co_return choice;
    // A label that carried a frame rate (1080p60) finds the bare one (1080p).
    static const QRegularExpression trailingDigits(QStringLiteral("\\d*$"));
    // 1080p60 becomes 1080p, while 1080p stays as it is because it doesn't end in a digit. The
    // result is compared with label, not with title().
    QString bare = job->qualityLabel;
    bare.remove(trailingDigits);
    for (const FormatChoice &choice : choices)
        if (choice.label == bare)
            co_return choice;
    // Thrown inside the try of _handleRunError, this ends as stepError and fails the job; the
    // expired kind does not set off another lookup.
    throw ApiException(410, error_kind::expiredFormatRef,
                       QStringLiteral("That quality is no longer offered. Open the video again."), false, 0, false,
                       false);
}

// Counts a new server job only when it is granted. With a limit of 2, calls at counts 0 and 1 pass
// and the one at 2 is refused. A job whose run-time state is gone gets none.
bool DownloadEngine::_takeNewJob(const QString &id) {
    JobRuntime *runtime = _runtime(id);
    if (!runtime || runtime->newJobs > freshJobsPerJob - 1)
        return false;
    ++runtime->newJobs;
    return true;
}

// ---- a broken transfer ----

QCoro::Task<> DownloadEngine::_onTransferFailed(Job job, TransportStatusEvent event) {
    // A late or repeated report is ignored: the job is already reconnecting, or its state has no
    // transfer that could break.
    if (job->reconnecting || (job->state != JobState::downloading && job->state != JobState::paused))
        co_return;
    const Token token = _newToken(job->id);
    const Alive alive = _aliveTest(job->id, token);
    // Both are needed: the token shows that no other action took over, the mark that the reconnect
    // itself has not been ended.
    const auto still = [alive, job] { return alive() && job->reconnecting; };
    // A report without a status code counts as 0, which is neither a refusal nor a dead link but a
    // broken connection.
    const int code = event.statusCode.value_or(0);
    const bool gone = code == 404 || code == 410;
    job->paused = false;
    // The bytes received so far can't be used, so progress and total are dropped before any of the
    // outcomes below.
    if (event.rejected) {
        _loseProgress(*job);
        job->totalBytes = 0;
    }
    // This case and the next two end the job before the budget is touched, so they cost no
    // reconnect.
    if (event.timedOut) {
        auto failing = _fail(job,
                             QStringLiteral("This download ran too long and was stopped. For large files, keep "
                                            "the app open, then tap Try again."),
                             error_kind::transferTimeout, true);
        co_await failing;
        co_return;
    }
    if (event.outOfSpace) {
        auto failing = _fail(job, ranOutOfSpaceMessage(m_in.deviceLabel), error_kind::noSpace, true);
        co_await failing;
        co_return;
    }
    if (event.nameTooLong) {
        // The same name would be refused again: fetching the file anew cannot help.
        auto failing = _fail(job, fixed_message::notSaved(), error_kind::transferFailed, true);
        co_await failing;
        co_return;
    }
    const QString text = code == 403 ? refusedText : brokeText;
    // A transfer cut short by the end of the app's process continues from its partial file; it
    // is not a broken connection and costs none of the job's reconnects.
    const bool restarted = event.interrupted && job->serverId;
    bool granted = false;
    int windowCount = 0;
    if (JobRuntime *runtime = _runtime(job->id)) {
        // The order matters: a job without a server id takes nothing from the budget, and an
        // interrupted transfer passes without calling take.
        granted = job->serverId && (restarted || runtime->budget.take(job->bytesDone));
        windowCount = runtime->budget.windowCount;
    }
    if (!granted) {
        // The kind steers the next retry. After linkRefused it looks for no partial file and drops
        // the server job; after transferFailed it looks for the partial file and may continue. A
        // 404 gives the first, a lost connection without a code the second.
        const QString kind =
            event.rejected || code == 403 || gone ? error_kind::linkRefused : error_kind::transferFailed;
        auto failing = _fail(job, text, kind, true);
        co_await failing;
        co_return;
    }

    // Set before the first wait. From now on a second failure report is ignored and pause refuses
    // the job.
    job->reconnecting = true;
    auto storing = _setState(job, JobState::downloading);
    co_await storing;
    if (!still())
        co_return;
    // Only a broken connection waits, and longer or shorter by the reconnects counted in the
    // budget's window.
    if (!restarted) {
        auto backingOff = _realSleep(pollBackoff(windowCount).count());
        co_await backingOff;
        if (!still())
            co_return;
    }

    // The id is present here, since granted can't be true without it.
    auto asking = _askStatus(*job->serverId);
    const auto [answer, error] = co_await asking;
    if (!still())
        co_return;
    if (error && error->isTransientPoll()) {
        // The server can't be reached for now. The job keeps its server id, so a later run can go
        // on with the same server job.
        auto requeueing = _setState(job, JobState::waiting);
        co_await requeueing;
        _pump();
        co_return;
    }
    if (answer && answer->phase == JobPhase::failed) {
        // The server job is dead, so its partial file can't be continued and goes before the
        // failure is stored.
        auto discarding = m_in.transport.discardPartial(job->id);
        co_await discarding;
        if (!still())
            co_return;
        const ApiException failure = exceptionFromFailedStatus(answer->errorKind, answer->message, answer->permanent);
        const QString kind = answer->errorKind.value_or(QString()).isEmpty() ? error_kind::failed
                                                                               : *answer->errorKind;
        auto failing = _fail(job, failure.message, kind, failure.retryable && !answer->permanent);
        co_await failing;
        co_return;
    }
    if (answer) {
        _applyStatus(*job, *answer);
        if (answer->phase != JobPhase::ready) {
            // The server is still preparing the file, so the job goes back to the queue and its
            // next run does the polling.
            auto requeueing = _setState(job, JobState::waiting);
            co_await requeueing;
            _pump();
            co_return;
        }
        if (!gone) {
            // The mark has done its work. The transfer gets alive and not still, which would be
            // false from this line on.
            job->reconnecting = false;
            auto transferring = _startTransfer(job, alive);
            co_await transferring;
            co_return;
        }
    }
    // The link is dead although the server job may live: ask for a fresh one, within limits.
    if (_takeNewJob(job->id)) {
        // Reached when the link answered 404 or 410 though the server job is ready, and when the
        // status question failed for good.
        job->serverId.reset();
        job->downloadUrl.reset();
        _loseProgress(*job);
        auto requeueing = _setState(job, JobState::waiting);
        co_await requeueing;
        _pump();
        co_return;
    }
    auto failing = _fail(job, text, error_kind::linkRefused, true);
    co_await failing;
}

// ---- free space ----

namespace {

// Sizes come from the service and may be absurd: sums stop at the largest number rather than wrap.
qint64 addSizes(qint64 a, qint64 b) {
    qint64 sum = 0;
    // A sum can only overflow when both numbers have the same sign, so the sign of b tells which
    // end was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return sum;
}

// Overflow always gives the largest number, so the method fits sizes and factors that are not
// negative.
qint64 multiplySize(qint64 size, qint64 factor) {
    qint64 product = 0;
    if (__builtin_mul_overflow(size, factor, &product))
        return std::numeric_limits<qint64>::max();
    return product;
}

} // namespace

// An empty answer means go ahead. It is also given when the size or the free space is unknown, so
// that a missing figure doesn't stop a download.
QCoro::Task<std::optional<qint64>> DownloadEngine::_missingBeforeStart(Job job) {
    if (!job->sizeBytes || *job->sizeBytes <= 0)
        co_return std::nullopt;
    auto asking = _freeSpace();
    const std::optional<qint64> free = co_await asking;
    if (!free)
        co_return std::nullopt;
    const qint64 size = *job->sizeBytes;
    // Room for the download and for its saved copy, or for the download alone when it stays
    // private.
    const qint64 need = addSizes(multiplySize(size, m_in.savePrivately() ? 1 : 2), spaceMargin);
    // An estimate may be far off: only a clearly too small disk stops the job before it starts.
    const qint64 threshold = job->sizeExact ? need : size / 2;
    // For an estimate of 1000 the threshold is 500: 600 free passes, 400 free stops the job. The
    // shortfall told to the user is still measured against the full need, not against the
    // threshold.
    if (*free < threshold)
        co_return need - *free;
    co_return std::nullopt;
}

// Reckons the space for this job together with the others under way. An empty answer also marks
// the job as in flight, so later calls for other jobs count it.
QCoro::Task<std::optional<qint64>> DownloadEngine::_missingSpace(Job job, qint64 size, qint64 partial) {
    auto asking = _freeSpace();
    const std::optional<qint64> free = co_await asking;
    // The other transfers are counted after the wait, as they stand when the answer came.
    qint64 remaining = std::max<qint64>(0, size - partial);
    qint64 largest = size;
    // No co_await stands between this count and the mark at the end, so of two jobs asking at the
    // same time the second one sees the first.
    for (const Job &other : m_jobs) {
        if (other == job)
            continue;
        const bool inFlight = other->state == JobState::downloading && _runtimeOrBlank(other->id).inFlight;
        if (!inFlight && other->state != JobState::saving)
            continue;
        const std::optional<qint64> otherSize = _knownSize(*other);
        if (!otherSize)
            continue;
        // A job that is being saved has nothing left to fetch; it counts only for the copy below.
        if (inFlight)
            remaining = addSizes(remaining, std::max<qint64>(0, *otherSize - other->bytesDone));
        largest = std::max(largest, *otherSize);
    }
    if (free) {
        // Saving copies the largest file once more, unless it stays in the app's own folder.
        const qint64 need = addSizes(addSizes(remaining, m_in.savePrivately() ? 0 : largest), spaceMargin);
        if (*free < need)
            co_return addSizes(need, -*free);
    }
    // A job removed during the wait has no state left to mark.
    if (JobRuntime *runtime = _runtime(job->id))
        runtime->inFlight = true;
    co_return std::nullopt;
}

// The kind noSpace makes a later retry keep the server job.
QCoro::Task<> DownloadEngine::_failNoSpace(Job job, QString message) {
    job->paused = false;
    auto failing = _fail(job, message, error_kind::noSpace, true);
    co_await failing;
}
