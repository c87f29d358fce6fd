/*
 * Exercises PlatformBridge with its collaborators replaced: a DesktopShell that records or throws,
 * and two folder callbacks. Real files and links in a temporary folder supply the file cases, so
 * existence and link targets are judged by the actual file system. The bridge answers with
 * coroutine tasks, which runTask finishes before a test looks at what the shell or the callbacks
 * recorded. Outside Windows, XdgDesktopShell is tested too, through an injected starter that notes
 * each program and its arguments instead of launching it.
 */
#include "core/platform_bridge.h"
#include "support/task_runner.h"

#ifndef Q_OS_WIN
#include "core/app_platform.h"
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QStorageInfo>
#include <QThread>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using testing_support::runTask;

namespace {

// Records what would have been shown to the user; launches nothing.
class RecordingShell : public DesktopShell {
public:
    QCoro::Task<bool> openFile(QString path) const override {
        opened << path;
        co_return true;
    }
    QCoro::Task<bool> showInFolder(QString path) const override {
        shown << path;
        co_return true;
    }
    QCoro::Task<bool> openLink(QUrl link) const override {
        links << link.toString();
        co_return true;
    }

    // The overrides are const, so the lists must be mutable for them to append.
    mutable QStringList opened;
    mutable QStringList shown;
    mutable QStringList links;
};

// The co_return after each throw is never reached, but it makes the function a coroutine. The
// exception is therefore kept in the task and meets the bridge when it awaits; without it the
// throw would leave the call itself, before there was a task.
class ThrowingShell : public DesktopShell {
public:
    QCoro::Task<bool> openFile(QString) const override {
        throw std::runtime_error("shell gone");
        co_return true;
    }
    QCoro::Task<bool> showInFolder(QString) const override {
        throw std::runtime_error("shell gone");
        co_return true;
    }
    QCoro::Task<bool> openLink(QUrl) const override {
        throw std::runtime_error("shell gone");
        co_return true;
    }
};

// Downloads comes first, app data second. An empty string from either means that there is no such
// folder.
PlatformFolders noFolders() {
    return {[] { return QString(); }, [] { return QString(); }};
}

// A folder with a media file, a program, a folder that looks like media and links to each.
class BridgeFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        touch("clip.mp4");
        touch("setup.exe");
        ASSERT_TRUE(QDir(dir.path()).mkdir("folder.mp4"));
        // The target is the first argument, the link name the second. The link has a media
        // extension but leads to a program, so judging the given name alone would let setup.exe
        // through.
        ASSERT_TRUE(QFile::link(path("setup.exe"), path("disguised.mp4")));
        // The reverse case: the name is no media name, but the target is.
        ASSERT_TRUE(QFile::link(path("clip.mp4"), path("shortcut.lnk")));
    }

    void touch(const QString &name) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("data");
    }

    QString path(const QString &name) const { return dir.filePath(name); }
    // The shell receives the path with links resolved, so expectations must be resolved as well;
    // the temporary folder may itself lie behind a link. A missing file gives an empty string.
    QString canonical(const QString &name) const { return QFileInfo(path(name)).canonicalFilePath(); }

    QTemporaryDir dir;
    // Must stay declared before bridge: members are initialised in declaration order, and bridge
    // is built from this pointer.
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    PlatformBridge bridge{shell, noFolders()};
};

struct OpenCase {
    const char *entry;
    const char *opens; // what reaches the shell, or null when nothing may
};

// Test names in ctest stay readable.
void PrintTo(const OpenCase &c, std::ostream *out) {
    *out << c.entry;
}

