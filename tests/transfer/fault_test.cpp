// What the network and the stored bytes may do to a transfer: each fault ends in the whole file,
// byte for byte, or in a failure that says what went wrong and leaves nothing half-written.
#include "transfer/service_harness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace transfer_test {
namespace {

using namespace transfer;
constexpr std::int64_t fileSize = 3 * 1024 * 1024 + 29;
constexpr std::int64_t cutAt = 1'200'007;


// Runs the task until its next final status and answers that status.
TaskStatusUpdate runToEnd(ServiceHarness &harness, const std::function<bool()> &start, const QString &taskId) {
    const std::size_t before = harness.statuses(taskId).size();
    EXPECT_TRUE(start());
    EXPECT_TRUE(harness.waitUntil([&] {
        const auto all = harness.statuses(taskId);
        return all.size() > before && isFinal(all.back());
    }));
    return *harness.lastStatus(taskId);
}

// Nothing of the task stays: no file in place, no temporary file, no resume data.
void expectNothingLeft(ServiceHarness &harness, const Task &task) {
    EXPECT_FALSE(QFile::exists(task.filePath()));
    EXPECT_TRUE(harness.tempFiles().isEmpty()) << harness.tempFiles().join(',').toStdString();
    EXPECT_FALSE(harness.storage().retrieveResumeData(task.taskId));
}

// A first answer that breaks off, then what the continuation meets.
struct ResumeFaultCase {
    const char *name;
    std::int64_t cut;          // body bytes of the first answer
    Answer second;             // the answer to the request with Range
    const char *path = "/file";
    bool deleteTempFile = false; // the kept bytes are gone before the continuation
};

class ResumeFault : public ::testing::TestWithParam<ResumeFaultCase> {};

TEST_P(ResumeFault, EndsWithTheWholeFile) {
    const ResumeFaultCase &row = GetParam();
    SeededFileServer server(fileSize);
    server.script({cutAfter(row.cut), row.second});
    ServiceHarness harness(&server);
    const Task task = harness.task(QStringLiteral("t1"), server.url("files.example", row.path));

    const TaskStatusUpdate cut = runToEnd(harness, [&] { return harness.service().enqueue(task); }, task.taskId);
    ASSERT_EQ(cut.status, TaskStatus::failed);
    EXPECT_EQ(cut.exception->kind, TaskException::Kind::connection);
    EXPECT_TRUE(cut.exception->description.endsWith(QStringLiteral("bytes remaining to read")))
        << cut.exception->description.toStdString();
    const auto data = harness.storage().retrieveResumeData(task.taskId);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->requiredStartByte, row.cut);
    if (row.deleteTempFile) {
        ASSERT_TRUE(QFile::remove(data->tempFilePath));
    }

    Task again = task;
    again.headers.insert(QStringLiteral("If-Range"), data->eTag);
    const TaskStatusUpdate done = runToEnd(harness, [&] { return harness.service().resume(again); }, task.taskId);
    ASSERT_EQ(done.status, TaskStatus::complete) << (done.exception ? done.exception->description.toStdString() : "");
    EXPECT_EQ(harness.sha256OfFile(task.filePath()), sha256(server.content()));
    EXPECT_TRUE(harness.tempFiles().isEmpty()) << harness.tempFiles().join(',').toStdString();
    EXPECT_FALSE(harness.storage().retrieveResumeData(task.taskId));

    if (row.deleteTempFile)
        return; // nothing to continue: asked for the whole file again
    // The continuation asked the file's host for the rest, wherever a redirect sent it.
    const std::string asked = "bytes=" + std::to_string(row.cut) + "-";
    ASSERT_TRUE(harness.waitUntil([&] {
        const auto requests = server.requests();
        return std::any_of(requests.begin(), requests.end(), [&](const auto &request) {
            return request.path == "/file" && headerOf(request, "Range") == asked;
        });
    }));
}

Answer wholeFileForARange() {
    Answer answer;
    answer.ignoreRange = true;
    return answer;
}

