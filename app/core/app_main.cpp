#include "core/app_main.h"

#include "core/debug_log.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWindow>

QCoro::Task<> appMain(QWindow &window, AppEnvironment environment) {
    std::unique_ptr<AppServices> created = co_await AppServices::create(std::move(environment));
    AppServices *services = created.release();
    services->setParent(&window);
    window.setTitle(services->brand().productName);
    window.show();
    try {
        co_await services->start();
    } catch (const std::exception &error) {
        debugLog(QStringLiteral("app start failed: ") + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> appQuit(QWindow &window) {
    AppServices *services = window.findChild<AppServices *>(QString(), Qt::FindDirectChildrenOnly);
    if (services) {
        // A stop that hangs on a broken disk must not keep the process alive for ever.
        QTimer::singleShot(15'000, qApp, [] {
            debugLog(QStringLiteral("quitting without an orderly stop: it took longer than 15 s"));
            QCoreApplication::exit(0);
        });
        try {
            co_await services->shutdown();
        } catch (const std::exception &error) {
            logFailure(QStringLiteral("stopping the app"), QString::fromUtf8(error.what()));
        }
    }
    QCoreApplication::exit(0);
}
