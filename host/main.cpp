#include "brand/brand_config.h"
#include "core/app_main.h"
#include "core/debug_log.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QQuickWindow>

int main(int argc, char *argv[]) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(brandConfig().productName);
    QGuiApplication::setApplicationDisplayName(brandConfig().productName);
    QGuiApplication::setApplicationVersion(appVersionText());

    QQuickWindow window;
    window.setColor(QColor::fromRgba(brandConfig().colors.background));
    window.setTitle(brandConfig().productName);
    window.resize(960, 640);
    window.setMinimumSize(QSize(360, 480));

    // Without services there is nothing to show: a failure while building them ends the program.
    auto run = [](QQuickWindow &window) -> QCoro::Task<> {
        try {
            co_await appMain(window);
        } catch (const std::exception &error) {
            logFailure(QStringLiteral("starting the app"), QString::fromUtf8(error.what()));
            QCoreApplication::exit(1);
        }
    };
    run(window);
    // The window's close is a request the app answers; it ends the event loop itself.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    return app.exec();
}
