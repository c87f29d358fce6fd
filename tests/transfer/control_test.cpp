// Pause, resume and cancel of running tasks; task tracking and updates held for a late listener.
#include "transfer/service_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace transfer_test {
namespace {

using namespace transfer;
constexpr std::int64_t fileSize = 1024 * 1024;

// The first answer trickles, so that a test can act while the transfer runs.
class ControlFixture : public ::testing::Test {
protected:
    ControlFixture() : server(fileSize), harness(&server) {
        Answer slow;
        slow.drip = std::chrono::milliseconds(10);
        server.script({slow});
    }

    // Enqueues the task and waits until some of its bytes are on their way.
    void startTrickle(const Task &task) {
        ASSERT_TRUE(harness.service().enqueue(task));
        ASSERT_TRUE(harness.waitUntil([&] {
            const auto updates = harness.progress(task.taskId);
            return !updates.empty() && updates.back().progress > 0;
        }));
    }

    SeededFileServer server;
    ServiceHarness harness;
};

TEST_F(ControlFixture, PausesAndResumesAPausableTask) {
    Task task = harness.task(QStringLiteral("t1"), server.url());
    task.allowPause = true;
    startTrickle(task);
    ASSERT_TRUE(harness.service().pause(task.taskId));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::paused));
    const auto data = harness.storage().retrieveResumeData(task.taskId);
    ASSERT_TRUE(data);
    EXPECT_GT(data->requiredStartByte, 0);
    EXPECT_EQ(QFileInfo(data->tempFilePath).size(), data->requiredStartByte);
    ASSERT_EQ(harness.storage().retrieveAllPausedTasks().size(), 1);
    EXPECT_EQ(harness.service().allTasks(QStringLiteral("files")).size(), 1); // paused tasks are held

    Task again = task;
    again.headers.insert(QStringLiteral("If-Range"), data->eTag);
    ASSERT_TRUE(harness.service().resume(again));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::complete));
    EXPECT_EQ(harness.sha256OfFile(task.filePath()), sha256(server.content()));
    // The server logs a request when its answer ends, so the cut first one may come last.
    ASSERT_TRUE(harness.waitUntil([&] { return server.requests().size() == 2; }));
    std::multiset<std::string> ranges;
    for (const auto &request : server.requests())
        ranges.insert(headerOf(request, "Range"));
    EXPECT_EQ(ranges, (std::multiset<std::string>{"", "bytes=" + std::to_string(data->requiredStartByte) + "-"}));
    EXPECT_TRUE(harness.storage().retrieveAllPausedTasks().isEmpty());
    EXPECT_FALSE(harness.storage().retrieveResumeData(task.taskId));
}

TEST_F(ControlFixture, ProgressStaysWithinBoundsAndIsThrottled) {
    const Task task = harness.task(QStringLiteral("t1"), server.url());
    const auto started = std::chrono::steady_clock::now();
    startTrickle(task);
    ASSERT_TRUE(harness.service().cancelTasksWithIds({task.taskId}));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::canceled));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto updates = harness.progress(task.taskId);
    ASSERT_GE(updates.size(), 2u);
    for (std::size_t i = 0; i + 1 < updates.size(); ++i) {
        EXPECT_GE(updates[i].progress, 0.0);
        EXPECT_LT(updates[i].progress, 1.0);
        EXPECT_EQ(updates[i].expectedFileSize, fileSize);
    }
    EXPECT_EQ(updates.back().progress, progress::canceled);
    EXPECT_LE(static_cast<double>(updates.size() - 1), 5 * seconds + 1);
}

TEST_F(ControlFixture, RefusesToPauseATaskThatDoesNotAllowIt) {
    const Task task = harness.task(QStringLiteral("t1"), server.url());
    startTrickle(task);
    EXPECT_FALSE(harness.service().pause(task.taskId));
    EXPECT_FALSE(harness.service().pause(QStringLiteral("unknown")));
    harness.service().cancelTasksWithIds({task.taskId});
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::canceled));
}

TEST_F(ControlFixture, CancelWhileRunningLeavesNoTemporaryFile) {
    Task task = harness.task(QStringLiteral("t1"), server.url());
    task.allowPause = true;
    startTrickle(task);
    ASSERT_FALSE(harness.tempFiles().isEmpty());
    ASSERT_TRUE(harness.service().cancelTasksWithIds({task.taskId}));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::canceled));
    EXPECT_TRUE(harness.tempFiles().isEmpty());
    EXPECT_FALSE(harness.storage().retrieveResumeData(task.taskId));
    EXPECT_FALSE(QFile::exists(task.filePath()));
    EXPECT_FALSE(harness.service().taskForId(task.taskId));
}

