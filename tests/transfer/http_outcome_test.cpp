// How answers of the server become task outcomes: success, refusals, redirects, trust, limits.
#include "async/virtual_clock.h"
#include "transfer/service_harness.h"

#include <gtest/gtest.h>

#include <functional>

namespace transfer_test {
namespace {

using namespace transfer;
constexpr std::int64_t fileSize = 2 * 1024 * 1024 + 123;

struct OutcomeCase {
    const char *name;
    const char *host;
    const char *path;
    Answer answer;
    TaskStatus status;
    std::optional<TaskException::Kind> kind;
    std::optional<int> failureCode;
};

class HttpOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(HttpOutcome, EndsAsTheServerAnswered) {
    const OutcomeCase &row = GetParam();
    SeededFileServer server(fileSize);
    server.setFallback(row.answer);
    ServiceHarness harness(&server);
    const Task task = harness.task(QStringLiteral("t1"), server.url(row.host, row.path));
    ASSERT_TRUE(harness.service().enqueue(task));
    ASSERT_TRUE(harness.waitUntil([&] {
        const auto last = harness.lastStatus(task.taskId);
        return last && isFinal(last->status);
    }));
    const TaskStatusUpdate last = *harness.lastStatus(task.taskId);
    EXPECT_EQ(last.status, row.status);
    if (row.kind) {
        ASSERT_TRUE(last.exception);
        EXPECT_EQ(last.exception->kind, *row.kind) << last.exception->description.toStdString();
        EXPECT_EQ(last.exception->httpResponseCode, row.failureCode.value_or(-1));
    } else {
        EXPECT_FALSE(last.exception);
    }
    if (row.status == TaskStatus::complete) {
        EXPECT_EQ(harness.sha256OfFile(task.filePath()), sha256(server.content()));
        EXPECT_EQ(last.responseStatusCode, 200);
    } else {
        EXPECT_FALSE(QFile::exists(task.filePath()));
    }
    EXPECT_TRUE(harness.tempFiles().isEmpty()) << harness.tempFiles().join(',').toStdString();
    EXPECT_FALSE(harness.storage().retrieveResumeData(task.taskId));
}

Answer withStatus(int status) {
    Answer answer;
    answer.status = status;
    return answer;
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, HttpOutcome,
    ::testing::Values(
        OutcomeCase{"whole_file", "files.example", "/file", {}, TaskStatus::complete, {}, {}},
        OutcomeCase{"not_found", "files.example", "/file", withStatus(404), TaskStatus::notFound, {}, {}},
        OutcomeCase{"forbidden", "files.example", "/file", withStatus(403), TaskStatus::failed,
                    TaskException::Kind::httpResponse, 403},
        OutcomeCase{"server_error", "files.example", "/file", withStatus(500), TaskStatus::failed,
                    TaskException::Kind::httpResponse, 500},
        OutcomeCase{"redirect_to_plain_http", "files.example", "/to-http", {}, TaskStatus::failed,
                    TaskException::Kind::general, {}},
        OutcomeCase{"redirect_to_second_host", "files.example", "/to-mirror", {}, TaskStatus::complete, {}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TransferHttp, ReportsTheFinalAnswerAsTheServerSentIt) {
    SeededFileServer server(fileSize);
    Answer answer;
    answer.contentType = "audio/mpeg; charset=binary";
    server.setFallback(answer);
    ServiceHarness harness(&server);
    const Task task = harness.task(QStringLiteral("t1"), server.url("files.example", "/to-mirror"));
    ASSERT_TRUE(harness.service().enqueue(task));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::complete));
    const TaskStatusUpdate last = *harness.lastStatus(task.taskId);
    ASSERT_TRUE(last.responseHeaders);
    EXPECT_EQ(last.responseHeaders->value("content-type"), "audio/mpeg; charset=binary");
    EXPECT_EQ(last.responseHeaders->value("content-length"), QString::number(fileSize));
    EXPECT_EQ(last.responseHeaders->value("etag"), "\"v1\"");
    EXPECT_EQ(last.mimeType, "audio/mpeg");
    EXPECT_EQ(harness.statuses(task.taskId),
              (std::vector{TaskStatus::enqueued, TaskStatus::running, TaskStatus::complete}));

    ASSERT_TRUE(harness.waitUntil([&] { return server.requests().size() == 2; })); // logged as answers end
    const auto requests = server.requests();
    EXPECT_EQ(requests[1].path, "/file");
    EXPECT_EQ(headerOf(requests[1], "Host"), "mirror.example");
    EXPECT_EQ(headerOf(requests[1], "Accept-Encoding"), "identity");
    EXPECT_EQ(requests[0].headers.count("Range"), 0u);
}

TEST(TransferHttp, SendsTheTasksHeadersButKeepsItsOwn) {
    SeededFileServer server(fileSize);
    ServiceHarness harness(&server);
    Task task = harness.task(QStringLiteral("t1"), server.url());
    task.headers = {{QStringLiteral("Authorization"), QStringLiteral("Bearer abc")},
                    {QStringLiteral("Accept-Encoding"), QStringLiteral("gzip")},
                    {QStringLiteral("Range"), QStringLiteral("bytes=5-")},
                    {QStringLiteral("If-Range"), QStringLiteral("\"v1\"")},
                    {QStringLiteral("X-Split"), QStringLiteral("a\r\nInjected: 1")}};
    ASSERT_TRUE(harness.service().enqueue(task));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::complete));
    ASSERT_TRUE(harness.waitUntil([&] { return server.requests().size() == 1; }));
    const auto request = server.requests().at(0);
    EXPECT_EQ(headerOf(request, "Authorization"), "Bearer abc");
    EXPECT_EQ(headerOf(request, "Accept-Encoding"), "identity");
    EXPECT_EQ(headerOf(request, "Range"), "");
    EXPECT_EQ(headerOf(request, "If-Range"), ""); // nothing to guard without a range
    EXPECT_EQ(headerOf(request, "Injected"), "");
    EXPECT_EQ(headerOf(request, "X-Split"), "");
}

