// The one-instance rule on Linux, two instances in this process on a socket in a temporary
// folder: later starts reach the first and ask it to show its window; a socket file left by a
// crash is taken over.

#include "single_instance.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    QString name() const { return dir.filePath(QStringLiteral("Tarvik-instance")); }

    QTemporaryDir dir;
};

TEST_F(SingleInstanceTest, LaterStartsReachTheFirstAndAskItToShowItsWindow) {
    SingleInstance first(name());
    ASSERT_EQ(first.claim(), SingleInstance::Claim::first);
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    for (int start = 1; start <= 2; ++start) {
        SingleInstance later(name());
        EXPECT_EQ(later.claim(), SingleInstance::Claim::another);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown.count() == start; }, 10'000)) << "start " << start;
    }
    EXPECT_EQ(shown.count(), 2);
}

TEST_F(SingleInstanceTest, TheNameIsFreeAgainOnceTheInstanceEnds) {
    {
        SingleInstance first(name());
        ASSERT_EQ(first.claim(), SingleInstance::Claim::first);
    }
    EXPECT_FALSE(QFileInfo::exists(name())) << "an orderly end removes the socket";
    SingleInstance next(name());
    EXPECT_EQ(next.claim(), SingleInstance::Claim::first);
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashIsTakenOver) {
    // What a killed instance leaves: a socket file bound once, nobody listening on it.
    const QByteArray path = name().toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(std::size_t(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(name()));

    SingleInstance restarted(name());
    ASSERT_EQ(restarted.claim(), SingleInstance::Claim::first);
    QSignalSpy shown(&restarted, &SingleInstance::showRequested);
    SingleInstance later(name());
    EXPECT_EQ(later.claim(), SingleInstance::Claim::another);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.count() == 1; }, 10'000));
}

TEST_F(SingleInstanceTest, ANameThatCannotBeTakenFails) {
    SingleInstance nowhere(dir.filePath(QStringLiteral("missing-folder/Tarvik-instance")));
    EXPECT_EQ(nowhere.claim(), SingleInstance::Claim::failed);
}

TEST(SingleInstanceName, LiesInTheUsersRuntimeFolderAndNamesTheProduct) {
    QTemporaryDir runtime;
    const bool wasSet = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const QString name = SingleInstance::defaultServerName(QStringLiteral("Tarvik"));
    if (wasSet)
        qputenv("XDG_RUNTIME_DIR", saved);
    else
        qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(name, runtime.filePath(QStringLiteral("Tarvik-instance")));
}

} // namespace
