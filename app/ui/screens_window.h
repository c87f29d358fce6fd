#pragma once

class AppServices;
class DownloaderApp;
class QQmlEngine;
class QQuickWindow;

// Where the screens' QML module lives in the resources (Qt 6.4 loads modules by path only).
inline constexpr const char *screensImportPath = "qrc:/qt/qml";
inline constexpr const char *screensMainFile = "qrc:/qt/qml/Tarvik/qml/Main.qml";

// Gets a QML engine ready for the screens: English (United States), the Material style and the
// module's import path.
void prepareScreensEngine(QQmlEngine &engine);
// Lets the engine's thumbnails fetch through `services` (replacing what an earlier set-up gave).
void installThumbnails(QQmlEngine &engine, AppServices &services);

// Builds the screens into `window` on `services` and answers their root state. The QML engine and
// the item tree are children of the window created before the caller parents anything else to
// it, so they go before the services when the window goes. Throws when the QML cannot be loaded.
DownloaderApp *showScreens(QQuickWindow &window, AppServices &services);

// Tells the screens built into `window` whether the services are still loading the history:
// meanwhile the places that list jobs say neither what there is nor that there is nothing.
// Screens built otherwise never hear of it and take the history as in.
void setHistoryLoading(QQuickWindow &window, bool loading);
