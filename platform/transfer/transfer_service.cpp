/*
 * Requests are checked on the owner's thread, written to the entry table, the queue order or the
 * storage, and answered before any bytes move. enqueue() and resume() add a queued entry and post
 * a pump; pump() starts queued entries up to the concurrency limit, and startRun() gives the
 * worker an order under a fresh run id. Reports come back with that id, which m_runs turns into a
 * task id. m_entries and m_order must hold the same ids, so forget() removes from both. A pause or
 * cancel only asks a running task to stop; it is settled when its end arrives.
 */
#include "transfer/transfer_service.h"

#include "transfer/transfer_worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

namespace transfer {
namespace {

// Leaves out maxConcurrent and retryDelay: pump() and scheduleRetry() apply those on this side, so
// the worker has no say in them.
RunLimits limitsFrom(const TransferServiceOptions &options) {
    RunLimits limits;
    limits.connectTo = options.connectTo;
    limits.extraCaFile = options.extraCaFile;
    limits.stallLimit = options.stallLimit;
    limits.timeLimit = options.taskTimeLimit;
    limits.checkpointBytes = options.checkpointBytes;
    limits.checkpointInterval = options.checkpointInterval;
    return limits;
}

// The file must land below the base directory, whatever the names say.
bool staysInBase(const Task &task) {
    // Cleaning first folds inner steps: "a/../b" becomes "b" and passes, while "a/../../b" becomes
    // "../b" and is refused below.
    const QString directory = QDir::cleanPath(task.directory);
    const bool plainName = !task.filename.isEmpty() && task.filename != u"." && task.filename != u".." &&
                           !task.filename.contains(QLatin1Char('/'));
    return plainName && !QDir::isAbsolutePath(task.directory) && directory != u".." &&
           !directory.startsWith(QStringLiteral("../")) && QDir::isAbsolutePath(task.baseDirectory);
}

// No file system holds a name longer than 255 bytes: such a task could never be saved.
constexpr qsizetype longestName = 255;

bool namesFit(const Task &task) {
    // Counted in UTF-8 bytes, not characters: 128 times "é" is 256 bytes and is refused, though it
    // is only 128 characters.
    const auto fits = [](const QString &name) { return name.toUtf8().size() <= longestName; };
    const QStringList parts = task.directory.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return fits(task.filename) && std::all_of(parts.cbegin(), parts.cend(), fits);
}

bool runnable(const Task &task) {
    const QUrl url(task.url, QUrl::StrictMode);
    return !task.taskId.isEmpty() && url.isValid() && url.scheme() == u"https" && !url.host().isEmpty() &&
           staysInBase(task) && namesFit(task);
}

} // namespace

TransferService::TransferService(TaskStorage &storage, async::Clock &clock, TransferServiceOptions options,
                                 std::unique_ptr<Notifier> notifier, QObject *parent)
    : QObject(parent), m_storage(storage), m_clock(clock), m_options(std::move(options)),
      m_notifier(notifier ? std::move(notifier) : makeDesktopNotifier()) {
    // Read from m_options, since the constructor's own parameter has already been moved from.
    m_temporaryFolder = m_options.temporaryFolder.isEmpty()
                            ? QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                                  .filePath(QStringLiteral("transfer"))
                            : m_options.temporaryFolder;
    // Sinks run on the worker thread and hand their reports to this one; dropping the service
    // drops the reports not yet taken.
    m_worker = std::make_unique<TransferWorker>(
        limitsFrom(m_options),
        [this](quint64 runId, const TransferProgressReport &report) {
            // The report is captured by value, because the reference is only good during the
            // worker's call.
            m_reports.post([this, runId, report] { onProgress(runId, report); });
        },
        [this](quint64 runId, const TransferCheckpoint &checkpoint) {
            m_reports.post([this, runId, checkpoint] { onCheckpoint(runId, checkpoint); });
        },
        [this](quint64 runId, TransferEnd end) {
            m_reports.post([this, runId, end = std::move(end)]() mutable { onEnd(runId, std::move(end)); });
        });
    // The storage has to be initialized before reconcileInterrupted() reads the records and writes
    // them back.
    m_storage.initialize();
    reconcileInterrupted();
}

TransferService::~TransferService() {
    // The worker goes first, so that no sink can run while the members it reports to are being
    // torn down. The timers follow because their callbacks hold `this` and the clock outlives the
    // service.
    m_worker.reset();
    for (const Entry &entry : std::as_const(m_entries))
        if (entry.retryTimer)
            m_clock.cancel(entry.retryTimer);
}

void TransferService::shutdown() {
    // Setting the flag before anything else silences emitStatus() and emitProgress() and turns
    // onEnd() towards endAtShutdown() for the reports taken below.
    if (std::exchange(m_shutDown, true))
        return;
    for (Entry &entry : m_entries)
        if (entry.retryTimer)
            m_clock.cancel(std::exchange(entry.retryTimer, 0));
    auto stopped = m_worker->shutdown();
    // What the worker sent before it stopped (checkpoints, ends, finished copies) lands first,
    // in the order sent; emitting nothing now, it only settles the storage.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    for (auto &[runId, end] : stopped) {
        // A run whose end was already taken with the posted events has left m_runs, so take()
        // gives an empty id and the run is not settled twice.
        const QString taskId = m_runs.take(runId);
        const auto it = m_entries.constFind(taskId);
        if (taskId.isEmpty() || it == m_entries.cend())
            continue;
        // Stopped by the quit: kept like an interruption, unless a pause was asked for.
        end.outcome = it->pausing ? TransferEnd::Outcome::paused : TransferEnd::Outcome::failed;
        endAtShutdown(*it, end);
    }
    m_entries.clear();
    m_order.clear();
    m_runs.clear();
    m_held.clear();
    m_storage.flush();
}

