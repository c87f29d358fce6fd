// Renders the real screens offscreen on fake services and writes PNG files, one per scene and
// window size, for a person to look at with every change to a screen.
//   tarvik-screenshots <output folder>

#include "ui/downloader_app.h"
#include "ui/screens_window.h"
#include "ui/support/fake_app_services.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <memory>

using testing_support::FakeAppServices;

namespace {

struct Scene {
    QString name;
    // Prepares the services before the screens are built (history, cached configuration).
    std::function<void(FakeAppServices &)> before;
    // Puts the built screens into the state to show.
    std::function<void(FakeAppServices &, DownloaderApp &, QQuickItem &)> after;
};

void withJobs(FakeAppServices &fake) {
    fake.addStoredJob(QStringLiteral("saved"), QStringLiteral("Evening walk by the sea"));
    fake.start();
    fake.addDownloadingJob(QStringLiteral("Mountain timelapse in 4K"), 0.45);
    fake.addDownloadingJob(QStringLiteral("Piano cover"), 0.12);
}

QList<Scene> scenes() {
    const auto noChange = [](FakeAppServices &, DownloaderApp &, QQuickItem &) {};
    const auto onTab = [](int tab) {
        return [tab](FakeAppServices &, DownloaderApp &app, QQuickItem &) { app.setTabIndex(tab); };
    };
    return {
        {QStringLiteral("shell-home"), withJobs, onTab(0)},
        {QStringLiteral("shell-downloads"), withJobs, onTab(1)},
        {QStringLiteral("shell-settings"), withJobs, onTab(2)},
        {QStringLiteral("update-required"),
         [](FakeAppServices &fake) {
             fake.cacheRemoteConfig(QStringLiteral("99.0.0"), QStringLiteral("99.0.0"),
                                    QStringLiteral("https://tarvik.example/get"));
             fake.start();
         },
         noChange},
        {QStringLiteral("update-required-exit-only"),
         [](FakeAppServices &fake) {
             fake.cacheRemoteConfig(QStringLiteral("99.0.0"), QString(), QString());
             fake.start();
         },
         noChange},
        {QStringLiteral("close-question"), withJobs,
         [](FakeAppServices &, DownloaderApp &app, QQuickItem &) { app.requestExit(); }},
        {QStringLiteral("message"), withJobs,
         [](FakeAppServices &, DownloaderApp &app, QQuickItem &) {
             app.messages()->show(QStringLiteral("Could not open the link."));
         }},
    };
}

QImage render(const Scene &scene, QSize size) {
    FakeAppServices fake;
    scene.before(fake);
    QQuickWindow window;
    window.setColor(Qt::black);
    window.resize(size);
    DownloaderApp *app = showScreens(window, *fake.services());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qFatal("the window was never shown");
    auto *root = window.contentItem()->childItems().value(0);
    scene.after(fake, *app, *root);
    fake.advance(0);
    QTest::qWait(400); // lets what opens with an animation (the dialog) finish opening
    const QImage image = window.grabWindow();
    app->dialogs()->answer(false);
    return image;
}

} // namespace

int main(int argc, char *argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 2) {
        qWarning("usage: tarvik-screenshots <output folder>");
        return 2;
    }
    QDir folder(arguments[1]);
    folder.mkpath(QStringLiteral("."));
    const QList<QSize> sizes{QSize(960, 640), QSize(1200, 800)};
    for (const Scene &scene : scenes()) {
        for (const QSize size : sizes) {
            const QString file =
                folder.filePath(QStringLiteral("%1-%2x%3.png").arg(scene.name).arg(size.width()).arg(size.height()));
            if (!render(scene, size).save(file))
                qFatal("could not write %s", qPrintable(file));
        }
    }
    return 0;
}
