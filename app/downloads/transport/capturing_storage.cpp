/*
 * Wraps another task storage and filters what is written into it. Reads and removals go straight
 * through, while the three store calls first put the task to the staleness test: a stale task
 * record also takes the earlier one with it, a stale paused task or resume record is just dropped.
 * Resume data reaches the capture hook either way.
 */
#include "downloads/transport/capturing_storage.h"

#include <utility>

CapturingStorage::CapturingStorage(std::unique_ptr<transfer::TaskStorage> inner)
    : m_inner(std::move(inner)) {}

// Goes round storeResumeData, which would show the record to the hook a second time and could drop
// it as stale.
void CapturingStorage::restoreResumeData(const transfer::ResumeData &data) {
    m_inner->storeResumeData(data);
}

void CapturingStorage::initialize() {
    m_inner->initialize();
}

void CapturingStorage::storeTaskRecord(const transfer::TaskRecord &record) {
    // What a replaced attempt still reports (its end may come long after the cancel) leaves no
    // record behind: an earlier one goes too.
    if (isStale(record.task))
        m_inner->removeTaskRecord(record.task.taskId);
    else
        m_inner->storeTaskRecord(record);
}

std::optional<transfer::TaskRecord> CapturingStorage::retrieveTaskRecord(const QString &taskId) {
    return m_inner->retrieveTaskRecord(taskId);
}

QList<transfer::TaskRecord> CapturingStorage::retrieveAllTaskRecords() {
    return m_inner->retrieveAllTaskRecords();
}

void CapturingStorage::removeTaskRecord(const QString &taskId) {
    m_inner->removeTaskRecord(taskId);
}

// Unlike storeTaskRecord, a stale task here leaves an earlier paused entry untouched.
void CapturingStorage::storePausedTask(const transfer::Task &task) {
    if (!isStale(task))
        m_inner->storePausedTask(task);
}

QList<transfer::Task> CapturingStorage::retrieveAllPausedTasks() {
    return m_inner->retrieveAllPausedTasks();
}

void CapturingStorage::removePausedTask(const QString &taskId) {
    m_inner->removePausedTask(taskId);
}

void CapturingStorage::storeResumeData(const transfer::ResumeData &data) {
    // The hook sees stale records too: it deletes their temporary files.
    if (m_captureHook)
        m_captureHook(data);
    // Asked only after the hook has returned, so a change the hook makes to the answer already
    // counts for this record.
    if (!isStale(data.task))
        m_inner->storeResumeData(data);
}

std::optional<transfer::ResumeData> CapturingStorage::retrieveResumeData(const QString &taskId) {
    return m_inner->retrieveResumeData(taskId);
}

QList<transfer::ResumeData> CapturingStorage::retrieveAllResumeData() {
    return m_inner->retrieveAllResumeData();
}

void CapturingStorage::removeResumeData(const QString &taskId) {
    m_inner->removeResumeData(taskId);
}
