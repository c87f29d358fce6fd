#include "transfer/mount_namespace.h"

#include "transfer/child_program.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace transfer_test {

bool runInMountNamespace(const char *variable, const QString &testFilter) {
    ChildProgram probe(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")});
    if (!probe.waitForFinished(std::chrono::seconds(10)) || probe.exitCode() != 0)
        return false;
    QTemporaryDir mountPoint;
    EXPECT_TRUE(mountPoint.isValid());
    ChildProgram child(QStringLiteral("unshare"),
                       {QStringLiteral("-rm"), QCoreApplication::applicationFilePath(),
                        QStringLiteral("--gtest_filter=") + testFilter},
                       {{QString::fromLatin1(variable), mountPoint.path()}});
    EXPECT_TRUE(child.waitForFinished(std::chrono::seconds(60)));
    const QByteArray output = child.output();
    EXPECT_TRUE(child.exitedNormally());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    return true;
}

} // namespace transfer_test
