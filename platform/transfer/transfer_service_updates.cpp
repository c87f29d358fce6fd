/*
 * Worker reports become stored state and updates here. onEnd() settles a run as complete,
 * canceled, paused or failed, and a failure either waits for a timed retry or becomes final.
 * Updates pass through emitStatus() or emitProgress(), which write the task record, show a
 * notification and then deliver or hold the update, in that order. During shutdown both fall
 * silent and endAtShutdown() writes the storage directly. Where a task ends, progress is sent
 * before status, because the status closes its tracking.
 */
#include "transfer/transfer_service.h"

#include <QFile>
#include <QMetaMethod>

#include <cmath>

namespace transfer {
namespace {

bool wantsStatus(const Task &task) {
    return task.updates == Updates::status || task.updates == Updates::statusAndProgress;
}

bool wantsProgress(const Task &task) {
    return task.updates == Updates::progress || task.updates == Updates::statusAndProgress;
}

// A refusal that asking again will not change.
bool isPermanent(const TaskException &failure) {
    // 403 is final, while 408, 429 and 503 leave room for a retry.
    return failure.kind == TaskException::Kind::httpResponse && failure.httpResponseCode >= 400 &&
           failure.httpResponseCode < 500 && failure.httpResponseCode != 408 && failure.httpResponseCode != 429;
}

constexpr qint64 notificationIntervalMs = 1000;

} // namespace

void TransferService::onProgress(quint64 runId, const TransferProgressReport &report) {
    // A report can arrive after its run was settled; its id is then no longer in m_runs and the
    // report is dropped. The same check opens onCheckpoint().
    const auto run = m_runs.constFind(runId);
    if (m_shutDown || run == m_runs.cend())
        return;
    const Entry &entry = m_entries[*run];
    emitProgress(entry.task, report.fraction, report.expectedFileSize, report.speed);
}

// Kept as the task's resume data at once: a crash after this loses only what came later.
void TransferService::onCheckpoint(quint64 runId, const TransferCheckpoint &checkpoint) {
    // There is no shutdown check here on purpose of order: checkpoints taken during shutdown()
    // must still reach the storage.
    const auto run = m_runs.constFind(runId);
    if (run == m_runs.cend())
        return;
    const Entry &entry = m_entries[*run];
    if (entry.canceling)
        return; // its bytes are about to go
    // A checkpoint with no bytes kept withdraws what an earlier one stored, so that resume() does
    // not continue from a stale position.
    if (checkpoint.bytesKept > 0)
        m_storage.storeResumeData(
            ResumeData{entry.task, checkpoint.tempFilePath, checkpoint.bytesKept, checkpoint.eTag});
    else
        m_storage.removeResumeData(entry.task.taskId);
}

void TransferService::onEnd(quint64 runId, TransferEnd end) {
    // Taking the run out frees its slot, which the pump posted at the end can then fill.
    const QString taskId = m_runs.take(runId);
    const auto it = m_entries.find(taskId);
    if (taskId.isEmpty() || it == m_entries.end())
        return;
    if (m_shutDown) {
        endAtShutdown(*it, end);
        return;
    }
    Entry &entry = *it;
    entry.runId = 0;
    // A copy, since forget() erases the entry that the reference points into.
    const Task task = entry.task;
    TaskStatusUpdate update{task, TaskStatus::complete, end.failure, end.responseStatus, end.headers, end.mimeType};
    // A completed run wins over a late cancel and is reported complete. Any other end becomes
    // canceled, even a pause or a failure, and its failure is cleared from the update.
    if (entry.canceling && end.outcome != TransferEnd::Outcome::complete) {
        // The run stopped for another reason before the cancel reached it: drop what it kept.
        if (!end.tempFilePath.isEmpty())
            QFile::remove(end.tempFilePath);
        end.outcome = TransferEnd::Outcome::canceled;
        update.exception.reset();
    }
    switch (end.outcome) {
    case TransferEnd::Outcome::complete:
        forget(taskId);
        m_storage.removeResumeData(taskId);
        // If the record was deleted while the task was held, the final status lifts that block.
        // Progress sent after it would write the record again.
        emitProgress(task, progress::complete, end.expectedFileSize);
        emitStatus(std::move(update));
        break;
    case TransferEnd::Outcome::canceled:
        forget(taskId);
        dropStored(taskId);
        update.status = TaskStatus::canceled;
        emitProgress(task, progress::canceled);
        emitStatus(std::move(update));
        break;
    case TransferEnd::Outcome::paused:
        endPaused(entry, end);
        break;
    case TransferEnd::Outcome::failed:
        endFailed(entry, std::move(end));
        break;
    }
    schedulePump();
}

// Bytes that can be continued are never thrown away, whether or not the task may pause.
void TransferService::keepPartial(const Task &task, const TransferEnd &end) {
    // An empty path means there is nothing to continue. Older resume data is removed then, so a
    // retry starts from the first byte.
    if (!end.tempFilePath.isEmpty())
        m_storage.storeResumeData(ResumeData{task, end.tempFilePath, end.bytesKept, end.eTag});
    else
        m_storage.removeResumeData(task.taskId);
}

// The storage as the next start must find it; nobody hears of it now. A task that neither
// completed, paused nor was canceled keeps its record as it was: the next start reports it
// interrupted, with its bytes kept for resume().
void TransferService::endAtShutdown(const Entry &entry, const TransferEnd &end) {
    const Task task = entry.task;
    if (entry.canceling && end.outcome != TransferEnd::Outcome::complete) {
        if (!end.tempFilePath.isEmpty())
            QFile::remove(end.tempFilePath);
        dropStored(task.taskId);
        track(task, TaskStatus::canceled, std::nullopt, -1, std::nullopt);
        return;
    }
    switch (end.outcome) {
    case TransferEnd::Outcome::complete:
        m_storage.removeResumeData(task.taskId);
        // The same order as in onEnd(): progress and size first, then the status that ends the
        // hold.
        track(task, std::nullopt, progress::complete, end.expectedFileSize, std::nullopt);
        track(task, TaskStatus::complete, std::nullopt, -1, std::nullopt);
        break;
    case TransferEnd::Outcome::canceled:
        dropStored(task.taskId);
        track(task, TaskStatus::canceled, std::nullopt, -1, std::nullopt);
        break;
    // Also reached for runs stopped by the quit itself, when shutdown() found a pause under way.
    case TransferEnd::Outcome::paused:
        keepPartial(task, end);
        m_storage.storePausedTask(task);
        track(task, TaskStatus::paused, std::nullopt, -1, std::nullopt);
        break;
    case TransferEnd::Outcome::failed:
        keepPartial(task, end);
        break;
    }
}

void TransferService::endPaused(Entry &entry, const TransferEnd &end) {
    const Task task = entry.task;
    forget(task.taskId);
    keepPartial(task, end);
    m_storage.storePausedTask(task);
    emitProgress(task, progress::paused);
    emitStatus(TaskStatusUpdate{task, TaskStatus::paused, {}, end.responseStatus, end.headers, end.mimeType});
}

void TransferService::endFailed(Entry &entry, TransferEnd end) {
    const Task task = entry.task;
    // Comes before the retry decision, because the retry reads its starting point back from the
    // storage. If the failure is final, the kept bytes remain there for resume().
    keepPartial(task, end);
    const TaskException failure = end.failure.value_or(TaskException{});
    const bool notFound = failure.kind == TaskException::Kind::httpResponse && failure.httpResponseCode == 404;
    if (!notFound && !end.permanent && !isPermanent(failure) && entry.task.retriesRemaining > 0) {
        // Lowered in the entry, not in the copy, so the count carries over to the next run.
        --entry.task.retriesRemaining;
        entry.resume = m_storage.retrieveResumeData(task.taskId);
        scheduleRetry(entry);
        return;
    }
    forget(task.taskId);
    emitProgress(task, notFound ? progress::notFound : progress::failed);
    // A missing file has a status of its own and carries no exception.
    emitStatus(TaskStatusUpdate{task, notFound ? TaskStatus::notFound : TaskStatus::failed,
                                notFound ? std::nullopt : end.failure, end.responseStatus, end.headers,
                                end.mimeType});
}

void TransferService::scheduleRetry(Entry &entry) {
    entry.state = State::waitingToRetry;
    // The count is already lowered, so with 3 retries the first one has 2 remaining and gives 0.
    // At 5 s the delays are 5, 10 and 20 s; the cap of 10 doublings limits the factor to 1024.
    const int done = entry.task.retries - entry.task.retriesRemaining - 1;
    const auto delay = m_options.retryDelay * (1 << std::min(done, 10));
    const QString taskId = entry.task.taskId;
    // The callback captures the id and looks the entry up again, since a reference might not
    // outlive the wait.
    entry.retryTimer = m_clock.singleShot(delay, [this, taskId] {
        const auto it = m_entries.find(taskId);
        if (it == m_entries.end() || it->state != State::waitingToRetry)
            return;
        it->retryTimer = 0;
        it->state = State::queued;
        emitStatus(TaskStatusUpdate{it->task, TaskStatus::enqueued, {}, {}, {}, {}});
        schedulePump();
    });
    emitProgress(entry.task, progress::waitingToRetry);
    emitStatus(TaskStatusUpdate{entry.task, TaskStatus::waitingToRetry, {}, {}, {}, {}});
}

void TransferService::emitStatus(TaskStatusUpdate update) {
    if (m_shutDown)
        return;
    // The record is written before delivery, so with tracking on, a listener that asks for it sees
    // the new status.
    track(update.task, update.status, std::nullopt, -1, update.exception);
    notify(update.task, update.status, -1, -1);
    if (wantsStatus(update.task))
        deliver(std::move(update));
}

void TransferService::emitProgress(const Task &task, double progress, qint64 expected, double speed) {
    if (m_shutDown)
        return;
    track(task, std::nullopt, progress, expected, std::nullopt);
    // Only a fraction from 0 to below 1 leads to a notification here; other values are left to the
    // status update that goes with them.
    if (progress >= 0 && progress < 1)
        notify(task, std::nullopt, progress, speed);
    if (wantsProgress(task))
        deliver(TaskProgressUpdate{task, progress, expected, speed});
}

// Listening means a connection to statusChanged; until there is one, updates are held.
void TransferService::deliver(Update update) {
    if (!isSignalConnected(QMetaMethod::fromSignal(&TransferService::statusChanged))) {
        m_held.append(std::move(update));
        return;
    }
    // The connection was checked above; deliverStoredUpdates() does not check it and would emit to
    // nobody.
    if (!m_held.isEmpty())
        deliverStoredUpdates(); // so that a listener never sees a task's updates out of order
    if (auto *status = std::get_if<TaskStatusUpdate>(&update))
        Q_EMIT statusChanged(*status);
    else
        Q_EMIT progressChanged(std::get<TaskProgressUpdate>(update));
}

int TransferService::deliverStoredUpdates() {
    if (m_shutDown)
        return 0;
    // The list is emptied before emitting, so an update caused by a listener does not deliver the
    // same ones again.
    const QList<Update> held = std::exchange(m_held, {});
    for (const Update &update : held) {
        if (const auto *status = std::get_if<TaskStatusUpdate>(&update))
            Q_EMIT statusChanged(*status);
        else
            Q_EMIT progressChanged(std::get<TaskProgressUpdate>(update));
    }
    return static_cast<int>(held.size());
}

void TransferService::track(const Task &task, std::optional<TaskStatus> status, std::optional<double> progress,
                            qint64 expected, const std::optional<TaskException> &exception) {
    if (!m_tracking)
        return;
    if (m_recordDeleted.contains(task.taskId)) {
        // A status that ends the hold lifts the block without writing, so a later task with this
        // id is recorded again.
        if (status && (isFinal(*status) || *status == TaskStatus::paused))
            m_recordDeleted.remove(task.taskId); // its hold ends here
        return;
    }
    if (status == TaskStatus::canceled) {
        m_storage.removeTaskRecord(task.taskId); // nothing is left of a canceled task
        return;
    }
    // The first update of an unknown task starts from a default record, with progress 0 and size
    // -1.
    TaskRecord record = m_storage.retrieveTaskRecord(task.taskId).value_or(TaskRecord{task, TaskStatus::enqueued, 0, -1, std::nullopt});
    record.task = task;
    if (status) {
        record.status = *status;
        // Replaced with each status, so an earlier failure disappears when the task is queued
        // again.
        record.exception = exception;
    }
    if (progress) {
        record.progress = *progress;
        // -1 stands for an unknown size and must not overwrite one learned earlier.
        if (expected >= 0)
            record.expectedFileSize = expected;
    }
    m_storage.storeTaskRecord(record);
}

void TransferService::notify(const Task &task, std::optional<TaskStatus> status, double progress, double speed) {
    const auto config = m_notifications.constFind(task.group);
    if (config == m_notifications.cend())
        return;
    const QString key = task.taskId;
    std::optional<NotificationText> text;
    bool final = false;
    if (!status) {
        // Progress: at most one notification a second per task.
        const qint64 now = m_clock.nowMs();
        const auto last = m_lastNotifiedMs.constFind(key);
        // With the last one at 5000 ms, progress at 5999 is skipped and progress at 6000 is shown.
        // Status notifications ignore this limit.
        if (last != m_lastNotifiedMs.cend() && now - *last < notificationIntervalMs)
            return;
        m_lastNotifiedMs.insert(key, now);
        text = config->running;
    } else if (*status == TaskStatus::running) {
        text = config->running;
    } else if (*status == TaskStatus::complete) {
        text = config->complete;
        final = true;
    } else if (*status == TaskStatus::failed || *status == TaskStatus::notFound) {
        text = config->error;
        final = true;
    } else if (*status == TaskStatus::paused) {
        text = config->paused;
    } else if (*status == TaskStatus::canceled) {
        final = true;
    }
    // Forgetting the time keeps the table from growing and lets a new run of the same id show its
    // progress at once.
    if (final)
        m_lastNotifiedMs.remove(key);
    if (status == TaskStatus::canceled) {
        m_notifier->close(key);
        return;
    }
    // Empty when the group has no text for this case, and for statuses without a branch above,
    // such as waitingToRetry; what was shown before is left alone.
    if (!text)
        return;
    std::optional<int> percent;
    // Rounded down, so 0.999 shows 99 and not 100. A status passes -1 and therefore has no bar.
    if (config->progressBar && !final && progress >= 0)
        percent = static_cast<int>(std::floor(progress * 100));
    m_notifier->show(key, fillPlaceholders(text->title, task, progress, speed),
                     fillPlaceholders(text->body, task, progress, speed), percent, final);
}

} // namespace transfer