// BridgeFilesTest is a plain fixture because TEST_F uses it too, so the parameter is mixed in
// here.
class OpenFileTest : public BridgeFilesTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenFileTest, HandsOnlyPlainMediaFilesToTheShell) {
    const OpenCase &c = GetParam();
    const bool opened = runTask(bridge.openFile(path(c.entry)));
    EXPECT_EQ(opened, c.opens != nullptr);
    // Comparing the whole list also catches a second call, or a call made for a refused file. For
    // shortcut.lnk it must hold just the resolved path of clip.mp4.
    EXPECT_EQ(shell->opened, c.opens ? QStringList{canonical(c.opens)} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Entries, OpenFileTest,
                         ::testing::Values(OpenCase{"clip.mp4", "clip.mp4"},
                                           OpenCase{"setup.exe", nullptr},
                                           OpenCase{"missing.mp4", nullptr},
                                           OpenCase{"folder.mp4", nullptr},
                                           // Links count by what they point to.
                                           OpenCase{"disguised.mp4", nullptr},
                                           OpenCase{"shortcut.lnk", "clip.mp4"}),
                         [](const auto &info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // the dot is replaced: clip.mp4 becomes clip_mp4.
                             return QFileInfo(info.param.entry).completeBaseName().toStdString() + "_" +
                                    QFileInfo(info.param.entry).suffix().toStdString();
                         });

TEST_F(BridgeFilesTest, ShowInFolderTakesAnyPlainFile) {
    EXPECT_TRUE(runTask(bridge.showInFolder(path("setup.exe"))));
    EXPECT_TRUE(runTask(bridge.showInFolder(path("shortcut.lnk"))));
    EXPECT_FALSE(runTask(bridge.showInFolder(path("missing.mp4"))));
    EXPECT_FALSE(runTask(bridge.showInFolder(path("folder.mp4"))));
    // The refused calls leave no entry, and the link is recorded as its target.
    EXPECT_EQ(shell->shown, (QStringList{canonical("setup.exe"), canonical("clip.mp4")}));
}

// An exception from the shell must end inside the bridge as false. The file is clip.mp4 because it
// passes the bridge's own checks; a refused file would answer false without reaching the shell.
TEST_F(BridgeFilesTest, ShellFailureAnswersFalse) {
    const PlatformBridge failing(std::make_shared<ThrowingShell>(), noFolders());
    EXPECT_FALSE(runTask(failing.openFile(path("clip.mp4"))));
    EXPECT_FALSE(runTask(failing.showInFolder(path("clip.mp4"))));
}

class FreeBytesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // What the file system reports for the temporary folder, give or take other writers.
    void expectFreeSpaceOfTemp(std::optional<qint64> bytes) const {
        // Leaves only this helper on failure, but that is enough to keep the lines below from
        // reading an empty optional.
        ASSERT_TRUE(bytes.has_value());
        const qint64 expected = QStorageInfo(dir.path()).bytesAvailable();
        EXPECT_GT(*bytes, 0);
        EXPECT_NEAR(static_cast<double>(*bytes), static_cast<double>(expected), 256.0 * 1024 * 1024);
    }

    QTemporaryDir dir;
    // The callbacks append their names in call order. Read it only after runTask has returned,
    // since a callback may run on another thread.
    QStringList asked;
};

TEST_F(FreeBytesTest, SharedAsksTheDownloadsFolder) {
    const PlatformBridge bridge(std::make_shared<RecordingShell>(),
                                {[&] { asked << "downloads"; return dir.path(); },
                                 [&] { asked << "appData"; return QString(); }});
    expectFreeSpaceOfTemp(runTask(bridge.freeBytes(true)));
    // With a downloads folder at hand, the app-data callback must not be called at all.
    EXPECT_EQ(asked, QStringList{"downloads"});
}

TEST_F(FreeBytesTest, WithoutDownloadsFolderSharedAsksTheAppDataFolder) {
    // The app-data folder need not exist yet: its nearest existing ancestor is asked.
    const QString appData = dir.filePath("not/created/yet");
    const PlatformBridge bridge(std::make_shared<RecordingShell>(),
                                {[&] { asked << "downloads"; return QString(); },
                                 [&] { asked << "appData"; return appData; }});
    expectFreeSpaceOfTemp(runTask(bridge.freeBytes(true)));
    // The order matters: downloads is tried first, and its empty answer leads on to app data.
    EXPECT_EQ(asked, (QStringList{"downloads", "appData"}));
}

