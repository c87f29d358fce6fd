#pragma once

#include "transfer/task.h"

#include <QList>

#include <optional>

namespace transfer {

// The service's persistent storage. Replaceable: a caller may wrap the default one to watch
// or filter what the service keeps. The service calls it on its own (GUI) thread only, and
// every call completes at once.
class TaskStorage {
public:
    virtual ~TaskStorage() = default;

    virtual void initialize() = 0;

    // Task records: the latest state of every tracked task.
    virtual void storeTaskRecord(const TaskRecord &record) = 0;
    virtual std::optional<TaskRecord> retrieveTaskRecord(const QString &taskId) = 0;
    virtual QList<TaskRecord> retrieveAllTaskRecords() = 0;
    virtual void removeTaskRecord(const QString &taskId) = 0;

    // Paused tasks.
    virtual void storePausedTask(const Task &task) = 0;
    virtual QList<Task> retrieveAllPausedTasks() = 0;
    virtual void removePausedTask(const QString &taskId) = 0;

    // Resume data, one per task id.
    virtual void storeResumeData(const ResumeData &data) = 0;
    virtual std::optional<ResumeData> retrieveResumeData(const QString &taskId) = 0;
    virtual QList<ResumeData> retrieveAllResumeData() = 0;
    virtual void removeResumeData(const QString &taskId) = 0;

    // Waits until everything stored so far is on disk. The service calls it as it shuts down;
    // a storage that writes at once has nothing to do. A wrapping storage passes it on.
    virtual void flush() {}
};

} // namespace transfer