TEST_F(ControlFixture, ACancelRightAfterAPauseWins) {
    Task task = harness.task(QStringLiteral("t1"), server.url());
    task.allowPause = true;
    startTrickle(task);
    ASSERT_TRUE(harness.service().pause(task.taskId));
    ASSERT_TRUE(harness.service().cancelTasksWithIds({task.taskId}));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::canceled));
    EXPECT_TRUE(harness.tempFiles().isEmpty());
    EXPECT_FALSE(harness.storage().retrieveResumeData(task.taskId));
    EXPECT_TRUE(harness.storage().retrieveAllPausedTasks().isEmpty());
    EXPECT_FALSE(harness.service().taskForId(task.taskId));
}

TEST_F(ControlFixture, EnqueueOfAPausedTaskStartsAfresh) {
    Task task = harness.task(QStringLiteral("t1"), server.url());
    task.allowPause = true;
    startTrickle(task);
    ASSERT_TRUE(harness.service().pause(task.taskId));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::paused));
    ASSERT_TRUE(harness.service().enqueue(task));
    EXPECT_TRUE(harness.storage().retrieveAllPausedTasks().isEmpty());
    EXPECT_FALSE(harness.storage().retrieveResumeData(task.taskId));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::complete));
    EXPECT_EQ(harness.sha256OfFile(task.filePath()), sha256(server.content()));
    EXPECT_TRUE(harness.tempFiles().isEmpty());
}

TEST(TransferWorkers, RunSeveralTransfersAtOnce) {
    SeededFileServer server(fileSize);
    Answer slow;
    slow.drip = std::chrono::milliseconds(10);
    server.setFallback(slow);
    ServiceHarness harness(&server);
    const QStringList ids{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    for (const QString &id : ids)
        ASSERT_TRUE(harness.service().enqueue(harness.task(id, server.url())));
    ASSERT_TRUE(harness.waitUntil([&] {
        return std::all_of(ids.begin(), ids.end(), [&](const QString &id) {
            const auto updates = harness.progress(id);
            return !updates.empty() && updates.back().progress > 0;
        });
    }));
    EXPECT_EQ(harness.tempFiles().size(), 3);
    ASSERT_TRUE(harness.service().cancelTasksWithIds(ids));
    ASSERT_TRUE(harness.waitUntil([&] {
        return std::all_of(ids.begin(), ids.end(), [&](const QString &id) {
            return harness.lastStatus(id)->status == TaskStatus::canceled;
        });
    }));
    EXPECT_TRUE(harness.tempFiles().isEmpty());
}

TEST_F(ControlFixture, CancelOfAPausedTaskDropsItsBytes) {
    Task task = harness.task(QStringLiteral("t1"), server.url());
    task.allowPause = true;
    startTrickle(task);
    ASSERT_TRUE(harness.service().pause(task.taskId));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::paused));
    ASSERT_FALSE(harness.tempFiles().isEmpty());
    ASSERT_TRUE(harness.service().cancelTasksWithIds({task.taskId}));
    EXPECT_EQ(harness.lastStatus(task.taskId)->status, TaskStatus::canceled);
    EXPECT_TRUE(harness.storage().retrieveAllPausedTasks().isEmpty());
    EXPECT_FALSE(harness.storage().retrieveResumeData(task.taskId));
    EXPECT_TRUE(harness.tempFiles().isEmpty());
}

TEST(TransferUpdates, HoldsUpdatesUntilSomebodyListensAndAsks) {
    SeededFileServer server(fileSize);
    ServiceHarness harness(&server);
    harness.restart(/*listen=*/false);
    harness.service().trackTasks();
    const Task task = harness.task(QStringLiteral("t1"), server.url());
    ASSERT_TRUE(harness.service().enqueue(task));
    ASSERT_TRUE(harness.waitUntil([&] {
        const auto record = harness.service().taskRecord(task.taskId);
        return record && record->status == TaskStatus::complete;
    }));
    EXPECT_TRUE(harness.statuses(task.taskId).empty());
    EXPECT_EQ(harness.service().taskRecord(task.taskId)->progress, 1.0);

    harness.listen();
    EXPECT_GE(harness.service().deliverStoredUpdates(), 3);
    EXPECT_EQ(harness.statuses(task.taskId),
              (std::vector{TaskStatus::enqueued, TaskStatus::running, TaskStatus::complete}));
    EXPECT_EQ(harness.progress(task.taskId).back().progress, 1.0);
    EXPECT_EQ(harness.service().deliverStoredUpdates(), 0);
}

