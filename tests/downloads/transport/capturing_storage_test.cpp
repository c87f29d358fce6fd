/*
 * Tests the storage wrapper that sits between the transfer service and its real task storage.
 * Calls go through CapturingStorage to an inner storage, which in most tests is an in-memory
 * recorder whose call list and tables show what got through. Two optional callbacks change the
 * path: a capture hook sees resume data before it is stored, and a staleness test keeps records of
 * replaced attempts out of the inner storage. The last test swaps the recorder for the file
 * storage and reads the result back from disk.
 */
#include "downloads/transport/capturing_storage.h"

#include "transfer/file_task_storage.h"

#include <QHash>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using transfer::ResumeData;
using transfer::Task;
using transfer::TaskRecord;

// Keeps everything in memory and notes every call, so that a test sees what reached it.
class RecordingStorage final : public transfer::TaskStorage {
public:
    // One entry per call, the method's name and, where there is one, the task id, in the order of
    // arrival. Reads are noted as well as writes.
    QStringList calls;
    // Keyed by task id, so storing a task again replaces its earlier entry, while `calls` still
    // shows both.
    QHash<QString, TaskRecord> records;
    QHash<QString, Task> paused;
    QHash<QString, ResumeData> resume;

    void initialize() override { calls << QStringLiteral("initialize"); }

    void storeTaskRecord(const TaskRecord &record) override {
        calls << QStringLiteral("storeTaskRecord ") + record.task.taskId;
        records.insert(record.task.taskId, record);
    }
    std::optional<TaskRecord> retrieveTaskRecord(const QString &taskId) override {
        calls << QStringLiteral("retrieveTaskRecord ") + taskId;
        return records.contains(taskId) ? std::optional(records.value(taskId)) : std::nullopt;
    }
    QList<TaskRecord> retrieveAllTaskRecords() override {
        calls << QStringLiteral("retrieveAllTaskRecords");
        // QHash gives its values in no fixed order, so tests that compare such a list should keep
        // to a single entry.
        return records.values();
    }
    void removeTaskRecord(const QString &taskId) override {
        calls << QStringLiteral("removeTaskRecord ") + taskId;
        records.remove(taskId);
    }

    void storePausedTask(const Task &task) override {
        calls << QStringLiteral("storePausedTask ") + task.taskId;
        paused.insert(task.taskId, task);
    }
    QList<Task> retrieveAllPausedTasks() override {
        calls << QStringLiteral("retrieveAllPausedTasks");
        return paused.values();
    }
    void removePausedTask(const QString &taskId) override {
        calls << QStringLiteral("removePausedTask ") + taskId;
        paused.remove(taskId);
    }

    void storeResumeData(const ResumeData &data) override {
        calls << QStringLiteral("storeResumeData ") + data.task.taskId;
        resume.insert(data.task.taskId, data);
    }
    std::optional<ResumeData> retrieveResumeData(const QString &taskId) override {
        calls << QStringLiteral("retrieveResumeData ") + taskId;
        return resume.contains(taskId) ? std::optional(resume.value(taskId)) : std::nullopt;
    }
    QList<ResumeData> retrieveAllResumeData() override {
        calls << QStringLiteral("retrieveAllResumeData");
        return resume.values();
    }
    void removeResumeData(const QString &taskId) override {
        calls << QStringLiteral("removeResumeData ") + taskId;
        resume.remove(taskId);
    }
};

// The same id gives an equal task each time, so tests can build the expected value afresh. All
// tasks share the metaData "job1", which makes ids such as "old" and "new" two attempts of one
// job.
Task task(const QString &id) {
    Task t;
    t.taskId = id;
    t.url = QStringLiteral("https://files.tarvik.example/d/") + id;
    t.metaData = QStringLiteral("job1");
    return t;
}

// Apart from the id everything is fixed, so two results for the same id compare equal.
ResumeData resumeData(const QString &id) {
    return ResumeData{task(id), QStringLiteral("/tmp/transfer-part-") + id, 100, QStringLiteral("\"v1\"")};
}

