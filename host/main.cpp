#include "main_window.h"

#include "brand/brand_config.h"
#include "core/app_main.h"
#include "core/debug_log.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>

int main(int argc, char *argv[]) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(brandConfig().productName);
    QGuiApplication::setApplicationDisplayName(brandConfig().productName);
    QGuiApplication::setApplicationVersion(appVersionText());

    MainWindow window(QColor::fromRgba(brandConfig().colors.background));
    window.setTitle(brandConfig().productName);

    // Without services there is nothing to show: a failure while building them ends the program.
    auto run = [](MainWindow &window) -> QCoro::Task<> {
        try {
            co_await appMain(window);
        } catch (const std::exception &error) {
            logFailure(QStringLiteral("starting the app"), QString::fromUtf8(error.what()));
            QCoreApplication::exit(1);
        }
    };
    run(window);
    // Closing the window stops the services in order before the event loop ends.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &window, [&window] { appQuit(window); });
    return app.exec();
}
