#include "core/app_main.h"

#include "core/debug_log.h"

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
