// Renders the real screens offscreen on fake services and writes PNG files, one per scene and
// window size, for a person to look at with every change to a screen.
//   tarvik-screenshots <output folder> [scene name prefix]

#include "scene.h"
#include "ui/screens_window.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <memory>

using testing_support::FakeAppServices;

namespace screenshots {

// Searches all descendants in the QObject tree, not the visual one, and also matches classes
// derived from `className`. Gives null when there is none.
QObject *findByClass(QObject *root, const char *className) {
    for (QObject *child : root->findChildren<QObject *>()) {
        if (child->inherits(className))
            return child;
    }
    return nullptr;
}

void startOnly(SceneContext &context) {
    context.fake.start();
}

void startWithPrivateFile(SceneContext &context, const QString &title, const QString &thumbnail) {
    FakeAppServices &fake = context.fake;
    const QString path = testing_support::writeFile(*fake.services()->privateFiles().folder(), QStringLiteral("kept.mp4"));
    fake.addStoredJob(QStringLiteral("saved"), title, path, thumbnail);
    fake.start();
}

// The returned step needs context.app, which is null until the screens are built, so it fits a
// scene's `after` and not its `before`.
std::function<void(SceneContext &)> onTab(int tab) {
    return [tab](SceneContext &context) { context.app->setTabIndex(tab); };
}

namespace {

// Waits until no thumbnail under `root` is loading (at most 10 s); gives the number shown.
int waitForThumbnails(QObject *root) {
    int shown = 0;
    const auto settled = [root, &shown] {
        // The check is polled repeatedly, so the count starts again on each pass instead of adding
        // up.
        shown = 0;
        for (QObject *child : root->findChildren<QObject *>()) {
            const QVariant status = child->property("status");
            // An object counts as a thumbnail when it has both a "status" and a "loaded" property;
            // reading a property that does not exist gives an invalid QVariant.
            if (!child->property("loaded").isValid() || !status.isValid())
                continue;
            if (status.toInt() == 2) // Image.Loading
                return false;
            shown += child->property("loaded").toBool() ? 1 : 0;
        }
        return true;
    };
    if (!QTest::qWaitFor(settled, 10000))
        qWarning("thumbnails still loading");
    // After a timeout this is only a partial count, because the last pass stopped at the first
    // thumbnail still loading.
    return shown;
}

// Builds a fresh set of services and a window for one picture, so nothing a scene changes reaches
// the next one. The declaration order matters: locals are destroyed in reverse, so the window goes
// before the services, and the server they were pointed at goes last.
QImage render(const Scene &scene, QSize size) {
    PictureServer server;
    FakeAppServices fake(server.seams());
    SceneContext context{fake, server};
    // Runs while context.app and context.root are still null; it may touch only the services and
    // the server.
    scene.before(context);
    QQuickWindow window;
    window.setColor(Qt::black);
    window.resize(size);
    context.app = showScreens(window, *fake.services());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qFatal("the window was never shown");
    // value(0) gives null instead of failing when the window has no child item.
    context.root = window.contentItem()->childItems().value(0);
    if (scene.after)
        scene.after(context);
    // What a page starts after its first frame runs, then what opens with an animation (a
    // pushed page, the dialog) finishes opening.
    QTest::qWait(100);
    fake.advance(0);
    QTest::qWait(400);
    fake.advance(0);
    waitForThumbnails(context.root);
    const QImage image = window.grabWindow();
    // Answered only after the grab, so that an open question is still in the picture.
    context.app->dialogs()->answer(false);
    return image;
}

QImage renderGallery(QSize size) {
    PictureServer server;
    FakeAppServices fake(server.seams());
    fake.start();

    QQuickWindow window;
    window.setColor(Qt::black);
    window.resize(size);
    QQmlEngine engine;
    prepareScreensEngine(engine);
    // Thumbnails are installed before the gallery is created, so they are in place when its items
    // are built.
    installThumbnails(engine, *fake.services());
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/screenshots/Gallery.qml")));
    std::unique_ptr<QObject> root(component.create());
    auto *item = qobject_cast<QQuickItem *>(root.get());
    if (!item)
        qFatal("the gallery could not be built: %s", qPrintable(component.errorString()));
    // This sets only the visual parent, which puts the item in the window; `root` still owns it
    // and deletes it before the component, engine and window go.
    item->setParentItem(window.contentItem());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qFatal("the window was never shown");
    // Three pictures fetched, two placeholders that stay.
    if (waitForThumbnails(item) != 3)
        qWarning("the gallery's pictures did not all arrive");
    QTest::qWait(100);
    return window.grabWindow();
}

} // namespace
} // namespace screenshots

int main(int argc, char *argv[]) {
    using namespace screenshots;
    // Both variables must be set before Qt reads them: the platform is chosen while
    // QGuiApplication is constructed. Offscreen and software rendering need neither a display nor
    // a GPU.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 2 || arguments.size() > 3) {
        qWarning("usage: tarvik-screenshots <output folder> [scene name prefix]");
        return 2;
    }
    // Without a second argument this is empty, and since every name starts with an empty text,
    // everything is rendered.
    const QString only = arguments.value(2);
    QDir folder(arguments[1]);
    // Creates the output folder along with missing parents; an existing one is left as it is.
    folder.mkpath(QStringLiteral("."));
    const QList<QSize> sizes{QSize(960, 640), QSize(1200, 800)};
    const auto fileFor = [&folder](const QString &name, QSize size) {
        // The scene "downloads-empty" at 960 by 640 becomes "downloads-empty-960x640.png".
        return folder.filePath(QStringLiteral("%1-%2x%3.png").arg(name).arg(size.width()).arg(size.height()));
    };
    const QList<Scene> all = shellScenes() + homeAndFormatsScenes() + downloadsScenes() + settingsScenes();
    for (const Scene &scene : all) {
        if (!scene.name.startsWith(only))
            continue;
        for (const QSize size : sizes) {
            if (!render(scene, size).save(fileFor(scene.name, size)))
                qFatal("could not write %s", qPrintable(fileFor(scene.name, size)));
        }
    }
    // The gallery is not a Scene, so the prefix is tested for it separately: "wid" renders it,
    // "downloads" ends here. A prefix that matches nothing writes no picture and still returns 0.
    if (!QStringLiteral("widgets").startsWith(only))
        return 0;
    for (const QSize size : sizes) {
        if (!renderGallery(size).save(fileFor(QStringLiteral("widgets"), size)))
            qFatal("could not write %s", qPrintable(fileFor(QStringLiteral("widgets"), size)));
    }
    return 0;
}
