// A disk that fills up during a transfer: a small tmpfs in a private mount namespace.
#include "transfer/mount_namespace.h"
#include "transfer/service_harness.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace transfer_test {
namespace {

using namespace transfer;
constexpr char mountVariable[] = "TRANSFER_TEST_FULL_DISK_AT";

// Runs inside the namespace: the temporary folder lies on a 1 MiB tmpfs.
void downloadOntoFullDisk(const QString &mountPoint) {
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=1m"), 0)
        << std::strerror(errno);
    SeededFileServer server(4 * 1024 * 1024);
    auto options = ServiceHarness::defaults();
    options.temporaryFolder = mountPoint + QStringLiteral("/tmp");
    ServiceHarness harness(&server, options);
    const Task task = harness.task(QStringLiteral("t1"), server.url());
    ASSERT_TRUE(harness.service().enqueue(task));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::failed));
    const TaskException failure = *harness.lastStatus(task.taskId)->exception;
    EXPECT_EQ(failure.kind, TaskException::Kind::fileSystem);
    EXPECT_TRUE(failure.description.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
        << failure.description.toStdString();
    EXPECT_TRUE(failure.description.contains(QStringLiteral("errno = %1").arg(ENOSPC)))
        << failure.description.toStdString();
    EXPECT_FALSE(QFile::exists(task.filePath()));
}

TEST(TransferFullDisk, IsReportedAsAFileSystemFailureWithTheOsError) {
    if (qEnvironmentVariableIsSet(mountVariable)) {
        downloadOntoFullDisk(qEnvironmentVariable(mountVariable));
        return;
    }
    if (!runInMountNamespace(mountVariable, QStringLiteral("TransferFullDisk.IsReportedAsAFileSystemFailureWithTheOsError")))
        GTEST_SKIP() << "a private user and mount namespace (unshare -rm) is not available here";
}

} // namespace
} // namespace transfer_test
