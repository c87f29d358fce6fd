// Start-up: the history comes back from the database, the transport starts and tidies up, and
// every job the last process left unfinished is matched with what is really left.
#include "downloads/engine/download_engine.h"

#include "async/with_timeout.h"
#include "core/debug_log.h"
#include "downloads/engine/download_store.h"

#include <algorithm>

QCoro::Task<> DownloadEngine::init() {
    m_historyGateSet = true;
    LoadedHistory history;
    bool loaded = true;
    try {
        auto loading = m_in.store.loadAll();
        history = co_await loading;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("loading the download history"), QString::fromUtf8(error.what()));
        loaded = false;
    }
    // The app may quit while it starts: then nothing more is started.
    if (m_shutDown)
        co_return;
    // An unreadable row costs only itself: it stays in the file as it is, and nothing is pruned
    // at this start, since the files of its job may still be needed.
    for (const QString &why : std::as_const(history.rejectedRows))
        logFailure(QStringLiteral("reading a download record"), why);
    const bool mayPrune = loaded && history.rejectedRows.isEmpty();

    m_jobs.clear();
    m_listChanged = true;
    m_runtime.clear();
    m_jobs.reserve(history.records.size());
    m_runtime.reserve(static_cast<qsizetype>(history.records.size()));
    for (DownloadRecord &record : history.records) {
        JobRuntime &runtime = _addJob(std::make_shared<DownloadRecord>(std::move(record)), false);
        runtime.pauseConfirmed = runtime.job->state == JobState::paused;
    }
    if (!m_in.keepHistory()) {
        auto dropping = _dropFinishedFromStore();
        co_await dropping;
    }
    _notify();
    if (m_shutDown)
        co_return;

    QObject::disconnect(m_subscription);
    m_subscription = connect(&m_in.transport, &FileTransport::events, this,
                             [this](std::shared_ptr<const TransportEvent> event) { _onEvent(std::move(event)); });
    _openHistoryGate();

    try {
        auto starting = async::withTimeout(m_in.clock, async::Millis(transportInitLimitMs), m_in.transport.init());
        if (!co_await starting)
            logFailure(QStringLiteral("download transport init"), QStringLiteral("no answer within 20 seconds"));
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("download transport init"), QString::fromUtf8(error.what()));
    }
    if (m_shutDown)
        co_return;

    if (mayPrune) {
        QSet<QString> allIds;
        QSet<QString> liveIds;
        for (const Job &job : m_jobs) {
            allIds.insert(job->id);
            if (job->state != JobState::saved && job->state != JobState::canceled)
                liveIds.insert(job->id);
        }
        try {
            auto pruning = m_in.transport.prunePartials(allIds, liveIds);
            co_await pruning;
        } catch (const std::exception &error) {
            logFailure(QStringLiteral("removing old partial files"), QString::fromUtf8(error.what()));
        }
    } else {
        // Files of an unreadable job may still be needed, but temporary files that no transfer
        // and no partial note names are of no use to anyone.
        try {
            auto pruning = m_in.transport.pruneTemporaryFiles();
            co_await pruning;
        } catch (const std::exception &error) {
            logFailure(QStringLiteral("removing orphaned temporary files"), QString::fromUtf8(error.what()));
        }
    }

    if (m_shutDown)
        co_return;
    try {
        auto reconciling = _reconcile();
        co_await reconciling;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("reconcile"), QString::fromUtf8(error.what()));
    }
    _pump();
    _notify();
}

QCoro::Task<> DownloadEngine::_dropFinishedFromStore() {
    QSet<QString> dropped;
    QStringList order; // the deletes go out in list order
    for (const Job &job : m_jobs) {
        // Files in the app's own folder keep their jobs, so that they stay reachable.
        if (!isFinished(job->state) || isPrivate(*job))
            continue;
        dropped.insert(job->id);
        order << job->id;
    }
    _dropJobs(dropped);
    for (const QString &id : std::as_const(order)) {
        auto deleting = _deleteFromStore(id);
        co_await deleting;
    }
}

QCoro::Task<> DownloadEngine::_reconcile() {
    const std::vector<Job> all = m_jobs;
    for (const Job &job : all) {
        auto reconciling = _reconcileOne(job);
        co_await reconciling;
    }
}

QCoro::Task<> DownloadEngine::_reconcileOne(Job job) {
    // A run or a user action has taken the job over since start-up.
    if (_started(job->id))
        co_return;
    const JobState state = job->state;
    const auto movedOn = [this, job, state] {
        return _started(job->id) || job->state != state || job->reconnecting || !_inList(job);
    };

    const bool settled = isFinished(state) || state == JobState::saving;
    if (!settled && job->downloadUrl) {
        auto asking = _hasFinishedFile(job);
        const bool finished = co_await asking;
        if (movedOn())
            co_return;
        if (finished) {
            _onTransferComplete(job);
            co_return;
        }
    }

    switch (state) {
    case JobState::downloading:
    case JobState::paused: {
        TransferPresence presence = TransferPresence::none;
        try {
            auto asking = async::withTimeout(m_in.clock, async::Millis(transportQuestionLimitMs),
                                             m_in.transport.presence(job->id));
            if (const auto answer = co_await asking)
                presence = *answer;
        } catch (const std::exception &error) {
            logFailure(QStringLiteral("looking for a transfer"), QString::fromUtf8(error.what()));
        }
        if (movedOn())
            co_return;
        if (presence == TransferPresence::active) {
            if (JobRuntime *runtime = _runtime(job->id))
                runtime->inFlight = true;
            if (state == JobState::paused) {
                job->paused = false;
                auto storing = _setState(job, JobState::downloading);
                co_await storing;
            }
        } else if (presence == TransferPresence::paused) {
            if (state == JobState::downloading) {
                auto storing = _setState(job, JobState::paused);
                co_await storing;
            }
        } else if (!(state == JobState::paused && job->paused)) {
            // The user's own pause stays; anything else goes back to the queue and continues
            // from its partial file when the transport still has one.
            auto storing = _setState(job, JobState::waiting);
            co_await storing;
        }
        break;
    }
    case JobState::starting:
    case JobState::queued:
    case JobState::preparing: {
        auto storing = _setState(job, JobState::waiting);
        co_await storing;
        break;
    }
    case JobState::saving:
        _onTransferComplete(job); // the save is done again; its save mark keeps it single
        break;
    case JobState::waiting:
    case JobState::saved:
    case JobState::failed:
    case JobState::canceled:
        break;
    }
}

QCoro::Task<> DownloadEngine::applyKeepHistory() {
    if (!m_in.keepHistory())
        co_return;
    const std::vector<Job> all = m_jobs;
    for (const Job &job : all) {
        if (!isFinished(job->state))
            continue;
        auto storing = _persist(job);
        co_await storing;
    }
}

QCoro::Task<> DownloadEngine::clearFinished(bool includePrivate) {
    const std::vector<Job> all = m_jobs;
    for (const Job &job : all) {
        if (!isFinished(job->state) || (!includePrivate && isPrivate(*job)))
            continue;
        auto removing = remove(job->id);
        co_await removing;
    }
}