// The callback blocks on the semaphore to play a drive that hangs. If freeBytes ran it on the
// calling thread, release() could not be reached, the wait would last its full 20 seconds and
// answered would already be true when the call returned.
TEST_F(FreeBytesTest, AHungDriveDoesNotHoldTheCallerUp) {
    QSemaphore drive; // the drive answers once the test releases it
    // Written by the callback and read by the test thread while the callback may still be running,
    // hence atomic.
    std::atomic<bool> answered = false;
    std::atomic<QThread *> askedOn = nullptr;
    const PlatformBridge bridge(std::make_shared<RecordingShell>(),
                                {[] { return QString(); },
                                 [&] {
                                     askedOn = QThread::currentThread();
                                     drive.tryAcquire(1, 20'000); // a watchdog, not a wait the test relies on
                                     answered = true;
                                     return dir.path();
                                 }});
    // The task is held, not run to its end, so that the next check falls between asking and
    // answering.
    auto asking = bridge.freeBytes(false);
    EXPECT_FALSE(answered) << "the call came back while the drive still hung";
    drive.release();
    expectFreeSpaceOfTemp(runTask(std::move(asking)));
    EXPECT_NE(askedOn.load(), QThread::currentThread());
}

TEST_F(FreeBytesTest, NoFolderAnswersNone) {
    const PlatformBridge bridge(std::make_shared<RecordingShell>(), noFolders());
    // No folder gives no value rather than 0, which would read as a full disk.
    EXPECT_EQ(runTask(bridge.freeBytes(false)), std::nullopt);
    EXPECT_EQ(runTask(bridge.freeBytes(true)), std::nullopt);
}

#ifndef Q_OS_WIN

struct Started {
    QString program;
    QStringList arguments;
};

// Without a session bus (pointed at nothing here, so no real file manager is reached), showing a
// file opens its folder with the default program instead.
class XdgDesktopShellTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite builds its shell. Nothing restores the old
    // value, so it holds for the rest of the process.
    static void SetUpTestSuite() { qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarvik-test-bus"); }

    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QTemporaryDir dir;
    QList<Started> started;
    // Returning true plays a successful start. The lambda writes to this fixture's own list, so
    // each test begins with an empty one.
    XdgDesktopShell shell{[this](const QString &program, const QStringList &arguments) {
        started.push_back({program, arguments});
        return true;
    }};
};

TEST_F(XdgDesktopShellTest, OpenFileStartsTheDefaultProgramWithAFileUrl) {
    const QString file = dir.filePath("my clip.mp4");
    EXPECT_TRUE(runTask(shell.openFile(file)));
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0].program, "xdg-open");
    EXPECT_EQ(started[0].arguments, QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});
    // A literal check beside the one above, whose expected value comes from QUrl itself: the space
    // must arrive as %20.
    EXPECT_TRUE(started[0].arguments[0].endsWith("/my%20clip.mp4"));
}

TEST_F(XdgDesktopShellTest, OpenLinkHandsTheEncodedLinkToTheDefaultBrowser) {
    EXPECT_TRUE(runTask(shell.openLink(QUrl(QStringLiteral("https://tarvik.example/a b?q=1")))));
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0].program, "xdg-open");
    EXPECT_EQ(started[0].arguments, QStringList{QStringLiteral("https://tarvik.example/a%20b?q=1")});
}

TEST_F(XdgDesktopShellTest, ShowInFolderFallsBackToOpeningTheFolder) {
    const QString file = dir.filePath("clip.mp4");
    EXPECT_TRUE(runTask(shell.showInFolder(file)));
    ASSERT_EQ(started.size(), 1);
    // The argument is the folder and not the file, which the default program would open instead of
    // showing where it lies.
    EXPECT_EQ(started[0].arguments, QStringList{QUrl::fromLocalFile(dir.path()).toString(QUrl::FullyEncoded)});
}

#endif

// Only web pages reach the browser; every other scheme (mail, local files, scripts, other
// programs' handlers) and a link without a host is refused before the shell is asked.
TEST(PlatformBridgeLinks, OnlyWebLinksWithAHostReachTheShell) {
    const struct {
        const char *link;
        bool opened;
    } cases[] = {
        {"https://tarvik.example/privacy", true},
        {"HTTP://Tarvik.example/terms", true},
        {"mailto:help@tarvik.example", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://tarvik.example/x", false},
        {"https:///no-host", false},
        {"", false},
    };
    // A new shell for each row, so the count below starts at zero.
    for (const auto &row : cases) {
        const auto shell = std::make_shared<RecordingShell>();
        const PlatformBridge bridge(shell, noFolders());
        EXPECT_EQ(runTask(bridge.openLink(QUrl(QString::fromUtf8(row.link)))), row.opened) << row.link;
        EXPECT_EQ(shell->links.size(), row.opened ? 1 : 0) << row.link;
    }
    // The link is one the bridge accepts, so false can only come from the shell's exception.
    const PlatformBridge failing(std::make_shared<ThrowingShell>(), noFolders());
    EXPECT_FALSE(runTask(failing.openLink(QUrl(QStringLiteral("https://tarvik.example/")))));
}

TEST(PlatformBridgeExit, ExitRunsTheActionTheAppSet) {
    PlatformBridge bridge(std::make_shared<RecordingShell>(), noFolders());
    int exits = 0;
    bridge.setExitAction([&exits] { ++exits; });
    bridge.exitApp();
    // Read straight after the call: the action must have run once before exitApp returns.
    EXPECT_EQ(exits, 1);
}

} // namespace