// A task that was queued or running when the process ended did not finish: it failed.
void TransferService::reconcileInterrupted() {
    for (TaskRecord record : m_storage.retrieveAllTaskRecords()) {
        // What is left was queued, running or waiting to retry. A paused task did not fail and
        // stays as it is.
        if (isFinal(record.status) || record.status == TaskStatus::paused)
            continue;
        const TaskException exception{TaskException::Kind::connection,
                                      QString::fromLatin1(interruptedDescription), -1};
        record.status = TaskStatus::failed;
        record.exception = exception;
        m_storage.storeTaskRecord(record);
        // Held rather than emitted: this runs inside the constructor, before anyone can connect.
        if (record.task.updates == Updates::progress || record.task.updates == Updates::statusAndProgress)
            m_held.append(TaskProgressUpdate{record.task, progress::failed, -1, -1});
        if (record.task.updates != Updates::none && record.task.updates != Updates::progress)
            m_held.append(TaskStatusUpdate{record.task, TaskStatus::failed, exception, {}, {}, {}});
    }
}

bool TransferService::enqueue(Task task) {
    if (m_shutDown || !runnable(task) || m_entries.contains(task.taskId))
        return false;
    // A deletion asked for during an earlier hold of this id must not keep the new task from being
    // recorded.
    m_recordDeleted.remove(task.taskId);
    if (task.creationTime == 0)
        task.creationTime = m_clock.nowMs();
    task.retriesRemaining = task.retries;
    dropStored(task.taskId); // a fresh start: bytes kept under this id are of no further use
    // The entry is in place before the update goes out, so a listener that asks for the task at
    // once finds it.
    m_entries.insert(task.taskId, Entry{task, State::queued, 0, std::nullopt});
    m_order.append(task.taskId);
    emitStatus(TaskStatusUpdate{task, TaskStatus::enqueued, {}, {}, {}, {}});
    schedulePump();
    return true;
}

bool TransferService::pause(const QString &taskId) {
    const auto it = m_entries.find(taskId);
    if (m_shutDown || it == m_entries.end() || !it->task.allowPause)
        return false;
    // The worker is asked only once, and a repeated pause still answers true. The paused update
    // comes from endPaused() when the run has stopped.
    if (it->state == State::running) {
        if (!it->pausing) {
            it->pausing = true;
            m_worker->stop(it->runId, TransferEnd::Outcome::paused);
        }
        return true;
    }
    // Copied because forget() erases the entry. Resume data from an earlier run stays in the
    // storage; a task that never ran has none, so resume() refuses it and enqueue() starts it
    // afresh.
    const Task task = it->task;
    forget(taskId);
    m_storage.storePausedTask(task);
    emitProgress(task, progress::paused);
    emitStatus(TaskStatusUpdate{task, TaskStatus::paused, {}, {}, {}, {}});
    return true;
}

