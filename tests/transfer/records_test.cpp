// Task records: a canceled task, or one whose record was deleted while it ran, leaves none.
#include "transfer/service_harness.h"

#include <gtest/gtest.h>

namespace transfer_test {
namespace {

using namespace transfer;
constexpr std::int64_t fileSize = 512 * 1024;

enum class Step { cancel, deleteRecord, release };

struct StaleRecordCase {
    const char *name;
    bool whileRunning; // otherwise the steps come right after enqueue, before the task starts
    std::vector<Step> steps;
    TaskStatus end;
};

class StaleRecords : public ::testing::TestWithParam<StaleRecordCase> {};

TEST_P(StaleRecords, AreNotWrittenAgainWhenTheRunEnds) {
    const StaleRecordCase &row = GetParam();
    SeededFileServer server(fileSize);
    Answer held;
    held.holdAfter = 100'000;
    server.script({held});
    auto options = ServiceHarness::defaults();
    options.stallLimit = std::chrono::seconds(30); // the held answer must not end on its own
    ServiceHarness harness(&server, options);
    harness.service().trackTasks();
    const Task task = harness.task(QStringLiteral("t1"), server.url());
    ASSERT_TRUE(harness.service().enqueue(task));
    if (row.whileRunning) {
        ASSERT_TRUE(harness.waitUntil([&] {
            const auto updates = harness.progress(task.taskId);
            return !updates.empty() && updates.back().progress > 0;
        }));
    }
    for (const Step step : row.steps) {
        if (step == Step::cancel)
            ASSERT_TRUE(harness.service().cancelTasksWithIds({task.taskId}));
        else if (step == Step::deleteRecord)
            harness.service().deleteTaskRecord(task.taskId);
        else
            server.release();
    }
    ASSERT_TRUE(harness.waitForStatus(task.taskId, row.end));
    // A task that nothing touched is still tracked.
    const Task other = harness.task(QStringLiteral("t2"), server.url());
    server.release();
    ASSERT_TRUE(harness.service().enqueue(other));
    ASSERT_TRUE(harness.waitForStatus(other.taskId, TaskStatus::complete));

    EXPECT_FALSE(harness.service().taskRecord(task.taskId));
    harness.storage().flush();
    FileTaskStorage reread(harness.storageFolder());
    reread.initialize();
    const auto records = reread.retrieveAllTaskRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].task.taskId, other.taskId);
    EXPECT_EQ(records[0].status, TaskStatus::complete);
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, StaleRecords,
    ::testing::Values(
        StaleRecordCase{"canceled_while_running", true, {Step::cancel}, TaskStatus::canceled},
        StaleRecordCase{"canceled_then_deleted", true, {Step::cancel, Step::deleteRecord}, TaskStatus::canceled},
        StaleRecordCase{"deleted_then_canceled", true, {Step::deleteRecord, Step::cancel}, TaskStatus::canceled},
        StaleRecordCase{"deleted_then_complete", true, {Step::deleteRecord, Step::release}, TaskStatus::complete},
        StaleRecordCase{"canceled_while_queued", false, {Step::cancel}, TaskStatus::canceled}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StaleRecords, ComeBackForATaskEnqueuedAgain) {
    SeededFileServer server(fileSize);
    ServiceHarness harness(&server);
    harness.service().trackTasks();
    const Task task = harness.task(QStringLiteral("t1"), server.url());
    ASSERT_TRUE(harness.service().enqueue(task));
    harness.service().deleteTaskRecord(task.taskId);
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::complete));
    EXPECT_FALSE(harness.service().taskRecord(task.taskId));
    ASSERT_TRUE(harness.service().enqueue(task));
    ASSERT_TRUE(harness.waitUntil([&] { return harness.statuses(task.taskId).size() == 6; }));
    ASSERT_TRUE(harness.service().taskRecord(task.taskId));
    EXPECT_EQ(harness.service().taskRecord(task.taskId)->status, TaskStatus::complete);
}

} // namespace
} // namespace transfer_test