Answer withContentRange(std::string contentRange) {
    Answer answer;
    answer.contentRange = std::move(contentRange);
    return answer;
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, ResumeFault,
    ::testing::Values(ResumeFaultCase{"cut_in_the_first_64_kib", 40'000, {}},
                      ResumeFaultCase{"cut_in_the_last_64_kib", fileSize - 40'000, {}},
                      ResumeFaultCase{"whole_file_for_a_range", cutAt, wholeFileForARange()},
                      ResumeFaultCase{"garbage_content_range", cutAt, withContentRange("bytes one-two/three")},
                      ResumeFaultCase{"no_content_range", cutAt, withContentRange("")},
                      ResumeFaultCase{"redirect_on_resume", cutAt, {}, "/to-mirror"},
                      ResumeFaultCase{"temporary_file_missing", cutAt, {}, "/file", true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TransferBody, LongerThanItsLengthEndsAtTheLengthItClaimed) {
    constexpr std::int64_t unclaimed = 5000;
    SeededFileServer server(fileSize);
    Answer answer;
    answer.claimShort = unclaimed;
    server.script({answer});
    ServiceHarness harness(&server);
    const Task task = harness.task(QStringLiteral("t1"), server.url());
    const TaskStatusUpdate done = runToEnd(harness, [&] { return harness.service().enqueue(task); }, task.taskId);
    ASSERT_EQ(done.status, TaskStatus::complete);
    ASSERT_TRUE(done.responseHeaders);
    EXPECT_EQ(done.responseHeaders->value("content-length"), QString::number(fileSize - unclaimed));
    QFile file(task.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), server.content().left(fileSize - unclaimed)); // nothing past the claim
    EXPECT_TRUE(harness.tempFiles().isEmpty());
}

struct RedirectCase {
    const char *name;
    int hops;
    bool followed;
};

class RedirectChain : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(RedirectChain, IsFollowedUpToTenHops) {
    const RedirectCase &row = GetParam();
    SeededFileServer server(fileSize);
    ServiceHarness harness(&server);
    const QString path = QStringLiteral("/hops/%1").arg(row.hops);
    const Task task = harness.task(QStringLiteral("t1"), server.url("files.example", path.toLatin1().constData()));
    const TaskStatusUpdate last = runToEnd(harness, [&] { return harness.service().enqueue(task); }, task.taskId);
    if (row.followed) {
        ASSERT_EQ(last.status, TaskStatus::complete);
        EXPECT_EQ(harness.sha256OfFile(task.filePath()), sha256(server.content()));
        EXPECT_TRUE(harness.tempFiles().isEmpty());
        return;
    }
    ASSERT_EQ(last.status, TaskStatus::failed);
    EXPECT_EQ(last.exception->kind, TaskException::Kind::general);
    EXPECT_EQ(last.exception->description, "Maximum (10) redirects followed");
    expectNothingLeft(harness, task);
}

INSTANTIATE_TEST_SUITE_P(Transfer, RedirectChain,
                         ::testing::Values(RedirectCase{"ten", 10, true}, RedirectCase{"eleven", 11, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TransferTrust, RefusesACertificateMadeForAnotherName) {
    SeededFileServer server(fileSize);
    auto options = ServiceHarness::defaults();
    // "other.example" reaches the same server, whose certificate does not name it.
    options.connectTo = server.https().connectTo();
    options.connectTo << QString(options.connectTo.first()).replace(QStringLiteral("files.example"),
                                                                     QStringLiteral("other.example"));
    options.extraCaFile = server.https().caFile();
    ServiceHarness harness(nullptr, options);
    const Task task = harness.task(QStringLiteral("t1"), QStringLiteral("https://other.example/file"));
    const TaskStatusUpdate last = runToEnd(harness, [&] { return harness.service().enqueue(task); }, task.taskId);
    ASSERT_EQ(last.status, TaskStatus::failed);
    EXPECT_EQ(last.exception->kind, TaskException::Kind::connection);
    EXPECT_TRUE(last.exception->description.contains(QStringLiteral("certificate")) &&
                last.exception->description.contains(QStringLiteral("'other.example'")))
        << last.exception->description.toStdString();
    expectNothingLeft(harness, task);
    EXPECT_TRUE(server.requests().empty());
}

struct SilenceCase {
    const char *name;
    Answer answer;
    bool handshakeOnly = false; // the connection is taken, and not even TLS begins
};

class Silence : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(Silence, EndsAtTheStallLimitAsAConnectionFailure) {
    const SilenceCase &row = GetParam();
    SeededFileServer server(fileSize);
    server.setFallback(row.answer);
    auto options = ServiceHarness::defaults();
    options.stallLimit = std::chrono::milliseconds(200);
    options.connectTo = row.handshakeOnly ? QStringList{server.silentConnectTo("files.example")}
                                          : server.https().connectTo();
    options.extraCaFile = server.https().caFile();
    ServiceHarness harness(nullptr, options);
    const Task task = harness.task(QStringLiteral("t1"), server.url());
    const TaskStatusUpdate last = runToEnd(harness, [&] { return harness.service().enqueue(task); }, task.taskId);
    ASSERT_EQ(last.status, TaskStatus::failed);
    EXPECT_EQ(last.exception->kind, TaskException::Kind::connection);
    EXPECT_EQ(last.exception->description, "No data received for 200 ms");
    expectNothingLeft(harness, task);
    server.release();
}

Answer silentAfter(bool headers) {
    Answer answer;
    answer.holdHeaders = !headers;
    answer.holdAfter = headers ? 0 : -1;
    return answer;
}

INSTANTIATE_TEST_SUITE_P(Transfer, Silence,
                         ::testing::Values(SilenceCase{"connection_taken_then_nothing", {}, true},
                                           SilenceCase{"request_read_then_nothing", silentAfter(false)},
                                           SilenceCase{"headers_then_nothing", silentAfter(true)}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace transfer_test
