// Bytes of a broken transfer are kept as resume data and continued from the exact byte.
#include "transfer/service_harness.h"

#include <gtest/gtest.h>

#include <set>

namespace transfer_test {
namespace {

using namespace transfer;
constexpr std::int64_t fileSize = 3 * 1024 * 1024 + 17;
constexpr std::int64_t cutAt = 1'000'003;


class ResumeFixture : public ::testing::Test {
protected:
    ResumeFixture() : server(fileSize), harness(&server) {}

    // Runs the task until it ends; answers its last status.
    TaskStatusUpdate runToEnd(const std::function<bool()> &start, const QString &taskId) {
        const std::size_t before = harness.statuses(taskId).size();
        EXPECT_TRUE(start());
        EXPECT_TRUE(harness.waitUntil([&] {
            const auto all = harness.statuses(taskId);
            return all.size() > before && isFinal(all.back());
        }));
        return *harness.lastStatus(taskId);
    }

    TaskStatusUpdate enqueue(const Task &task) {
        return runToEnd([&] { return harness.service().enqueue(task); }, task.taskId);
    }

    // Continues the task from its resume data, with If-Range as a careful caller sends it.
    TaskStatusUpdate resume(Task task) {
        const auto data = harness.storage().retrieveResumeData(task.taskId);
        EXPECT_TRUE(data);
        if (data)
            task.headers.insert(QStringLiteral("If-Range"), data->eTag);
        return runToEnd([&] { return harness.service().resume(task); }, task.taskId);
    }

    SeededFileServer server;
    ServiceHarness harness;
};

TEST_F(ResumeFixture, ACutConnectionLeavesResumeDataAtTheExactByte) {
    server.script({cutAfter(cutAt)});
    const Task task = harness.task(QStringLiteral("t1"), server.url());
    const TaskStatusUpdate failed = enqueue(task);
    EXPECT_EQ(failed.status, TaskStatus::failed);
    EXPECT_EQ(failed.exception->kind, TaskException::Kind::connection);
    const auto data = harness.storage().retrieveResumeData(task.taskId);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->requiredStartByte, cutAt);
    EXPECT_EQ(data->eTag, "\"v1\"");
    EXPECT_EQ(data->task.taskId, task.taskId);
    EXPECT_TRUE(QFileInfo(data->tempFilePath).fileName().startsWith(tempFilePrefix));
    EXPECT_EQ(QFileInfo(data->tempFilePath).size(), cutAt);
    EXPECT_EQ(QFileInfo(data->tempFilePath).absolutePath(), harness.temp());

