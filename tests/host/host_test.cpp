#include "api/service_rules.h"
#include "downloads/engine/download_store.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QUrl>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#ifndef Q_OS_WIN
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#endif

using namespace std::chrono_literals;

namespace {

// The program's own folders in `home`, offscreen, without a session bus.
QProcessEnvironment offscreenEnvironment(const QTemporaryDir &home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_RUNTIME_DIR", home.path());
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    // The program draws: in the sanitized run its leak check needs full stacks, as for every
    // test that draws (tests/CMakeLists.txt); the other programs keep the quick unwinder.
    if (environment.contains("ASAN_OPTIONS"))
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":fast_unwind_on_malloc=0");
    return environment;
}

void start(QProcess &tarvik, const QString &binary, const QProcessEnvironment &environment,
           const QStringList &arguments = {}) {
    tarvik.setProcessEnvironment(environment);
    tarvik.setProcessChannelMode(QProcess::MergedChannels);
    tarvik.start(binary, arguments);
}

// Reads the program's output until it logs its window's first frame (its libraries and screens
// are loaded) or ends; answers whether the frame came. One that fails to build its services ends
// at once with status 1 instead.
bool waitForFirstFrame(QProcess &tarvik, QByteArray &output, int limitMs) {
    const QByteArray firstFrame("main window: first frame drawn");
    (void)QTest::qWaitFor(
        [&] {
            output += tarvik.readAll();
            return output.contains(firstFrame) || tarvik.state() == QProcess::NotRunning;
        },
        limitMs);
    output += tarvik.readAll();
    return output.contains(firstFrame);
}

