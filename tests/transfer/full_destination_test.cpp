// A disk that fills up between the last byte and the move into place: the file system holding
// the temporary folder and the destination has no room left for the destination's folder.
#include "transfer/mount_namespace.h"
#include "transfer/service_harness.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace transfer_test {
namespace {

using namespace transfer;
constexpr char mountVariable[] = "TRANSFER_TEST_FULL_DESTINATION_AT";

// Runs inside the namespace: a tmpfs with inodes for its root, the temporary folder and the
// temporary file only, so the destination's folders cannot be made.
void downloadOntoFullDestination(const QString &mountPoint) {
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=16m,nr_inodes=3"), 0)
        << std::strerror(errno);
    SeededFileServer server(1024 * 1024 + 3);
    auto options = ServiceHarness::defaults();
    options.temporaryFolder = mountPoint + QStringLiteral("/tmp");
    ServiceHarness harness(&server, options);
    Task task = harness.task(QStringLiteral("t1"), server.url());
    task.baseDirectory = mountPoint;
    ASSERT_TRUE(harness.service().enqueue(task));
    ASSERT_TRUE(harness.waitForStatus(task.taskId, TaskStatus::failed));
    const TaskException failure = *harness.lastStatus(task.taskId)->exception;
    EXPECT_EQ(failure.kind, TaskException::Kind::fileSystem);
    EXPECT_TRUE(failure.description.contains(QStringLiteral("errno = %1").arg(ENOSPC)))
        << failure.description.toStdString();
    EXPECT_FALSE(QFile::exists(task.filePath()));
    EXPECT_TRUE(QDir(options.temporaryFolder).isEmpty());
    EXPECT_FALSE(harness.storage().retrieveResumeData(task.taskId));
}

TEST(TransferFullDestination, IsReportedAsAFileSystemFailureWithTheOsError) {
    if (qEnvironmentVariableIsSet(mountVariable)) {
        downloadOntoFullDestination(qEnvironmentVariable(mountVariable));
        return;
    }
    if (!runInMountNamespace(mountVariable,
                             QStringLiteral("TransferFullDestination.IsReportedAsAFileSystemFailureWithTheOsError")))
        GTEST_SKIP() << "a private user and mount namespace (unshare -rm) is not available here";
}

} // namespace
} // namespace transfer_test