    const TaskStatusUpdate done = resume(task);
    EXPECT_EQ(done.status, TaskStatus::complete);
    EXPECT_EQ(done.responseStatusCode, 206);
    EXPECT_EQ(harness.sha256OfFile(task.filePath()), sha256(server.content()));
    ASSERT_TRUE(harness.waitUntil([&] { return server.requests().size() == 2; })); // logged as answers end
    const auto requests = server.requests();
    EXPECT_EQ(headerOf(requests[1], "Range"), "bytes=" + std::to_string(cutAt) + "-");
    EXPECT_EQ(headerOf(requests[1], "If-Range"), "\"v1\"");
    EXPECT_FALSE(harness.storage().retrieveResumeData(task.taskId));
    EXPECT_TRUE(harness.tempFiles().isEmpty());
}

TEST_F(ResumeFixture, FiveCutsStillEndByteIdentical) {
    server.script({cutAfter(400'000), cutAfter(300'001), cutAfter(1), cutAfter(777'777), cutAfter(500'000)});
    const Task task = harness.task(QStringLiteral("t1"), server.url());
    std::vector<std::int64_t> starts;
    TaskStatusUpdate last = enqueue(task);
    for (int round = 0; round < 6 && last.status == TaskStatus::failed; ++round) {
        starts.push_back(harness.storage().retrieveResumeData(task.taskId)->requiredStartByte);
        last = resume(task);
    }
    EXPECT_EQ(last.status, TaskStatus::complete);
    EXPECT_EQ(starts, (std::vector<std::int64_t>{400'000, 700'001, 700'002, 1'477'779, 1'977'779}));
    EXPECT_EQ(harness.sha256OfFile(task.filePath()), sha256(server.content()));
}

// What a continuation meets, and the file it must still end with.
struct ContinuationCase {
    const char *name;
    Answer second;
    int tempFileChange; // bytes added to (or cut from) the temporary file before continuing
    std::multiset<std::string> rangesAsked; // Range of each request after the first
};

class Continuation : public ResumeFixture, public ::testing::WithParamInterface<ContinuationCase> {};

TEST_P(Continuation, EndsWithTheWholeFile) {
    const ContinuationCase &row = GetParam();
    server.script({cutAfter(cutAt), row.second});
    const Task task = harness.task(QStringLiteral("t1"), server.url());
    ASSERT_EQ(enqueue(task).status, TaskStatus::failed);
    if (row.tempFileChange != 0) {
        QFile file(harness.storage().retrieveResumeData(task.taskId)->tempFilePath);
        ASSERT_TRUE(file.resize(cutAt + row.tempFileChange));
    }
    EXPECT_EQ(resume(task).status, TaskStatus::complete);
    EXPECT_EQ(harness.sha256OfFile(task.filePath()), sha256(server.content()));
    // The server logs a request when its answer ends: an answer the client dropped may come late.
    ASSERT_TRUE(harness.waitUntil([&] { return server.requests().size() == row.rangesAsked.size() + 1; }));
    const auto requests = server.requests();
    std::multiset<std::string> ranges;
    for (std::size_t i = 1; i < requests.size(); ++i)
        ranges.insert(headerOf(requests[i], "Range"));
    EXPECT_EQ(ranges, row.rangesAsked);
    EXPECT_TRUE(harness.tempFiles().isEmpty());
}

Answer changedTag() {
    Answer answer;
    answer.eTag = "\"v2\"";
    return answer;
}

Answer rangeFrom(std::int64_t first) {
    Answer answer;
    answer.rangeStartOverride = first;
    return answer;
}

const std::string askedRange = "bytes=" + std::to_string(cutAt) + "-";

INSTANTIATE_TEST_SUITE_P(
    Transfer, Continuation,
    ::testing::Values(ContinuationCase{"appends_the_rest", {}, 0, {askedRange}},
                      ContinuationCase{"entity_tag_changed_restarts", changedTag(), 0, {askedRange}},
                      ContinuationCase{"range_at_the_wrong_byte_restarts", rangeFrom(1000), 0, {askedRange, ""}},
                      ContinuationCase{"temporary_file_longer_than_start", {}, 5000, {askedRange}},
                      ContinuationCase{"temporary_file_shorter_than_start_restarts", {}, -5000, {""}}),
    [](const auto &info) { return std::string(info.param.name); });

// Transfers that stop part-way without a way to continue leave nothing behind.
struct NoResumeCase {
    const char *name;
    Answer first;
};

class NoResume : public ResumeFixture, public ::testing::WithParamInterface<NoResumeCase> {};

TEST_P(NoResume, LeavesNoResumeDataAndNoTemporaryFile) {
    server.script({GetParam().first});
    const Task task = harness.task(QStringLiteral("t1"), server.url());
    const TaskStatusUpdate failed = enqueue(task);
    EXPECT_EQ(failed.status, TaskStatus::failed);
    EXPECT_EQ(failed.exception->kind, TaskException::Kind::connection);
    EXPECT_FALSE(harness.storage().retrieveResumeData(task.taskId));
    EXPECT_TRUE(harness.tempFiles().isEmpty());
}

Answer cutWith(std::string eTag, bool acceptRanges = true) {
    Answer answer = cutAfter(cutAt);
    answer.eTag = std::move(eTag);
    answer.acceptRanges = acceptRanges;
    return answer;
}

INSTANTIATE_TEST_SUITE_P(Transfer, NoResume,
                         ::testing::Values(NoResumeCase{"weak_entity_tag", cutWith("W/\"v1\"")},
                                           NoResumeCase{"no_entity_tag", cutWith("")},
                                           NoResumeCase{"no_ranges", cutWith("\"v1\"", false)},
                                           NoResumeCase{"cut_before_any_byte", cutAfter(0)}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ResumeFixture, ARefusedRangeFailsWithItsCode) {
    server.script({cutAfter(cutAt), [] { Answer a; a.status = 416; return a; }()});
    const Task task = harness.task(QStringLiteral("t1"), server.url());
    ASSERT_EQ(enqueue(task).status, TaskStatus::failed);
    const TaskStatusUpdate failed = resume(task);
    EXPECT_EQ(failed.status, TaskStatus::failed);
    EXPECT_EQ(failed.exception->kind, TaskException::Kind::httpResponse);
    EXPECT_EQ(failed.exception->httpResponseCode, 416);
    EXPECT_EQ(failed.responseStatusCode, 416);
    EXPECT_FALSE(harness.storage().retrieveResumeData(task.taskId));
    EXPECT_TRUE(harness.tempFiles().isEmpty());
}

TEST_F(ResumeFixture, AnotherRefusalOfTheContinuationKeepsTheBytes) {
    server.script({cutAfter(cutAt), [] { Answer a; a.status = 503; return a; }()});
    const Task task = harness.task(QStringLiteral("t1"), server.url());
    ASSERT_EQ(enqueue(task).status, TaskStatus::failed);
    EXPECT_EQ(resume(task).exception->httpResponseCode, 503);
    const auto data = harness.storage().retrieveResumeData(task.taskId);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->requiredStartByte, cutAt);
    EXPECT_EQ(QFileInfo(data->tempFilePath).size(), cutAt);
    EXPECT_EQ(resume(task).status, TaskStatus::complete);
    EXPECT_EQ(harness.sha256OfFile(task.filePath()), sha256(server.content()));
}

TEST_F(ResumeFixture, ABodyShorterThanItsLengthIsAConnectionFailureThatKeepsItsBytes) {
    Answer answer;
    answer.claimExtra = 4096;
    server.script({answer});
    const Task task = harness.task(QStringLiteral("t1"), server.url());
    const TaskStatusUpdate failed = enqueue(task);
    EXPECT_EQ(failed.status, TaskStatus::failed);
    EXPECT_EQ(failed.exception->kind, TaskException::Kind::connection);
    const auto data = harness.storage().retrieveResumeData(task.taskId);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->requiredStartByte, fileSize);
    EXPECT_EQ(QFileInfo(data->tempFilePath).size(), fileSize);
}

TEST_F(ResumeFixture, ResumeWithoutResumeDataIsRefused) {
    const Task task = harness.task(QStringLiteral("t1"), server.url());
    EXPECT_FALSE(harness.service().resume(task));
    EXPECT_TRUE(harness.statuses(task.taskId).empty());
}

} // namespace
} // namespace transfer_test