TEST(TransferUpdates, ReportsATaskThatAnEndedProcessLeftRunningAsFailed) {
    SeededFileServer server(fileSize);
    Answer slow;
    slow.drip = std::chrono::milliseconds(20);
    server.setFallback(slow);
    ServiceHarness harness(&server);
    harness.service().trackTasks();
    const Task task = harness.task(QStringLiteral("t1"), server.url());
    ASSERT_TRUE(harness.service().enqueue(task));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::running));

    harness.restart(/*listen=*/true);
    EXPECT_TRUE(harness.service().allTasks(QStringLiteral("files")).isEmpty());
    EXPECT_EQ(harness.service().deliverStoredUpdates(), 2);
    const auto last = harness.lastStatus(task.taskId);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->status, TaskStatus::failed);
    EXPECT_EQ(last->exception->kind, TaskException::Kind::connection);
    EXPECT_EQ(harness.service().taskRecord(task.taskId)->status, TaskStatus::failed);
    harness.service().deleteTaskRecord(task.taskId);
    EXPECT_FALSE(harness.service().taskRecord(task.taskId));
}

TEST(TransferUpdates, KeepsAPausedTaskAcrossARestart) {
    SeededFileServer server(fileSize);
    Answer slow;
    slow.drip = std::chrono::milliseconds(10);
    server.script({slow});
    ServiceHarness harness(&server);
    Task task = harness.task(QStringLiteral("t1"), server.url());
    task.allowPause = true;
    ASSERT_TRUE(harness.service().enqueue(task));
    ASSERT_TRUE(harness.waitUntil([&] {
        const auto updates = harness.progress(task.taskId);
        return !updates.empty() && updates.back().progress > 0;
    }));
    ASSERT_TRUE(harness.service().pause(task.taskId));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::paused));

    harness.restart();
    ASSERT_TRUE(harness.service().taskForId(task.taskId));
    ASSERT_TRUE(harness.storage().retrieveResumeData(task.taskId));
    ASSERT_TRUE(harness.service().resume(*harness.service().taskForId(task.taskId)));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::complete));
    EXPECT_EQ(harness.sha256OfFile(task.filePath()), sha256(server.content()));
}

TEST(TransferNotifications, ShowsTheGroupsTextsFilledIn) {
    SeededFileServer server(fileSize);
    ServiceHarness harness(&server);
    GroupNotifications texts;
    texts.running = NotificationText{QStringLiteral("{displayName}"), QStringLiteral("Getting {progress}")};
    texts.complete = NotificationText{QStringLiteral("{displayName}"), QStringLiteral("Done")};
    texts.progressBar = true;
    harness.service().configureNotifications(QStringLiteral("files"), texts);
    const Task task = harness.task(QStringLiteral("t1"), server.url());
    ASSERT_TRUE(harness.service().enqueue(task));
    Task quiet = harness.task(QStringLiteral("t2"), server.url());
    quiet.group = QStringLiteral("quiet");
    ASSERT_TRUE(harness.service().enqueue(quiet));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::complete));
    ASSERT_TRUE(harness.waitForStatus(quiet.taskId, TaskStatus::complete));

    ASSERT_GE(harness.notifications.size(), 2u);
    for (const auto &shown : harness.notifications)
        EXPECT_EQ(shown.key, "t1");
    EXPECT_EQ(harness.notifications.front().title, "The file");
    EXPECT_TRUE(harness.notifications.front().body.startsWith("Getting"));
    EXPECT_EQ(harness.notifications.back().body, "Done");
    EXPECT_TRUE(harness.notifications.back().final);
    EXPECT_FALSE(harness.notifications.back().percent);
}

struct PlaceholderCase {
    const char *text;
    double progress;
    double speed;
    const char *expected;
};

class Placeholders : public ::testing::TestWithParam<PlaceholderCase> {};

TEST_P(Placeholders, AreFilledFromTheTask) {
    Task task;
    task.displayName = QStringLiteral("Clip");
    task.filename = QStringLiteral("clip.mp4");
    EXPECT_EQ(fillPlaceholders(QString::fromUtf8(GetParam().text), task, GetParam().progress, GetParam().speed),
              QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, Placeholders,
    ::testing::Values(PlaceholderCase{"{displayName} ({filename})", 0.5, 2, "Clip (clip.mp4)"},
                      PlaceholderCase{"Downloading {progress} - {networkSpeed}", 0.427, 2.54,
                                      "Downloading 42% - 2.5 MB/s"},
                      PlaceholderCase{"{networkSpeed}", 0.1, 0.25, "250 kB/s"},
                      PlaceholderCase{"[{progress}|{networkSpeed}]", -1, -1, "[|]"}));

} // namespace
} // namespace transfer_test