TEST(TransferHttp, RefusesAServerItDoesNotTrust) {
    SeededFileServer server(fileSize);
    auto options = ServiceHarness::defaults();
    options.extraCaFile = QStringLiteral(""); // the system's authorities only
    ServiceHarness harness(&server, options);
    const Task task = harness.task(QStringLiteral("t1"), server.url());
    ASSERT_TRUE(harness.service().enqueue(task));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::failed));
    EXPECT_EQ(harness.lastStatus(task.taskId)->exception->kind, TaskException::Kind::connection);
    EXPECT_FALSE(QFile::exists(task.filePath()));
}

struct LimitCase {
    const char *name;
    std::chrono::milliseconds drip;
    std::chrono::milliseconds taskTimeLimit;
    bool timedOut;
};

class TransferLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(TransferLimit, EndsASlowTransferAsAConnectionFailure) {
    const LimitCase &row = GetParam();
    SeededFileServer server(fileSize);
    Answer answer;
    answer.drip = row.drip;
    server.setFallback(answer);
    auto options = ServiceHarness::defaults();
    options.taskTimeLimit = row.taskTimeLimit;
    ServiceHarness harness(&server, options);
    const Task task = harness.task(QStringLiteral("t1"), server.url());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(harness.service().enqueue(task));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::failed));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    const TaskException failure = *harness.lastStatus(task.taskId)->exception;
    EXPECT_EQ(failure.kind, TaskException::Kind::connection);
    EXPECT_EQ(failure.description == "Task timed out", row.timedOut) << failure.description.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, TransferLimit,
    ::testing::Values(LimitCase{"stalled", std::chrono::milliseconds(4000), std::chrono::hours(1), false},
                      LimitCase{"ran_too_long", std::chrono::milliseconds(100), std::chrono::milliseconds(1500),
                                true}),
    [](const auto &info) { return std::string(info.param.name); });

struct UnrunnableCase {
    const char *name;
    std::function<void(Task &)> spoil;
};

class Unrunnable : public ::testing::TestWithParam<UnrunnableCase> {};

