// The default storage keeps its records across instances and ignores what it cannot read.
#include "transfer/file_task_storage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace transfer_test {
namespace {

using namespace transfer;

Task sampleTask(const QString &id, qint64 created) {
    Task task;
    task.taskId = id;
    task.url = QStringLiteral("https://files.example/a?b=c");
    task.headers = {{QStringLiteral("If-Range"), QStringLiteral("\"x\"")}, {QStringLiteral("A"), QStringLiteral("é")}};
    task.filename = QStringLiteral("clip (2).mp4");
    task.directory = QStringLiteral("dl/") + id;
    task.baseDirectory = QStringLiteral("/base");
    task.group = QStringLiteral("g");
    task.displayName = QStringLiteral("Clip");
    task.metaData = QStringLiteral("{\"k\":1}");
    task.allowPause = true;
    task.retries = 2;
    task.retriesRemaining = 1;
    task.creationTime = created;
    return task;
}

TEST(FileTaskStorage, KeepsEveryKindOfRecordAcrossInstances) {
    QTemporaryDir dir;
    const Task older = sampleTask(QStringLiteral("../odd/id"), 10);
    const Task newer = sampleTask(QStringLiteral("b"), 20);
    const ResumeData data{older, QStringLiteral("/tmp/transfer-part-1"), 1234, QStringLiteral("\"v1\"")};
    const TaskRecord record{newer, TaskStatus::failed, 0.5, 999,
                            TaskException{TaskException::Kind::httpResponse, QStringLiteral("no"), 503}};
    {
        FileTaskStorage storage(dir.path());
        storage.initialize();
        storage.storePausedTask(newer);
        storage.storePausedTask(older);
        storage.storeResumeData(data);
        storage.storeTaskRecord(record);
        storage.storeTaskRecord(TaskRecord{older, TaskStatus::running, 0, -1, std::nullopt});
        storage.removeTaskRecord(older.taskId);
    }
    FileTaskStorage storage(dir.path());
    storage.initialize();
    EXPECT_EQ(storage.retrieveAllPausedTasks(), (QList<Task>{older, newer}));
    EXPECT_EQ(storage.retrieveResumeData(older.taskId), data);
    EXPECT_EQ(storage.retrieveAllTaskRecords(), QList<TaskRecord>{record});
    EXPECT_FALSE(storage.retrieveResumeData(newer.taskId));

    storage.removePausedTask(older.taskId);
    storage.removeResumeData(older.taskId);
    storage.flush();
    FileTaskStorage reread(dir.path());
    reread.initialize();
    EXPECT_EQ(reread.retrieveAllPausedTasks(), QList<Task>{newer});
    EXPECT_TRUE(reread.retrieveAllResumeData().isEmpty());
}

TEST(FileTaskStorage, IgnoresFilesItCannotRead) {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("resume")));
    for (const char *content : {"not json", "[]", "{\"task\":{}}"}) {
        QFile file(dir.filePath(QStringLiteral("resume/%1.json").arg(qHash(QByteArray(content)))));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    FileTaskStorage storage(dir.path());
    storage.initialize();
    EXPECT_TRUE(storage.retrieveAllResumeData().isEmpty());
}

} // namespace
} // namespace transfer_test
