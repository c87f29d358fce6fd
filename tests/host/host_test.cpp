#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

using namespace std::chrono_literals;

// The real program starts without a display, builds its services and keeps running with its
// window up until it is told to stop.
TEST(TarvikProgram, StartsOffscreenAndStaysUp) {
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_RUNTIME_DIR", home.path());
    environment.remove("DBUS_SESSION_BUS_ADDRESS");

    QProcess tarvik;
    tarvik.setProcessEnvironment(environment);
    tarvik.setProcessChannelMode(QProcess::MergedChannels);
    tarvik.start(TARVIK_BINARY, {});
    ASSERT_TRUE(tarvik.waitForStarted(10'000)) << tarvik.errorString().toStdString();

    // A program that fails to build its services ends at once with status 1; one that is up
    // keeps running until it is stopped.
    EXPECT_FALSE(tarvik.waitForFinished(1500)) << "exited with " << tarvik.exitCode() << ": "
                                                << tarvik.readAll().toStdString();
    tarvik.terminate();
    ASSERT_TRUE(tarvik.waitForFinished(10'000));
    // Without a reachable service the program logs the failed fetch and carries on; the start
    // itself must not have failed.
    const QByteArray output = tarvik.readAll();
    EXPECT_FALSE(output.contains("app start failed")) << output.toStdString();
    EXPECT_FALSE(output.contains("starting the app failed")) << output.toStdString();
}