bool TransferService::resume(Task task) {
    if (m_shutDown)
        return false;
    const auto data = m_storage.retrieveResumeData(task.taskId);
    if (!data || !runnable(task) || m_entries.contains(task.taskId))
        return false;
    m_recordDeleted.remove(task.taskId);
    if (task.creationTime == 0)
        task.creationTime = data->task.creationTime ? data->task.creationTime : m_clock.nowMs();
    // The stored position is joined to the caller's version of the task, so changed headers or a
    // new address take effect. Only the paused entry is removed: the resume data stays, so a crash
    // before the next checkpoint loses nothing.
    ResumeData from = *data;
    from.task = task;
    m_storage.removePausedTask(task.taskId);
    m_order.append(task.taskId);
    m_entries.insert(task.taskId, Entry{task, State::queued, 0, from});
    emitStatus(TaskStatusUpdate{task, TaskStatus::enqueued, {}, {}, {}, {}});
    schedulePump();
    return true;
}

bool TransferService::cancelTasksWithIds(const QStringList &taskIds) {
    if (m_shutDown)
        return false;
    bool any = false;
    for (const QString &taskId : taskIds) {
        const auto it = m_entries.find(taskId);
        if (it == m_entries.end()) {
            // cancelPaused() stands on the left so that it runs even when `any` is already true;
            // the other way round, || would skip it after the first hit.
            any = cancelPaused(taskId) || any;
            continue;
        }
        any = true;
        if (it->state == State::running) {
            // The exchange sends one stop however often the id is given. The flag also outlasts a
            // pause under way: onEnd() turns a paused end into a canceled one.
            if (!std::exchange(it->canceling, true))
                m_worker->stop(it->runId, TransferEnd::Outcome::canceled); // reported when it has stopped
            continue;
        }
        const Task task = it->task;
        forget(taskId);
        dropStored(taskId);
        // Progress goes before status: tracking may write a record for the progress, and the
        // canceled status then removes it. Reversed, a record would be left behind.
        emitProgress(task, progress::canceled);
        emitStatus(TaskStatusUpdate{task, TaskStatus::canceled, {}, {}, {}, {}});
    }
    return any;
}

// A paused task lives in the storage only, so that whoever owns the storage decides about it.
bool TransferService::cancelPaused(const QString &taskId) {
    const QList<Task> paused = m_storage.retrieveAllPausedTasks();
    const auto it = std::find_if(paused.cbegin(), paused.cend(), [&](const Task &t) { return t.taskId == taskId; });
    if (it == paused.cend())
        return false;
    const Task task = *it;
    dropStored(taskId);
    emitProgress(task, progress::canceled);
    emitStatus(TaskStatusUpdate{task, TaskStatus::canceled, {}, {}, {}, {}});
    return true;
}

std::optional<Task> TransferService::taskForId(const QString &taskId) const {
    const auto it = m_entries.constFind(taskId);
    if (it != m_entries.cend())
        return it->task;
    for (const Task &task : m_storage.retrieveAllPausedTasks())
        if (task.taskId == taskId)
            return task;
    return std::nullopt;
}

QList<Task> TransferService::allTasks(const QString &group, bool includeTasksWaitingToRetry) const {
    QList<Task> tasks;
    // An id that is held as well is left to the loop below, so it is not listed twice.
    for (const Task &task : m_storage.retrieveAllPausedTasks())
        if (task.group == group && !m_entries.contains(task.taskId))
            tasks.append(task);
    for (const QString &taskId : m_order) {
        const Entry &entry = m_entries[taskId];
        if (entry.task.group == group && (includeTasksWaitingToRetry || entry.state != State::waitingToRetry))
            tasks.append(entry.task);
    }
    return tasks;
}

std::optional<TaskRecord> TransferService::taskRecord(const QString &taskId) const {
    return m_storage.retrieveTaskRecord(taskId);
}

QList<TaskRecord> TransferService::allTaskRecords(const QString &group) const {
    QList<TaskRecord> records = m_storage.retrieveAllTaskRecords();
    records.removeIf([&](const TaskRecord &record) { return record.task.group != group; });
    return records;
}

