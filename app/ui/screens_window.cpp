#include "ui/screens_window.h"

#include "core/app_services.h"
#include "ui/downloader_app.h"
#include "ui/thumbnail_provider.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

#include <stdexcept>

void prepareScreensEngine(QQmlEngine &engine) {
    // The style is the process's, fixed before the first engine loads any control.
    if (QQuickStyle::name() != QLatin1String("Material"))
        QQuickStyle::setStyle(QStringLiteral("Material"));
    engine.addImportPath(QString::fromLatin1(screensImportPath));
}

void installThumbnails(QQmlEngine &engine, AppServices &services) {
    engine.removeImageProvider(QStringLiteral("thumbnail"));
    ThumbnailProvider::install(engine, services);
}

DownloaderApp *showScreens(QQuickWindow &window, AppServices &services) {
    auto *engine = new QQmlEngine(&window);
    prepareScreensEngine(*engine);
    installThumbnails(*engine, services);
    QQmlComponent component(engine, QUrl(QString::fromLatin1(screensMainFile)));
    QObject *root = component.createWithInitialProperties({{QStringLiteral("services"), QVariant::fromValue(&services)}});
    auto *item = qobject_cast<QQuickItem *>(root);
    if (!item) {
        delete root;
        throw std::runtime_error("the screens could not be built: " + component.errorString().toStdString());
    }
    root->setParent(engine);
    item->setParentItem(window.contentItem());
    return item->property("app").value<DownloaderApp *>();
}
