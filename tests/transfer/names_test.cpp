// Names the file system refuses: too long a part is refused at once, too long a path fails
// for good on its first try.
#include "transfer/service_harness.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace transfer_test {
namespace {

using namespace transfer;

struct NameCase {
    const char *name;
    QString filename;
    QString directory;
    bool accepted;
};

class NameLengths : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameLengths, AreCheckedInBytesOfUtf8) {
    ServiceHarness harness(nullptr);
    Task task = harness.task(QStringLiteral("t1"), QStringLiteral("https://files.example/file"));
    task.filename = GetParam().filename;
    task.directory = GetParam().directory;
    EXPECT_EQ(harness.service().enqueue(task), GetParam().accepted);
    harness.service().cancelTasksWithIds({task.taskId});
}

const QString ascii255(255, QLatin1Char('a'));
const QString ascii256(256, QLatin1Char('a'));
const QString twoByte128(128, QChar(0x00e9)); // 256 bytes of UTF-8 in 128 characters
const QString fourByte63 = QString::fromUtf8("\xf0\x9f\x8e\xac").repeated(63) + QStringLiteral("abc"); // 255 bytes

INSTANTIATE_TEST_SUITE_P(
    Transfer, NameLengths,
    ::testing::Values(NameCase{"file_255_bytes", ascii255, QStringLiteral("dl"), true},
                      NameCase{"file_256_bytes", ascii256, QStringLiteral("dl"), false},
                      NameCase{"file_256_bytes_in_128_characters", twoByte128, QStringLiteral("dl"), false},
                      NameCase{"file_255_bytes_in_emoji", fourByte63, QStringLiteral("dl"), true},
                      NameCase{"folder_part_255_bytes", QStringLiteral("f.bin"), QStringLiteral("dl/") + ascii255, true},
                      NameCase{"folder_part_256_bytes", QStringLiteral("f.bin"), ascii256 + QStringLiteral("/dl"), false},
                      NameCase{"folder_part_256_bytes_in_128_characters", QStringLiteral("f.bin"),
                               QStringLiteral("dl/") + twoByte128, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Every part fits, the whole path does not (PATH_MAX): the move into place fails with
// ENAMETOOLONG, which no retry mends.
TEST(NameTooLong, FailsOnceAsAFileSystemFailure) {
    SeededFileServer server(64 * 1024);
    ServiceHarness harness(&server);
    Task task = harness.task(QStringLiteral("t1"), server.url());
    QStringList parts;
    for (int i = 0; i < 20; ++i)
        parts.append(QString(250, QLatin1Char('a' + i)));
    task.directory = parts.join(QLatin1Char('/'));
    task.retries = 3;
    ASSERT_TRUE(harness.service().enqueue(task));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::failed));
    const TaskException failure = *harness.lastStatus(task.taskId)->exception;
    EXPECT_EQ(failure.kind, TaskException::Kind::fileSystem);
    EXPECT_TRUE(failure.description.contains(QStringLiteral("errno = %1").arg(ENAMETOOLONG)))
        << failure.description.toStdString();
    EXPECT_EQ(harness.statuses(task.taskId),
              (std::vector{TaskStatus::enqueued, TaskStatus::running, TaskStatus::failed}));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(harness.tempFiles().isEmpty());
}

} // namespace
} // namespace transfer_test