class CapturingStorageTest : public ::testing::Test {
protected:
    CapturingStorageTest() {
        auto owned = std::make_unique<RecordingStorage>();
        // The pointer has to be taken before the move: afterwards `owned` is null and the wrapper
        // is the owner.
        inner = owned.get();
        storage = std::make_unique<CapturingStorage>(std::move(owned));
    }

    // Tasks whose id names a replaced attempt.
    void treatAsStale(const QString &id) {
        // The id is captured by value, as the wrapper keeps the function after this call has
        // returned.
        storage->setStalenessTest([id](const Task &t) { return t.taskId == id; });
    }

    // Not owned; valid only as long as `storage` lives.
    RecordingStorage *inner = nullptr;
    std::unique_ptr<CapturingStorage> storage;
};

// A staleness test is set but matches none of the ids used, so this also shows that having one
// does not disturb the records of current attempts.
TEST_F(CapturingStorageTest, passesEveryCallOnUnchanged) {
    treatAsStale(QStringLiteral("other"));
    const TaskRecord record{task(QStringLiteral("a")), transfer::TaskStatus::running, 0.5, 1000, std::nullopt};

    storage->initialize();
    storage->storeTaskRecord(record);
    EXPECT_EQ(storage->retrieveTaskRecord(QStringLiteral("a")), record);
    EXPECT_EQ(storage->retrieveAllTaskRecords(), QList<TaskRecord>{record});
    storage->removeTaskRecord(QStringLiteral("a"));
    storage->storePausedTask(task(QStringLiteral("a")));
    EXPECT_EQ(storage->retrieveAllPausedTasks(), QList<Task>{task(QStringLiteral("a"))});
    storage->removePausedTask(QStringLiteral("a"));
    storage->storeResumeData(resumeData(QStringLiteral("a")));
    EXPECT_EQ(storage->retrieveResumeData(QStringLiteral("a")), resumeData(QStringLiteral("a")));
    EXPECT_EQ(storage->retrieveAllResumeData(), QList<ResumeData>{resumeData(QStringLiteral("a"))});
    storage->removeResumeData(QStringLiteral("a"));

    // The exact list proves that each call reaches the inner storage once, in order, and that the
    // wrapper adds no reads or removals of its own for a task that is not stale.
    const QStringList expected{
        "initialize",           "storeTaskRecord a",      "retrieveTaskRecord a",  "retrieveAllTaskRecords",
        "removeTaskRecord a",   "storePausedTask a",      "retrieveAllPausedTasks", "removePausedTask a",
        "storeResumeData a",    "retrieveResumeData a",   "retrieveAllResumeData", "removeResumeData a"};
    EXPECT_EQ(inner->calls, expected);
}

TEST_F(CapturingStorageTest, captureHookSeesTheRecordBeforeItIsStored) {
    QList<ResumeData> captured;
    // Starts as true, so that a hook which is never called fails the test instead of passing
    // unnoticed.
    bool storedBeforeHook = true;
    storage->setCaptureHook([&](const ResumeData &data) {
        captured << data;
        // Looks into the inner storage from within the hook, the only moment at which the order of
        // capturing and storing can be seen.
        storedBeforeHook = inner->resume.contains(data.task.taskId);
    });

    storage->storeResumeData(resumeData(QStringLiteral("a")));

    EXPECT_EQ(captured, QList<ResumeData>{resumeData(QStringLiteral("a"))});
    EXPECT_FALSE(storedBeforeHook);
    EXPECT_EQ(inner->resume.value(QStringLiteral("a")), resumeData(QStringLiteral("a")));
}

