#include "host_program.h"

#include "brand/brand_config.h"
#include "core/app_main.h"
#include "core/debug_log.h"
#include "main_window.h"
#include "program_arguments.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QIcon>
#include <QQuickWindow>

#ifdef Q_OS_WIN
#include "title_bar_filter.h"
#include "windows_single_instance.h"
#else
#include "activation.h"
#include "single_instance.h"
#include "termination_signals.h"
#endif

namespace {

// The icon of the window and the task bar, from the sizes built into the program.
QIcon programIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 256})
        icon.addFile(QStringLiteral(":/tarvik/hicolor/%1x%1/apps/tarvik.png").arg(size), QSize(size, size));
    return icon;
}

// Without services there is nothing to show: a failure while building them ends the program.
QCoro::Task<> startApp(QQuickWindow &window, AppEnvironment environment, std::vector<QByteArray> arguments) {
    try {
        auto starting = appMain(window, std::move(environment), std::move(arguments));
        co_await starting;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("starting the app"), QString::fromUtf8(error.what()));
        // Queued: a failure before the event loop runs must still end it once it does.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(1); },
                                  Qt::QueuedConnection);
    }
}

} // namespace

int runHostProgram(int argc, char **argv, const HostProgram &program) {
    const BrandConfig &brand = brandConfig();
#ifdef Q_OS_WIN
    windows_host::InstanceMutex instance;
    switch (instance.claim((program.applicationName + QStringLiteral("_SingleInstance")).toStdWString())) {
    case windows_host::InstanceClaim::another:
        windows_host::bringMainWindowToFront(program.applicationName.toStdWString());
        return 0;
    case windows_host::InstanceClaim::failed:
        return 1;
    case windows_host::InstanceClaim::first:
        break;
    }
#endif

    // Taken before the application sees them: it would read its own options among them.
    std::vector<QByteArray> arguments = programArguments(argc, argv);
#ifndef Q_OS_WIN
    // Read before the application exists: on X11 it takes the startup id out of the environment.
    const QByteArray xdgActivationToken = qgetenv("XDG_ACTIVATION_TOKEN");
    const QByteArray startupId = qgetenv("DESKTOP_STARTUP_ID");
#endif
    char fallbackName[] = "tarvik";
    char *applicationArguments[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    int applicationArgumentCount = 1; // the application keeps a reference to it
    QGuiApplication app(applicationArgumentCount, applicationArguments);
    QGuiApplication::setApplicationName(program.applicationName);
    QGuiApplication::setApplicationDisplayName(program.applicationName);
    QGuiApplication::setApplicationVersion(appVersionText());
    // Desktops match the window to the installed entry and its icon by this name.
    QGuiApplication::setDesktopFileName(program.desktopFileName);
    QGuiApplication::setWindowIcon(programIcon());

#ifndef Q_OS_WIN
    // From here on the session's end or a `kill` quits in order (once the loop runs).
    TerminationSignals termination;
    SingleInstance instance(SingleInstance::defaultServerName(program.applicationName));
    switch (instance.claim(3000, 20'000,
                           launchActivationToken(QGuiApplication::platformName(), xdgActivationToken, startupId))) {
    case SingleInstance::Claim::another:
        return 0;
    case SingleInstance::Claim::failed:
        return 1;
    case SingleInstance::Claim::first:
        break;
    }
#endif

    // Declared before the window: what it keeps alive outlasts the window and the event loop.
    HostStart start;
    try {
        if (program.prepare)
            start = program.prepare();
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("preparing the start"), QString::fromUtf8(error.what()));
        return 1;
    }
    // On X11 Qt appends the display name to every window title that differs from it.
    if (start.environment.windowTitle)
        QGuiApplication::setApplicationDisplayName(*start.environment.windowTitle);

    QQuickWindow window;
    prepareMainWindow(window, brand);
#ifdef Q_OS_WIN
    // The native window exists from here on, still hidden: later starts find it by its mark.
    void *handle = reinterpret_cast<void *>(window.winId());
    // Declared after the window: the mark goes before the window does.
    const windows_host::MainWindowMark mark(handle, program.applicationName.toStdWString());
    TitleBarFilter titleBar(handle);
    app.installNativeEventFilter(&titleBar);
    // Out of sight until its first frame is drawn: Direct3D would show an unpainted surface first.
    windows_host::setCloaked(handle, true);
#else
    // Once the app quits, a later start is told so and waits to become the instance itself.
    instance.setQuitting([&window] { return appQuitting(window); });
    QObject::connect(&termination, &TerminationSignals::received, &window, [&window] { appQuit(window); });
    QObject::connect(&instance, &SingleInstance::showRequested, &window,
                     [&window](const QByteArray &activationToken) { bringToFront(window, activationToken); });
#endif

    // Starts that seem to hang are told apart by whether the window ever came up.
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&window, shown = std::move(start.windowShown)] {
            debugLog(QStringLiteral("main window: first frame drawn"));
#ifdef Q_OS_WIN
            windows_host::setCloaked(reinterpret_cast<void *>(window.winId()), false);
#endif
            if (shown)
                shown(window);
        },
        Qt::SingleShotConnection);

    startApp(window, std::move(start.environment), std::move(arguments));
    // The window's close is a request the app answers; it ends the event loop itself.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    return app.exec();
}
