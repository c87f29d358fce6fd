#pragma once

#include "files/serial_file_writer.h"
#include "transfer/task_storage.h"

#include <QHash>
#include <QJsonObject>

namespace transfer {

// The default storage: one small JSON file per record in "tasks", "paused" and "resume" below
// `folder`. Reads are answered from memory (loaded by initialize()); writes go to disk on a
// worker thread, in order, so the caller's thread never waits for the disk.
class FileTaskStorage final : public TaskStorage {
public:
    explicit FileTaskStorage(QString folder);

    void initialize() override;

    void storeTaskRecord(const TaskRecord &record) override;
    std::optional<TaskRecord> retrieveTaskRecord(const QString &taskId) override;
    QList<TaskRecord> retrieveAllTaskRecords() override;
    void removeTaskRecord(const QString &taskId) override;

    void storePausedTask(const Task &task) override;
    QList<Task> retrieveAllPausedTasks() override;
    void removePausedTask(const QString &taskId) override;

    void storeResumeData(const ResumeData &data) override;
    std::optional<ResumeData> retrieveResumeData(const QString &taskId) override;
    QList<ResumeData> retrieveAllResumeData() override;
    void removeResumeData(const QString &taskId) override;

    // Waits until everything stored so far is on disk (for a clean hand-over, and tests).
    void flush() override { m_writer.flush(); }
    QString folder() const { return m_folder; }

private:
    QString pathOf(const char *kind, const QString &taskId) const;
    void save(const char *kind, const QString &taskId, const QJsonObject &json);
    void erase(const char *kind, const QString &taskId);
    QList<QJsonObject> readAll(const char *kind) const;

    const QString m_folder;
    bool m_initialized = false;
    QHash<QString, TaskRecord> m_records;
    QHash<QString, Task> m_paused;
    QHash<QString, ResumeData> m_resume;
    files::SerialFileWriter m_writer;
};

} // namespace transfer