TEST_P(Unrunnable, IsRefusedAndNothingIsReported) {
    ServiceHarness harness(nullptr);
    Task task = harness.task(QStringLiteral("t1"), QStringLiteral("https://files.example/file"));
    GetParam().spoil(task);
    EXPECT_FALSE(harness.service().enqueue(task));
    EXPECT_TRUE(harness.statuses(task.taskId).empty());
    EXPECT_TRUE(harness.service().allTasks(task.group).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, Unrunnable,
    ::testing::Values(
        UnrunnableCase{"plain_http", [](Task &t) { t.url = QStringLiteral("http://files.example/file"); }},
        UnrunnableCase{"no_host", [](Task &t) { t.url = QStringLiteral("https:///file"); }},
        UnrunnableCase{"no_id", [](Task &t) { t.taskId.clear(); }},
        UnrunnableCase{"relative_base", [](Task &t) { t.baseDirectory = QStringLiteral("relative"); }},
        UnrunnableCase{"no_file_name", [](Task &t) { t.filename.clear(); }},
        UnrunnableCase{"file_name_with_folder", [](Task &t) { t.filename = QStringLiteral("../x.bin"); }},
        UnrunnableCase{"directory_leaving_base", [](Task &t) { t.directory = QStringLiteral("dl/../../x"); }},
        UnrunnableCase{"absolute_directory", [](Task &t) { t.directory = QStringLiteral("/etc"); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TransferPaths, NamesTheFileInDownloadsUnderASubfolder) {
    ServiceHarness harness(nullptr);
    const QString path = harness.service().downloadsPath(QStringLiteral("clip.mp4"), QStringLiteral("Sub"));
    EXPECT_TRUE(path.endsWith(QStringLiteral("/Downloads/Sub/clip.mp4"))) << path.toStdString();
    EXPECT_TRUE(QDir::isAbsolutePath(path));
}

TEST(TransferQueue, HoldsQueuedTasksInOrderAndRefusesADuplicateId) {
    SeededFileServer server(fileSize);
    Answer answer;
    answer.drip = std::chrono::milliseconds(50);
    server.setFallback(answer);
    auto options = ServiceHarness::defaults();
    options.maxConcurrent = 1;
    ServiceHarness harness(&server, options);
    const Task first = harness.task(QStringLiteral("a"), server.url());
    Task second = harness.task(QStringLiteral("b"), server.url());
    Task elsewhere = harness.task(QStringLiteral("c"), server.url());
    elsewhere.group = QStringLiteral("other");
    ASSERT_TRUE(harness.service().enqueue(first));
    ASSERT_TRUE(harness.service().enqueue(second));
    ASSERT_TRUE(harness.service().enqueue(elsewhere));
    EXPECT_FALSE(harness.service().enqueue(first));
    ASSERT_TRUE(harness.waitForStatus(first.taskId, TaskStatus::running));
    const QList<Task> tasks = harness.service().allTasks(QStringLiteral("files"));
    ASSERT_EQ(tasks.size(), 2);
    EXPECT_EQ(tasks[0].taskId, "a");
    EXPECT_EQ(tasks[1].taskId, "b");
    EXPECT_EQ(harness.service().taskForId(QStringLiteral("b"))->metaData, "meta-b");
    EXPECT_EQ(harness.statuses(QStringLiteral("b")), std::vector{TaskStatus::enqueued}); // one at a time
    EXPECT_TRUE(harness.service().cancelTasksWithIds({"a", "b", "c"}));
    ASSERT_TRUE(harness.waitForStatus(first.taskId, TaskStatus::canceled));
    EXPECT_EQ(harness.lastStatus("b")->status, TaskStatus::canceled);
    EXPECT_TRUE(harness.service().allTasks(QStringLiteral("files")).isEmpty());
}

TEST(TransferQueue, RetriesAFailedTaskAndSaysSoMeanwhile) {
    SeededFileServer server(fileSize);
    server.script({withStatus(503)});
    ServiceHarness harness(&server);
    Task task = harness.task(QStringLiteral("t1"), server.url());
    task.retries = 1;
    ASSERT_TRUE(harness.service().enqueue(task));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::complete));
    EXPECT_EQ(harness.statuses(task.taskId),
              (std::vector{TaskStatus::enqueued, TaskStatus::running, TaskStatus::waitingToRetry,
                           TaskStatus::enqueued, TaskStatus::running, TaskStatus::complete}));
    EXPECT_EQ(harness.sha256OfFile(task.filePath()), sha256(server.content()));
}

TEST(TransferQueue, WaitsTheRetryDelayOnTheInjectedClockDoublingIt) {
    SeededFileServer server(fileSize);
    server.script({withStatus(503), withStatus(503)});
    async::VirtualClock clock;
    auto options = ServiceHarness::defaults();
    options.retryDelay = std::chrono::seconds(10);
    ServiceHarness harness(&server, options, &clock);
    Task task = harness.task(QStringLiteral("t1"), server.url());
    task.retries = 2;
    ASSERT_TRUE(harness.service().enqueue(task));
    for (const qint64 delayMs : {10'000, 20'000}) {
        const std::size_t seen = harness.statuses(task.taskId).size();
        ASSERT_TRUE(harness.waitUntil([&] {
            const auto all = harness.statuses(task.taskId);
            return all.size() > seen && all.back() == TaskStatus::waitingToRetry;
        }));
        EXPECT_EQ(harness.service().allTasks(QStringLiteral("files"), false).size(), 0);
        EXPECT_EQ(harness.service().allTasks(QStringLiteral("files"), true).size(), 1);
        ASSERT_EQ(clock.nextDueMs() - clock.nowMs(), delayMs);
        clock.advance(std::chrono::milliseconds(delayMs - 1));
        EXPECT_EQ(harness.lastStatus(task.taskId)->status, TaskStatus::waitingToRetry);
        clock.advance(std::chrono::milliseconds(1));
        EXPECT_NE(harness.lastStatus(task.taskId)->status, TaskStatus::waitingToRetry); // queued again
    }
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::complete));
    EXPECT_EQ(harness.sha256OfFile(task.filePath()), sha256(server.content()));
}

} // namespace
} // namespace transfer_test