// The hook is asked before the staleness test decides, so resume data of a replaced attempt can
// still be picked up although it is not stored. Paused tasks do not go to the hook: four stores
// give only two captures.
TEST_F(CapturingStorageTest, staleRecordsAreCapturedButNotKept) {
    QStringList captured;
    storage->setCaptureHook([&](const ResumeData &data) { captured << data.task.taskId; });
    treatAsStale(QStringLiteral("old"));

    storage->storeResumeData(resumeData(QStringLiteral("old")));
    storage->storePausedTask(task(QStringLiteral("old")));
    storage->storeResumeData(resumeData(QStringLiteral("new")));
    storage->storePausedTask(task(QStringLiteral("new")));

    EXPECT_EQ(captured, (QStringList{"old", "new"}));
    EXPECT_EQ(inner->resume.keys(), QList<QString>{"new"});
    EXPECT_EQ(inner->paused.keys(), QList<QString>{"new"});
}

// Dropping the late "canceled" record would not be enough, since the "running" one stored before
// the replacement would stay for good. A store for a stale task therefore has to remove what is
// already there.
TEST_F(CapturingStorageTest, aReplacedAttemptLeavesNoTaskRecordWhenItsEndComesLate) {
    using transfer::TaskStatus;
    storage->storeTaskRecord(TaskRecord{task(QStringLiteral("old")), TaskStatus::running, 0.5, 1000, std::nullopt});
    treatAsStale(QStringLiteral("old")); // the attempt is replaced while its transfer still runs

    storage->storeTaskRecord(TaskRecord{task(QStringLiteral("old")), TaskStatus::canceled, 0.5, 1000, std::nullopt});
    storage->storeTaskRecord(TaskRecord{task(QStringLiteral("new")), TaskStatus::enqueued, 0, -1, std::nullopt});

    // With "new" as the only key, both the earlier and the late record of "old" are gone.
    EXPECT_EQ(inner->records.keys(), QList<QString>{"new"});
    EXPECT_EQ(storage->retrieveTaskRecord(QStringLiteral("old")), std::nullopt);
}

// Neither callback is set here, so the wrapper must work without them and treat no task as stale.
TEST_F(CapturingStorageTest, withoutHooksEverythingIsKept) {
    storage->storeResumeData(resumeData(QStringLiteral("a")));
    storage->storePausedTask(task(QStringLiteral("a")));
    EXPECT_TRUE(inner->resume.contains(QStringLiteral("a")));
    EXPECT_TRUE(inner->paused.contains(QStringLiteral("a")));
}

// Restoring puts a record back on purpose. Calling the hook would capture the same data again, and
// the staleness test would throw away what was just put back, so both are skipped.
TEST_F(CapturingStorageTest, restoredRecordBypassesHookAndStalenessTest) {
    int hookCalls = 0;
    storage->setCaptureHook([&](const ResumeData &) { ++hookCalls; });
    treatAsStale(QStringLiteral("a"));

    storage->restoreResumeData(resumeData(QStringLiteral("a")));

    EXPECT_EQ(hookCalls, 0);
    EXPECT_EQ(inner->resume.value(QStringLiteral("a")), resumeData(QStringLiteral("a")));
}

TEST(CapturingStorageOnFiles, recordsReachTheServicesOwnStorage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto files = std::make_unique<transfer::FileTaskStorage>(dir.path());
    // Kept because flush() is called on the file storage itself after its ownership has moved into
    // the wrapper.
    transfer::FileTaskStorage *filesView = files.get();
    CapturingStorage storage(std::move(files));
    storage.setStalenessTest([](const Task &t) { return t.taskId == QStringLiteral("old"); });
    storage.initialize();

    storage.storeResumeData(resumeData(QStringLiteral("old")));
    storage.storeResumeData(resumeData(QStringLiteral("new")));
    // The records must be on disk before a second storage opens the folder.
    filesView->flush();

    // A new instance on the same folder knows only what was written there, so the checks cannot be
    // met from the first one's memory.
    transfer::FileTaskStorage reopened(dir.path());
    reopened.initialize();
    EXPECT_EQ(reopened.retrieveResumeData(QStringLiteral("new")), resumeData(QStringLiteral("new")));
    EXPECT_EQ(reopened.retrieveResumeData(QStringLiteral("old")), std::nullopt);
}

} // namespace