void TransferService::deleteTaskRecord(const QString &taskId) {
    if (m_entries.contains(taskId))
        m_recordDeleted.insert(taskId); // its later updates must not write it again
    m_storage.removeTaskRecord(taskId);
}

void TransferService::configureNotifications(const QString &group, GroupNotifications notifications) {
    m_notifications.insert(group, std::move(notifications));
}

QString TransferService::downloadsPath(const QString &fileName, const QString &subfolder) const {
    const QString downloads = m_options.downloadsFolder.isEmpty()
                                  ? QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)
                                  : m_options.downloadsFolder;
    // Cleaning also folds the doubled slash of an empty subfolder: "/d", "" and "f" give "/d/f".
    return QDir::cleanPath(downloads + QLatin1Char('/') + subfolder + QLatin1Char('/') + fileName);
}

void TransferService::schedulePump() {
    // Several requests in one turn of the event loop share one pump. Posting it also lets the
    // caller return before any task is reported running.
    if (std::exchange(m_pumpScheduled, true))
        return;
    QMetaObject::invokeMethod(this, [this] { pump(); }, Qt::QueuedConnection);
}

void TransferService::pump() {
    // Cleared before the work, so that a request made while pumping posts another pump.
    m_pumpScheduled = false;
    if (m_shutDown)
        return;
    // Runs asked to stop still count until onEnd() takes them out. With 3 runs and a limit of 4,
    // one more task starts.
    int running = static_cast<int>(m_runs.size());
    for (const QString &taskId : std::as_const(m_order)) {
        if (running >= m_options.maxConcurrent)
            return;
        Entry &entry = m_entries[taskId];
        // Entries waiting to retry are passed over but keep their place in m_order, so once queued
        // again they go ahead of tasks added later.
        if (entry.state == State::queued) {
            startRun(entry);
            ++running;
        }
    }
}

void TransferService::startRun(Entry &entry) {
    entry.state = State::running;
    entry.pausing = false;
    entry.canceling = false;
    entry.runId = m_nextRunId++;
    m_runs.insert(entry.runId, entry.task.taskId);
    TransferOrder order;
    order.runId = entry.runId;
    order.url = QUrl(entry.task.url).toEncoded();
    for (auto it = entry.task.headers.cbegin(); it != entry.task.headers.cend(); ++it)
        order.headers.append({it.key().toUtf8(), it.value().toUtf8()});
    // Read at each start, so setTemporaryFolder() affects later runs and not those already going.
    order.tempFolder = m_temporaryFolder;
    // Filled by resume() or by endFailed() before a retry; without it the order keeps its defaults
    // and names no file to continue.
    if (entry.resume) {
        order.tempFilePath = entry.resume->tempFilePath;
        order.startByte = entry.resume->requiredStartByte;
        order.eTag = entry.resume->eTag;
    }
    order.destination = entry.task.filePath();
    m_worker->add(std::move(order));
    emitStatus(TaskStatusUpdate{entry.task, TaskStatus::running, {}, {}, {}, {}});
}

void TransferService::forget(const QString &taskId) {
    const auto it = m_entries.find(taskId);
    if (it == m_entries.end())
        return;
    if (it->retryTimer)
        m_clock.cancel(it->retryTimer);
    // Run ids start at 1, so 0 means that no run is known. onEnd() sets 0 once it has taken the
    // run out itself.
    if (it->runId)
        m_runs.remove(it->runId);
    // References to the entry end here, its task id included, so callers pass an id of their own
    // and copy the task first.
    m_entries.erase(it);
    m_order.removeOne(taskId);
}

// What the storage keeps for a task that will not continue: its paused entry, its resume data
// and that data's temporary file (only ever one of ours).
void TransferService::dropStored(const QString &taskId) {
    // The file is removed before the resume data, which holds the only path to it here.
    if (const auto data = m_storage.retrieveResumeData(taskId)) {
        if (QFileInfo(data->tempFilePath).fileName().startsWith(QLatin1String(tempFilePrefix)))
            QFile::remove(data->tempFilePath);
        m_storage.removeResumeData(taskId);
    }
    m_storage.removePausedTask(taskId);
}

} // namespace transfer
