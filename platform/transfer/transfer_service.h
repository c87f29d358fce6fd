#pragma once

#include "async/clock.h"
#include "async/handover.h"
#include "transfer/notifications.h"
#include "transfer/task.h"
#include "transfer/task_storage.h"
#include "transfer/transfer_run.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

namespace transfer {

class TransferWorker;

struct TransferServiceOptions {
    // Test seams, set only by tests: "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries and a
    // CA file trusted besides the system's authorities.
    QStringList connectTo;
    QString extraCaFile;
    std::chrono::milliseconds stallLimit{60'000};         // no bytes for this long: connection failure
    std::chrono::milliseconds taskTimeLimit{4 * 3600'000}; // a run past this: "Task timed out"
    int maxConcurrent = 4;
    std::chrono::milliseconds retryDelay{5'000}; // doubled for every further retry
    QString temporaryFolder; // empty: "transfer" in the system's temporary folder
    QString downloadsFolder; // empty: the user's Downloads folder
    // A running transfer records its resume data after this many new bytes or this long.
    qint64 checkpointBytes = 8 * 1024 * 1024;
    std::chrono::milliseconds checkpointInterval{2'000};
};

// A download manager. Tasks wait in a queue and run on a worker thread over libcurl, several at
// once; their bytes land in a temporary file (named with `tempFilePrefix`) that is moved into
// the task's directory when complete. Every operation answers at once on the owner's (GUI)
// thread; the outcome arrives later as updates. Updates of a task come in order on the GUI
// thread; while nobody is connected they are held for deliverStoredUpdates().
//
// While a transfer runs, it records how far it got as resume data (when the server can
// continue it): a task that was running when its process ended is reported at the next start
// as the connection failure `interruptedDescription`, and resume() continues it from there.
class TransferService : public QObject {
    Q_OBJECT
public:
    // `storage` and `clock` outlive the service. Without a notifier, the desktop's is used.
    TransferService(TaskStorage &storage, async::Clock &clock, TransferServiceOptions options = {},
                    std::unique_ptr<Notifier> notifier = nullptr, QObject *parent = nullptr);
    // Running transfers stop where they are; the last resume data each recorded stays.
    ~TransferService() override;

    // An orderly stop, once, as the owner quits. Every running transfer stops with its buffered
    // bytes written and kept as resume data, and stays recorded as it was, so that the next start
    // reports it interrupted and resume() continues it; queued tasks stay recorded; the storage's
    // pending writes land; the worker threads end. Blocks until then. Afterwards the service
    // emits no update and refuses every request.
    void shutdown();

    // Accepts a new task unless its id is already held or it cannot be run (empty id, not an
    // https address, no absolute base directory, a file name or directory that would leave it,
    // a file name or directory part longer than a file system holds: 255 bytes of UTF-8).
    bool enqueue(Task task);
    // Pauses a held task that allows it; its bytes are kept as resume data when the server can
    // continue them. A paused task is kept in the storage (paused tasks) until it is resumed,
    // enqueued afresh or canceled.
    bool pause(const QString &taskId);
    // Continues `task` from the resume data stored for its id: a "Range" request plus the
    // task's own headers (a caller that wants the server to check the file adds "If-Range").
    // Refused without resume data or while a task of that id is held.
    bool resume(Task task);
    // Cancels every held or paused task of these ids; a running one stops and loses its
    // temporary file, a paused one its resume data and that data's temporary file. A canceled
    // task keeps no task record.
    bool cancelTasksWithIds(const QStringList &taskIds);

    std::optional<Task> taskForId(const QString &taskId) const;
    // Paused tasks (those in the storage), then queued and running ones in the order queued.
    QList<Task> allTasks(const QString &group, bool includeTasksWaitingToRetry = true) const;

    // Task tracking: the latest status and progress of every task, kept in the storage.
    void trackTasks(bool on = true) { m_tracking = on; }
    std::optional<TaskRecord> taskRecord(const QString &taskId) const;
    QList<TaskRecord> allTaskRecords(const QString &group) const;
    // Deletes the record; a held task then keeps none until it ends.
    void deleteTaskRecord(const QString &taskId);

    // Emits the updates that were held while nobody listened; answers how many.
    int deliverStoredUpdates();

    void setTemporaryFolder(const QString &folder) { m_temporaryFolder = folder; }
    QString temporaryFolder() const { return m_temporaryFolder; }
    void configureNotifications(const QString &group, GroupNotifications notifications);
    // Where `fileName` would be in the Downloads folder under `subfolder` (it may not exist).
    QString downloadsPath(const QString &fileName, const QString &subfolder) const;

Q_SIGNALS:
    void statusChanged(const transfer::TaskStatusUpdate &update);
    void progressChanged(const transfer::TaskProgressUpdate &update);

private:
    enum class State { queued, running, waitingToRetry }; // paused tasks are in the storage only
    struct Entry {
        Task task;
        State state = State::queued;
        quint64 runId = 0;
        std::optional<ResumeData> resume; // where the next run continues
        bool pausing = false;
        bool canceling = false; // wins over a pause still on its way
        async::Clock::TimerId retryTimer = 0;
    };
    using Update = std::variant<TaskStatusUpdate, TaskProgressUpdate>;

    void reconcileInterrupted();
    void schedulePump();
    void pump();
    void startRun(Entry &entry);
    void onProgress(quint64 runId, const TransferProgressReport &report);
    void onCheckpoint(quint64 runId, const TransferCheckpoint &checkpoint);
    void onEnd(quint64 runId, TransferEnd end);
    void endAtShutdown(const Entry &entry, const TransferEnd &end);
    void endPaused(Entry &entry, const TransferEnd &end);
    void endFailed(Entry &entry, TransferEnd end);
    void keepPartial(const Task &task, const TransferEnd &end);
    void scheduleRetry(Entry &entry);
    void forget(const QString &taskId);
    bool cancelPaused(const QString &taskId);
    void dropStored(const QString &taskId);

    void emitStatus(TaskStatusUpdate update);
    void emitProgress(const Task &task, double progress, qint64 expected = -1, double speed = -1);
    void deliver(Update update);
    void track(const Task &task, std::optional<TaskStatus> status, std::optional<double> progress,
               qint64 expected, const std::optional<TaskException> &exception);
    void notify(const Task &task, std::optional<TaskStatus> status, double progress, double speed);

    TaskStorage &m_storage;
    async::Clock &m_clock;
    const TransferServiceOptions m_options;
    std::unique_ptr<Notifier> m_notifier;
    QString m_temporaryFolder;
    bool m_tracking = false;
    bool m_pumpScheduled = false;
    bool m_shutDown = false;
    QSet<QString> m_recordDeleted; // held tasks whose record was deleted: none until they end
    QHash<QString, Entry> m_entries;
    QStringList m_order; // task ids in the order they were queued
    QHash<quint64, QString> m_runs;
    quint64 m_nextRunId = 1;
    QList<Update> m_held;
    QHash<QString, GroupNotifications> m_notifications;
    QHash<QString, qint64> m_lastNotifiedMs;
    async::Handover m_reports; // the worker's reports, in the order made
    std::unique_ptr<TransferWorker> m_worker; // last: stops before the rest goes
};

} // namespace transfer
