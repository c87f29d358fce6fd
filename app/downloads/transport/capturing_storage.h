#pragma once

#include "transfer/task_storage.h"

#include <functional>
#include <memory>

// The transfer service's persistent storage as the app gives it: the service's own storage,
// with every resume record shown to the transport first, and nothing kept of tasks that a
// newer attempt has replaced (no task record, no paused task, no resume data). Runs on the GUI thread, like every storage call of the service.
class CapturingStorage final : public transfer::TaskStorage {
public:
    using CaptureHook = std::function<void(const transfer::ResumeData &)>;
    using StalenessTest = std::function<bool(const transfer::Task &)>;

    explicit CapturingStorage(std::unique_ptr<transfer::TaskStorage> inner);

    // Called with every resume record the service stores, before it is stored.
    void setCaptureHook(CaptureHook hook) { m_captureHook = std::move(hook); }
    // Whether a task belongs to a replaced attempt. Without one, no task is stale.
    void setStalenessTest(StalenessTest test) { m_isStale = std::move(test); }

    // Stores a resume record as it is: the transport hands back what it captured itself.
    void restoreResumeData(const transfer::ResumeData &data);

    transfer::TaskStorage &inner() { return *m_inner; }

    void initialize() override;

    void storeTaskRecord(const transfer::TaskRecord &record) override;
    std::optional<transfer::TaskRecord> retrieveTaskRecord(const QString &taskId) override;
    QList<transfer::TaskRecord> retrieveAllTaskRecords() override;
    void removeTaskRecord(const QString &taskId) override;

    void storePausedTask(const transfer::Task &task) override;
    QList<transfer::Task> retrieveAllPausedTasks() override;
    void removePausedTask(const QString &taskId) override;

    void storeResumeData(const transfer::ResumeData &data) override;
    std::optional<transfer::ResumeData> retrieveResumeData(const QString &taskId) override;
    QList<transfer::ResumeData> retrieveAllResumeData() override;
    void removeResumeData(const QString &taskId) override;

    void flush() override { m_inner->flush(); }

private:
    bool isStale(const transfer::Task &task) const { return m_isStale && m_isStale(task); }

    std::unique_ptr<transfer::TaskStorage> m_inner;
    CaptureHook m_captureHook;
    StalenessTest m_isStale;
};
