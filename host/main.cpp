#include "brand/brand_config.h"
#include "core/app_main.h"
#include "core/debug_log.h"
#include "main_window.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QIcon>
#include <QQuickWindow>

#ifdef Q_OS_WIN
#include "title_bar_filter.h"
#include "windows_single_instance.h"
#else
#include "single_instance.h"
#endif

namespace {

// The icon of the window and the task bar, from the sizes built into the program.
QIcon programIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 256})
        icon.addFile(QStringLiteral(":/tarvik/hicolor/%1x%1/apps/tarvik.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

// Exit status: 0 after a normal run and when an instance already ran (it shows its window), 1 when
// the program cannot start (the one-instance rule cannot be checked, the services cannot be built).
int main(int argc, char *argv[]) {
    const BrandConfig &brand = brandConfig();
#ifdef Q_OS_WIN
    windows_host::InstanceMutex instance;
    switch (instance.claim((brand.productName + QStringLiteral("_SingleInstance")).toStdWString())) {
    case windows_host::InstanceClaim::another:
        windows_host::bringMainWindowToFront(brand.productName.toStdWString());
        return 0;
    case windows_host::InstanceClaim::failed:
        return 1;
    case windows_host::InstanceClaim::first:
        break;
    }
#endif

    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(brand.productName);
    QGuiApplication::setApplicationDisplayName(brand.productName);
    QGuiApplication::setApplicationVersion(appVersionText());
    // Desktops match the window to the installed entry (tarvik.desktop) and its icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("tarvik"));
    QGuiApplication::setWindowIcon(programIcon());

#ifndef Q_OS_WIN
    SingleInstance instance(SingleInstance::defaultServerName(brand.productName));
    switch (instance.claim()) {
    case SingleInstance::Claim::another:
        return 0;
    case SingleInstance::Claim::failed:
        return 1;
    case SingleInstance::Claim::first:
        break;
    }
#endif

    QQuickWindow window;
    prepareMainWindow(window, brand);
#ifdef Q_OS_WIN
    // The native window exists from here on, still hidden: later starts find it by its mark.
    void *handle = reinterpret_cast<void *>(window.winId());
    // Declared after the window: the mark goes before the window does.
    const windows_host::MainWindowMark mark(handle, brand.productName.toStdWString());
    TitleBarFilter titleBar(handle);
    app.installNativeEventFilter(&titleBar);
#else
    QObject::connect(&instance, &SingleInstance::showRequested, &window, [&window] { bringToFront(window); });
#endif

    // Starts that seem to hang are told apart by whether the window ever came up.
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [] { debugLog(QStringLiteral("main window: first frame drawn")); }, Qt::SingleShotConnection);

    // Without services there is nothing to show: a failure while building them ends the program.
    auto run = [](QQuickWindow &window, std::vector<QByteArray> arguments) -> QCoro::Task<> {
        try {
            auto starting = appMain(window, AppEnvironment{}, std::move(arguments));
            co_await starting;
        } catch (const std::exception &error) {
            logFailure(QStringLiteral("starting the app"), QString::fromUtf8(error.what()));
            // Queued: a failure before the event loop runs must still end it once it does.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(1); },
                                      Qt::QueuedConnection);
        }
    };
    run(window, entryArguments(QCoreApplication::arguments()));
    // The window's close is a request the app answers; it ends the event loop itself.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    return app.exec();
}
