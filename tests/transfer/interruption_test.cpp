// A transfer whose process ends while it runs continues, at the next start, from the bytes it
// had recorded: after a kill, after the service was dropped, and after an orderly shutdown.
#include "transfer/child_program.h"
#include "transfer/service_harness.h"

#include <QCoreApplication>

#include <algorithm>

#include <gtest/gtest.h>

namespace transfer_test {
namespace {

using namespace transfer;
constexpr std::int64_t fileSize = 6 * 1024 * 1024 + 5;
constexpr std::int64_t heldAt = 4 * 1024 * 1024 + 3; // the first answer stops sending here
constexpr std::int64_t checkpointEvery = 1024 * 1024;
constexpr char rootVariable[] = "TRANSFER_TEST_INTERRUPTED_ROOT";
constexpr char connectVariable[] = "TRANSFER_TEST_CONNECT_TO";
constexpr char caVariable[] = "TRANSFER_TEST_CA_FILE";

enum class Ending { killed, dropped, shutDown };

struct InterruptionCase {
    const char *name;
    Ending ending;
};

TransferServiceOptions optionsFor(Ending ending) {
    auto options = ServiceHarness::defaults();
    options.stallLimit = std::chrono::seconds(30); // the held answer must not end on its own
    options.checkpointBytes = checkpointEvery;
    options.checkpointInterval = std::chrono::hours(1);
    if (ending == Ending::shutDown)
        options.checkpointBytes = qint64(1) << 40; // what it keeps must come from the shutdown itself
    return options;
}

Task trackedTask(const ServiceHarness &harness, const QString &url) {
    Task task = harness.task(QStringLiteral("t1"), url);
    task.allowPause = true;
    return task;
}

// In the child: runs the transfer until the parent kills the process.
void runUntilKilled() {
    auto options = optionsFor(Ending::killed);
    options.connectTo = {qEnvironmentVariable(connectVariable)};
    options.extraCaFile = qEnvironmentVariable(caVariable);
    ServiceHarness harness(nullptr, options, nullptr, qEnvironmentVariable(rootVariable));
    harness.service().trackTasks();
    ASSERT_TRUE(harness.service().enqueue(trackedTask(harness, QStringLiteral("https://files.example/file"))));
    harness.waitUntil([] { return false; }, std::chrono::seconds(60));
    FAIL() << "the parent did not kill this process";
}

// The resume data that another process keeps in `folder`, once it covers at least `bytes`.
bool waitForStoredResumeData(const QString &folder, qint64 bytes, ChildProgram &child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && child.isRunning()) {
        FileTaskStorage probe(folder);
        probe.initialize();
        const auto data = probe.retrieveResumeData(QStringLiteral("t1"));
        if (data && data->requiredStartByte >= bytes)
            return true;
        child.waitForFinished(std::chrono::milliseconds(10));
    }
    return false;
}

class Interruption : public ::testing::TestWithParam<InterruptionCase> {};

TEST_P(Interruption, ContinuesFromTheRecordedByteToAnIdenticalFile) {
    const Ending ending = GetParam().ending;
    if (ending == Ending::killed && qEnvironmentVariableIsSet(rootVariable)) {
        runUntilKilled();
        return;
    }
    SeededFileServer server(fileSize);
    Answer held;
    held.holdAfter = heldAt;
    server.script({held});
    QTemporaryDir root;
    ServiceHarness harness(&server, optionsFor(ending), nullptr, root.path());
    harness.service().trackTasks();
    const Task task = trackedTask(harness, server.url());

    if (ending == Ending::killed) {
        ChildProgram child(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--gtest_filter=Transfer/Interruption.*/killed")},
                           {{QString::fromLatin1(rootVariable), root.path()},
                            {QString::fromLatin1(connectVariable), server.https().connectTo().value(0)},
                            {QString::fromLatin1(caVariable), server.https().caFile()}});
        ASSERT_TRUE(child.started());
        const bool recorded = waitForStoredResumeData(harness.storageFolder(), 2 * checkpointEvery, child);
        child.kill();
        child.waitForFinished(std::chrono::seconds(10));
        ASSERT_TRUE(recorded) << child.output().toStdString();
    } else {
        ASSERT_TRUE(harness.service().enqueue(task));
        if (ending == Ending::dropped) {
            ASSERT_TRUE(harness.waitUntil([&] {
                const auto data = harness.storage().retrieveResumeData(task.taskId);
                return data && data->requiredStartByte >= 2 * checkpointEvery;
            }));
        } else {
            // Every byte the server sent has arrived; most of it still sits in the write buffer.
            ASSERT_TRUE(harness.waitUntil([&] {
                const auto updates = harness.progress(task.taskId);
                return !updates.empty() && updates.back().progress * fileSize >= heldAt - 1;
            }));
            EXPECT_FALSE(harness.storage().retrieveResumeData(task.taskId));
            harness.service().shutdown();
            const std::size_t updatesThen = harness.statuses(task.taskId).size() + harness.progress(task.taskId).size();
            QCoreApplication::processEvents();
            EXPECT_EQ(harness.statuses(task.taskId).size() + harness.progress(task.taskId).size(), updatesThen);
            EXPECT_FALSE(harness.service().enqueue(harness.task(QStringLiteral("t2"), server.url())));
            const auto kept = harness.storage().retrieveResumeData(task.taskId);
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->requiredStartByte, heldAt);
        }
    }

