// The Settings tab: the history switch, each status of the update check and both questions.

#include "scene.h"

#include "core/app_services.h"
#include "ui/settings_backend.h"

#include <QTest>


namespace screenshots {

namespace {

// A saved job whose file is kept inside the app, so that clearing the history asks first.
void withPrivateFile(SceneContext &context) {
    startWithPrivateFile(context, QStringLiteral("Forest"));
}

SettingsBackend *settings(SceneContext &context) {
    return qobject_cast<SettingsBackend *>(findByClass(context.root, "SettingsBackend"));
}

// Shows Settings and runs the update check against what the loopback service answers; waits for
// its end unless the service holds the answer back.
std::function<void(SceneContext &)> checked(std::function<void(PictureServer &)> answer, bool wait = true) {
    return [answer, wait](SceneContext &context) {
        answer(context.server);
        context.app->setTabIndex(2);
        SettingsBackend *backend = settings(context);
        if (!backend)
            qFatal("the Settings page has no backend");
        backend->checkForUpdates();
        if (wait && !QTest::qWaitFor([backend] { return !backend->checking(); }, 10'000))
            qWarning("the update check did not end");
    };
}

} // namespace

QList<Scene> settingsScenes() {
    const QString newer = QStringLiteral("9.9.9");
    const QString updatePage = QStringLiteral("https://tarvik.example/get");
    return {
        {QStringLiteral("settings"), startOnly, onTab(2)},
        {QStringLiteral("settings-checking"), startOnly,
         checked([](PictureServer &server) { server.holdConfig(); }, false)},
        {QStringLiteral("settings-check-failed"), startOnly, checked([](PictureServer &) {})},
        {QStringLiteral("settings-up-to-date"), startOnly,
         checked([](PictureServer &server) { server.serveConfig({}, appVersionText(), {}); })},
        {QStringLiteral("settings-update-available"), startOnly,
         checked([=](PictureServer &server) { server.serveConfig({}, newer, updatePage); })},
        {QStringLiteral("settings-update-available-no-link"), startOnly,
         checked([=](PictureServer &server) { server.serveConfig({}, newer, {}); })},
        {QStringLiteral("settings-turn-off-history"), startOnly,
         [](SceneContext &context) {
             context.app->setTabIndex(2);
             if (SettingsBackend *backend = settings(context))
                 backend->requestKeepHistory(false);
         }},
        {QStringLiteral("settings-clear-history"), withPrivateFile,
         [](SceneContext &context) {
             context.app->setTabIndex(2);
             if (SettingsBackend *backend = settings(context))
                 backend->clearHistory();
         }},
    };
}

} // namespace screenshots