// Runs `binary` offscreen and checks that it builds its services, draws its window and keeps
// running until it is told to stop.
void expectStartsAndStaysUp(const QString &binary, const QStringList &arguments = {}) {
    QTemporaryDir home;
    QProcess tarvik;
    start(tarvik, binary, offscreenEnvironment(home), arguments);
    ASSERT_TRUE(tarvik.waitForStarted(10'000)) << tarvik.errorString().toStdString();

    QByteArray output;
    EXPECT_TRUE(waitForFirstFrame(tarvik, output, 20'000)) << output.toStdString();
    EXPECT_EQ(tarvik.state(), QProcess::Running) << "exited with " << tarvik.exitCode();
    tarvik.terminate();
    ASSERT_TRUE(tarvik.waitForFinished(10'000));
    output += tarvik.readAll();
    // Without a reachable service the program logs the failed fetch and carries on; the start
    // itself must not have failed.
    EXPECT_FALSE(output.contains("app start failed")) << output.toStdString();
    EXPECT_FALSE(output.contains("starting the app failed")) << output.toStdString();
    // The screens were built: QML reports any error or warning of the app's module by its path.
    EXPECT_FALSE(output.contains("qrc:/qt/qml/Tarvik")) << output.toStdString();
    if (!arguments.isEmpty()) {
        EXPECT_TRUE(output.contains("command-line arguments ignored: " + QByteArray::number(arguments.size())))
            << output.toStdString();
    }
}

} // namespace

// The real program starts without a display, builds its services, draws its window and keeps
// running until it is told to stop. Qt's own options are no options to it: offscreen as its
// environment says, it would end at once if it took "-platform xcb" without a display.
TEST(TarvikProgram, StartsOffscreenAndStaysUp) {
    expectStartsAndStaysUp(QStringLiteral(TARVIK_BINARY),
                           {QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("-qwindowtitle"),
                            QStringLiteral("Other")});
}

// One instance per user: a second start (with arguments, which the app ignores) finds the first
// through its socket in the runtime folder, asks it to show its window and ends with 0 at once;
// the first keeps running. After a crash the next start takes the socket over.
TEST(TarvikProgram, ASecondStartEndsWithZeroAndACrashedOneIsReplaced) {
    QTemporaryDir home;
    const QProcessEnvironment environment = offscreenEnvironment(home);
    QProcess first;
    start(first, QStringLiteral(TARVIK_BINARY), environment);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(home.filePath("Tarvik-instance")); }, 20'000))
        << first.readAll().toStdString();

    QProcess second;
    start(second, QStringLiteral(TARVIK_BINARY), environment, {QStringLiteral("https://video.example/watch?v=1")});
    ASSERT_TRUE(second.waitForFinished(20'000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    // A crash leaves the socket behind; of two starts after it, one takes it over and runs, and the
    // other reaches that one and ends with 0, whichever comes first.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10'000));
    ASSERT_TRUE(QFileInfo::exists(home.filePath("Tarvik-instance")));
    QProcess restarts[2];
    for (QProcess &restart : restarts)
        start(restart, QStringLiteral(TARVIK_BINARY), environment);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return restarts[0].state() == QProcess::NotRunning || restarts[1].state() == QProcess::NotRunning; },
        20'000));
    QProcess &ended = restarts[0].state() == QProcess::NotRunning ? restarts[0] : restarts[1];
    QProcess &running = &ended == &restarts[0] ? restarts[1] : restarts[0];
    EXPECT_EQ(ended.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ended.exitCode(), 0) << ended.readAll().toStdString();
    EXPECT_EQ(running.state(), QProcess::Running) << running.readAll().toStdString();
    running.terminate();
    ASSERT_TRUE(running.waitForFinished(10'000));
}

#ifndef Q_OS_WIN
// The session's end or a `kill` (SIGTERM), and Ctrl+C (SIGINT), quit the program in order: it ends
// with 0 and takes its socket along. A start at that moment is not lost: it becomes the instance,
// whether it comes while the first still quits (it waits for its end) or after.
TEST(TarvikProgram, ATerminationQuitsInOrderAndAStartMeanwhileTakesOver) {
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        QTemporaryDir home;
        const QProcessEnvironment environment = offscreenEnvironment(home);
        QProcess first;
        start(first, QStringLiteral(TARVIK_BINARY), environment);
        QByteArray output;
        ASSERT_TRUE(waitForFirstFrame(first, output, 20'000)) << output.toStdString();
        ASSERT_EQ(first.state(), QProcess::Running) << output.toStdString();

        ASSERT_EQ(::kill(pid_t(first.processId()), number), 0);
        QProcess next;
        start(next, QStringLiteral(TARVIK_BINARY), environment);
        // Until its start is confirmed, a process reads as starting even once it runs.
        ASSERT_TRUE(next.waitForStarted(30'000));
        ASSERT_TRUE(first.waitForFinished(30'000));
        EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(first.exitCode(), 0) << first.readAll().toStdString();

        // The next start runs as the instance: a third reaches it and ends with 0.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QFileInfo::exists(home.filePath("Tarvik-instance")) || next.state() == QProcess::NotRunning; },
            30'000));
        EXPECT_EQ(next.state(), QProcess::Running) << next.readAll().toStdString();
        QProcess third;
        start(third, QStringLiteral(TARVIK_BINARY), environment);
        ASSERT_TRUE(third.waitForFinished(30'000));
        EXPECT_EQ(third.exitCode(), 0);
        EXPECT_EQ(next.state(), QProcess::Running);

        next.terminate();
        ASSERT_TRUE(next.waitForFinished(30'000));
        EXPECT_EQ(next.exitStatus(), QProcess::NormalExit);
        EXPECT_FALSE(QFileInfo::exists(home.filePath("Tarvik-instance"))) << "the socket goes with the instance";
    }
}

namespace {

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name) {
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

// On X11 (an Xvfb of its own, no window manager): a second start launched with a startup id hands
// it to the running window, which ends that launch's feedback, asks for its activation at the
// launch's time and takes the input focus; the second start ends with 0.
TEST(TarvikProgram, ASecondStartHandsItsLaunchToTheRunningWindowOnX11) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    ASSERT_FALSE(xvfb.isEmpty()) << "the X server Xvfb (Debian: xvfb) is needed";
    QProcess server;
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1280x800x24")});
    QByteArray displayNumber;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            displayNumber += server.readAllStandardOutput();
            return displayNumber.contains('\n') || server.state() == QProcess::NotRunning;
        },
        20'000));
    const QByteArray display = ':' + displayNumber.trimmed();
    ASSERT_GT(display.size(), 1) << server.readAllStandardError().toStdString();

    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> x11(
        xcb_connect(display.constData(), nullptr), &xcb_disconnect);
    ASSERT_EQ(xcb_connection_has_error(x11.get()), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x11.get())).data->root;
    // Startup notifications go to whoever watches the root's properties, activation requests to
    // whoever watches its children.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x11.get(), root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x11.get());
    const xcb_atom_t startupBegin = internAtom(x11.get(), "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t startupMore = internAtom(x11.get(), "_NET_STARTUP_INFO");
    const xcb_atom_t activeWindow = internAtom(x11.get(), "_NET_ACTIVE_WINDOW");

    QTemporaryDir home;
    QProcessEnvironment environment = offscreenEnvironment(home);
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("QT_QUICK_BACKEND", "software");
    environment.insert("DISPLAY", QString::fromLatin1(display));
    environment.remove("DESKTOP_STARTUP_ID");
    environment.remove("XDG_ACTIVATION_TOKEN");
    QProcess first;
    start(first, QStringLiteral(TARVIK_BINARY), environment);
    QByteArray output;
    ASSERT_TRUE(waitForFirstFrame(first, output, 30'000)) << output.toStdString();
    ASSERT_EQ(first.state(), QProcess::Running) << output.toStdString();

    QProcessEnvironment launched = environment;
    launched.insert("DESKTOP_STARTUP_ID", "tarvik-launch-7_TIME4242");
    QProcess second;
    start(second, QStringLiteral(TARVIK_BINARY), launched);
    ASSERT_TRUE(second.waitForFinished(20'000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();

    QByteArray startupMessage;
    bool startupComplete = false;
    xcb_window_t activated = XCB_NONE;
    uint32_t activationTime = 0;
    const bool seen = QTest::qWaitFor(
        [&] {
            while (xcb_generic_event_t *event = xcb_poll_for_event(x11.get())) {
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
                    if (message->type == startupBegin)
                        startupMessage.clear();
                    if ((message->type == startupBegin || message->type == startupMore) && !startupComplete) {
                        const QByteArray piece(reinterpret_cast<const char *>(message->data.data8), 20);
                        const qsizetype end = piece.indexOf('\0');
                        startupMessage += piece.left(end < 0 ? 20 : end);
                        startupComplete = end >= 0;
                    }
                    if (message->type == activeWindow) {
                        activated = message->window;
                        activationTime = message->data.data32[1];
                    }
                }
                std::free(event);
            }
            return startupComplete && activated != XCB_NONE;
        },
        20'000);
    EXPECT_TRUE(seen) << first.readAll().toStdString();
    EXPECT_EQ(startupMessage, "remove: ID=tarvik-launch-7_TIME4242");
    EXPECT_EQ(activationTime, 4242u);
    // Without a window manager Qt gives the window the input focus itself.
    const auto focused = [&] {
        const std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> reply(
            xcb_get_input_focus_reply(x11.get(), xcb_get_input_focus(x11.get()), nullptr), &std::free);
        return reply ? reply->focus : xcb_window_t(XCB_NONE);
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return activated != XCB_NONE && focused() == activated; }, 10'000));
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    EXPECT_TRUE(first.waitForFinished(20'000));
    server.terminate();
    server.waitForFinished(10'000);
}

#endif

// `cmake --install` lays out a program that starts from where it was put: the executable finds
// its libraries in a folder of its own, and the desktop finds its entry and icon.
TEST(TarvikProgram, InstalledRunsAndShowsInTheLauncher) {
    QTemporaryDir prefix;
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(TARVIK_CMAKE), {QStringLiteral("--install"), QStringLiteral(TARVIK_BUILD_DIR),
                                            QStringLiteral("--prefix"), prefix.path()});
    ASSERT_TRUE(install.waitForFinished(60'000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    const QDir root(prefix.path());
    QStringList expected{QStringLiteral("bin/tarvik"), QStringLiteral("share/applications/tarvik.desktop"),
                         QStringLiteral("share/icons/hicolor/scalable/apps/tarvik.svg")};
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        expected << QStringLiteral("share/icons/hicolor/%1x%1/apps/tarvik.png").arg(size);
    const QString libraries = QStringLiteral(TARVIK_INSTALL_LIBDIR);
    for (const char *library : {"libapp.so", "libapp_logic.so", "libapp_ui.so"}) {
        expected << libraries + QStringLiteral("/tarvik/") + QLatin1String(library);
        EXPECT_FALSE(QFileInfo::exists(root.filePath(libraries + u'/' + QLatin1String(library))))
            << library << " is not for the system's library folder";
    }
    for (const QString &file : expected)
        EXPECT_TRUE(QFileInfo(root.filePath(file)).isFile()) << file.toStdString();

    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    ASSERT_FALSE(validator.isEmpty()) << "scripts/setup installs desktop-file-utils";
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator, {root.filePath(QStringLiteral("share/applications/tarvik.desktop"))});
    ASSERT_TRUE(validate.waitForFinished(20'000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
    // The entry starts the program installed with it, not whatever `tarvik` the search path finds.
    QFile entry(root.filePath(QStringLiteral("share/applications/tarvik.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArrayList lines = entry.readAll().split('\n');
    EXPECT_TRUE(lines.contains("Exec=" + QFile::encodeName(root.filePath(QStringLiteral("bin/tarvik")))))
        << lines.join('\n').toStdString();

    expectStartsAndStaysUp(root.filePath(QStringLiteral("bin/tarvik")));
}

// With a history row waiting, the real program downloads and saves the file on its own: no
// screen, no click. It runs unmodified inside a private network and mount namespace where the
// service names lead to the fake service on this machine.
TEST(TarvikProgram, SavesAWaitingDownloadWithoutAClick) {
    if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-rnm"), QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "a private user, network and mount namespace (unshare -rnm) is not available here";
    QTemporaryDir home;
    const QString appFolder = home.filePath("data/Tarvik");
    const QString downloads = home.filePath("Downloads");
    QDir().mkpath(downloads);
    const QString aurora = QStringLiteral("https://video.example/watch?v=aurora-fjord");
    {
        DownloadRecord record;
        record.id = QStringLiteral("waitingjob1");
        record.pageUrl = aurora;
        record.title = QStringLiteral("Aurora over the fjord");
        record.formatRef = service_rules::encodeRef(QStringLiteral("mp4"), aurora, QStringLiteral("m720"));
        record.qualityLabel = QStringLiteral("720p");
        record.ext = QStringLiteral("mp4");
        record.createdAt = QDateTime::currentMSecsSinceEpoch();
        record.state = JobState::waiting;
        SqliteDownloadStore store(appFolder);
        testing_support::runTask(store.upsert(record));
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_RUNTIME_DIR", home.path());
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    environment.insert("WORK", home.path());
    environment.insert("FAKE_SERVICE", TARVIK_FAKE_SERVICE);
    environment.insert("TARVIK", TARVIK_BINARY);
    environment.insert("ORIGIN_HOST", QUrl(QStringLiteral(TARVIK_SERVICE_ORIGIN)).host());
    environment.insert("FILE_HOST", QStringLiteral(TARVIK_FILE_HOST));
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("unshare"), {QStringLiteral("-rnm"), QStringLiteral(RUN_IN_NAMESPACE)});
    ASSERT_TRUE(run.waitForStarted());

    std::optional<DownloadRecord> saved;
    SqliteDownloadStore store(appFolder);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const LoadedHistory history = testing_support::runTask(store.loadAll());
            if (!history.records.empty() && history.records[0].state == JobState::saved)
                saved = history.records[0];
            return saved.has_value() || run.state() == QProcess::NotRunning;
        },
        90'000));
    QFile(home.filePath("STOP")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(run.waitForFinished(20'000));
    const auto log = [&](const char *name) {
        QFile file(home.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    };
    ASSERT_TRUE(saved) << run.readAll().toStdString() << "\n--- tarvik\n" << log("tarvik.log") << "\n--- fake\n"
                       << log("fake.log");
    const QString expected = QDir(downloads).filePath(QStringLiteral("Tarvik/Aurora over the fjord - 720p.mp4"));
    EXPECT_EQ(saved->filePath, expected);
    // The demo service serves its committed media for that row.
    QFile savedFile(expected);
    QFile served(QStringLiteral(TARVIK_DEMO_720P_FILE));
    ASSERT_TRUE(savedFile.open(QIODevice::ReadOnly) && served.open(QIODevice::ReadOnly));
    EXPECT_TRUE(savedFile.readAll() == served.readAll());
}
