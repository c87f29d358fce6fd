// The entry point's window on the app's services with fake neighbours: closing it is a request
// the screens answer. Without unfinished downloads the app quits in order; with one running the
// window stays open and the question is on screen until the user answers.

#include "core/app_main.h"
#include "downloads/engine/download_engine.h"
#include "support/https_test_server.h"
#include "support/task_runner.h"
#include "ui/downloader_app.h"
#include "ui/support/fake_app_services.h"

#include <QEventLoop>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using testing_support::runTask;

namespace {

class AppWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment.preferencesFile = dir.filePath(QStringLiteral("prefs.ini"));
        environment.appDataFolder = dir.filePath(QStringLiteral("data"));
        environment.downloadsFolder = dir.filePath(QStringLiteral("Downloads"));
        environment.networkSeams.connectTo = {
            QStringLiteral("tarvik.example:443:127.0.0.1:%1").arg(testing_support::refusedPort())};
        environment.desktopShell = std::make_shared<testing_support::RecordingDesktopShell>();
        environment.transport = [](const TransportContext &) {
            return std::make_unique<testing_support::FakeFileTransport>();
        };
    }

    AppServices *services() { return window.findChild<AppServices *>(QString(), Qt::FindDirectChildrenOnly); }
    DownloaderApp *app() { return window.contentItem()->childItems().value(0)->property("app").value<DownloaderApp *>(); }

    // Closes the window the way the system does and runs the event loop until the app quits or
    // `limitMs` of real time has passed; answers whether it quit.
    bool closeAndWaitForQuit(int limitMs) {
        QEventLoop loop;
        bool timedOut = false;
        QTimer::singleShot(0, &window, [this] { window.close(); });
        QTimer::singleShot(limitMs, &loop, [&] {
            timedOut = true;
            loop.exit(1);
        });
        loop.exec();
        return !timedOut;
    }

    QTemporaryDir dir;
    AppEnvironment environment;
    QQuickWindow window;
};

TEST_F(AppWindowTest, ClosingWhileADownloadRunsKeepsTheWindowAndAsks) {
    auto api = std::make_shared<testing_support::FakeDownloaderApi>();
    api->startDownloadAnswers.byDefault(StartedDownload{
        QStringLiteral("s1"), JobPhase::ready, QStringLiteral("https://files.tarvik.example/d/file-of-s1-0123456789")});
    environment.api = api;
    runTask(appMain(window, environment));
    FormatChoice choice;
    choice.ref = QStringLiteral("ref-720");
    choice.label = QStringLiteral("720p");
    choice.ext = QStringLiteral("mp4");
    runTask(services()->engine()->enqueue(choice, [] {}, QStringLiteral("https://videos.example/watch?v=1"),
                                          std::nullopt, QStringLiteral("Clip")));
    ASSERT_TRUE(services()->engine()->hasUnfinishedDownloads());

    // The close reaches the screens at once; they answer by asking, and nothing quits meanwhile.
    window.close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(app()->asking());
    EXPECT_EQ(app()->dialogs()->title(), QStringLiteral("Downloads are still running"));
    EXPECT_FALSE(services()->engine()->isShutDown());

    app()->dialogs()->answer(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(app()->asking());
    EXPECT_TRUE(window.isVisible());
    runTask(services()->shutdown());
}

// Last: once the app has quit, every later event loop of this process ends at once.
TEST_F(AppWindowTest, ClosingWithNothingRunningStopsTheServicesAndQuits) {
    runTask(appMain(window, environment));
    ASSERT_TRUE(services());
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(app()) << "the screens were built into the window";
    EXPECT_TRUE(closeAndWaitForQuit(10'000));
    ASSERT_TRUE(services()->engine());
    EXPECT_TRUE(services()->engine()->isShutDown()) << "the services stopped in order before the loop ended";
}

} // namespace
