// A destination on another file system than the temporary folder: the finished file is copied
// there, away from the transfer thread. Small tmpfs mounts in a private mount namespace.
#include "transfer/mount_namespace.h"
#include "transfer/service_harness.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace transfer_test {
namespace {

using namespace transfer;
constexpr char mountVariable[] = "TRANSFER_TEST_OTHER_DRIVE_AT";
constexpr std::int64_t fileSize = 3 * 1024 * 1024 + 11;

struct DriveCase {
    const char *name;
    const char *size; // of the destination's tmpfs
    bool fits;
};

class OtherDrive : public ::testing::TestWithParam<DriveCase> {};

// Runs inside the namespace: the base folder lies on a tmpfs of its own.
void downloadOntoOtherDrive(const DriveCase &row, const QString &mountPoint) {
    const QByteArray options = QByteArray("size=") + row.size;
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, options.constData()), 0)
        << std::strerror(errno);
    SeededFileServer server(fileSize);
    ServiceHarness harness(&server);
    Task task = harness.task(QStringLiteral("t1"), server.url());
    task.baseDirectory = mountPoint;
    ASSERT_TRUE(harness.service().enqueue(task));
    ASSERT_TRUE(harness.waitUntil([&] {
        const auto last = harness.lastStatus(task.taskId);
        return last && isFinal(last->status);
    }));
    const TaskStatusUpdate last = *harness.lastStatus(task.taskId);
    if (row.fits) {
        EXPECT_EQ(last.status, TaskStatus::complete);
        EXPECT_EQ(harness.sha256OfFile(task.filePath()), sha256(server.content()));
    } else {
        ASSERT_EQ(last.status, TaskStatus::failed);
        EXPECT_EQ(last.exception->kind, TaskException::Kind::fileSystem);
        EXPECT_TRUE(last.exception->description.contains(QStringLiteral("errno = %1").arg(ENOSPC)))
            << last.exception->description.toStdString();
        EXPECT_FALSE(QFile::exists(task.filePath())); // no partial copy stays
    }
    EXPECT_TRUE(harness.tempFiles().isEmpty());
}

TEST_P(OtherDrive, GetsTheFileCopiedOrReportsWhyNot) {
    if (qEnvironmentVariableIsSet(mountVariable)) {
        downloadOntoOtherDrive(GetParam(), qEnvironmentVariable(mountVariable));
        return;
    }
    if (!runInMountNamespace(mountVariable, QStringLiteral("Transfer/OtherDrive.*/") + QString::fromLatin1(GetParam().name)))
        GTEST_SKIP() << "a private user and mount namespace (unshare -rm) is not available here";
}

INSTANTIATE_TEST_SUITE_P(Transfer, OtherDrive,
                         ::testing::Values(DriveCase{"roomy", "16m", true}, DriveCase{"full", "1m", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace transfer_test