    harness.restart();
    EXPECT_EQ(harness.service().deliverStoredUpdates(), 2);
    const auto interrupted = harness.lastStatus(task.taskId);
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(interrupted->status, TaskStatus::failed);
    EXPECT_EQ(interrupted->exception->kind, TaskException::Kind::connection);
    EXPECT_EQ(interrupted->exception->description, QString::fromLatin1(interruptedDescription));
    const auto data = harness.storage().retrieveResumeData(task.taskId);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->eTag, "\"v1\"");
    EXPECT_GE(QFileInfo(data->tempFilePath).size(), data->requiredStartByte);

    Task again = task;
    again.headers.insert(QStringLiteral("If-Range"), data->eTag);
    ASSERT_TRUE(harness.service().resume(again));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::complete));
    EXPECT_EQ(harness.sha256OfFile(task.filePath()), sha256(server.content()));
    ASSERT_TRUE(harness.waitUntil([&] {
        const auto requests = server.requests();
        return std::any_of(requests.begin(), requests.end(),
                           [](const auto &request) { return !headerOf(request, "Range").empty(); });
    }));
    std::vector<std::string> ranges;
    for (const auto &request : server.requests())
        if (!headerOf(request, "Range").empty())
            ranges.push_back(headerOf(request, "Range"));
    EXPECT_EQ(ranges, std::vector<std::string>{"bytes=" + std::to_string(data->requiredStartByte) + "-"});
    // Only the bytes in flight when the process ended were sent twice.
    const std::int64_t inFlight = heldAt - data->requiredStartByte;
    EXPECT_LE(inFlight, ending == Ending::shutDown ? 0 : 3 * checkpointEvery);
    EXPECT_LE(server.bytesSent(), fileSize + inFlight);
    if (ending == Ending::shutDown) {
        EXPECT_EQ(server.bytesSent(), fileSize);
    }
    EXPECT_TRUE(harness.tempFiles().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Transfer, Interruption,
                         ::testing::Values(InterruptionCase{"killed", Ending::killed},
                                           InterruptionCase{"dropped", Ending::dropped},
                                           InterruptionCase{"shut_down", Ending::shutDown}),
                         [](const auto &info) { return std::string(info.param.name); });

// A slow transfer records its bytes by time too, once they are written to the file.
TEST(Checkpoints, ComeWithTimeWhenBytesComeSlowly) {
    SeededFileServer server(fileSize);
    Answer slow;
    slow.drip = std::chrono::milliseconds(2);
    server.script({slow});
    auto options = ServiceHarness::defaults();
    options.checkpointBytes = qint64(1) << 40;
    options.checkpointInterval = std::chrono::milliseconds(100);
    ServiceHarness harness(&server, options);
    const Task task = harness.task(QStringLiteral("t1"), server.url());
    ASSERT_TRUE(harness.service().enqueue(task));
    std::vector<qint64> recorded;
    ASSERT_TRUE(harness.waitUntil([&] {
        const auto data = harness.storage().retrieveResumeData(task.taskId);
        if (data && (recorded.empty() || recorded.back() != data->requiredStartByte))
            recorded.push_back(data->requiredStartByte);
        return recorded.size() >= 3;
    }));
    EXPECT_TRUE(std::is_sorted(recorded.begin(), recorded.end()));
    const auto data = harness.storage().retrieveResumeData(task.taskId);
    ASSERT_TRUE(data);
    EXPECT_LT(data->requiredStartByte, 1024 * 1024); // less than the write buffer holds
    QFile file(data->tempFilePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(data->requiredStartByte), server.content().left(data->requiredStartByte));
    ASSERT_TRUE(harness.service().cancelTasksWithIds({task.taskId}));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::canceled));
    EXPECT_FALSE(harness.storage().retrieveResumeData(task.taskId));
    EXPECT_TRUE(harness.tempFiles().isEmpty());
}

} // namespace
} // namespace transfer_test
