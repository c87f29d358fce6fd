#pragma once

#include "picture_server.h"
#include "ui/downloader_app.h"
#include "ui/support/fake_app_services.h"

#include <QList>
#include <QObject>
#include <QQuickItem>
#include <QString>

#include <functional>

namespace screenshots {

// What a scene's steps may reach: the fake services, the loopback service, and once the screens
// are built, the root state and the root item.
struct SceneContext {
    testing_support::FakeAppServices &fake;
    PictureServer &server;
    DownloaderApp *app = nullptr;
    QQuickItem *root = nullptr;
};

struct Scene {
    QString name;
    // Prepares the services before the screens are built (history, cached configuration).
    std::function<void(SceneContext &)> before;
    // Puts the built screens into the state to show; none leaves them as they start.
    std::function<void(SceneContext &)> after = {};
};

// The first object under `root` of the QML or C++ class `className`.
QObject *findByClass(QObject *root, const char *className);
// Starts the services with nothing scripted.
void startOnly(SceneContext &context);
// A saved job whose file is kept inside the app; the services start.
void startWithPrivateFile(SceneContext &context, const QString &title, const QString &thumbnail = {});
// Shows the frame's tab `tab` (0 Home, 1 Downloads, 2 Settings).
std::function<void(SceneContext &)> onTab(int tab);

QList<Scene> shellScenes();
QList<Scene> homeAndFormatsScenes();
QList<Scene> settingsScenes();
QList<Scene> downloadsScenes();

} // namespace screenshots
