// Renders the real screens offscreen on fake services and writes PNG files, one per scene and
// window size, for a person to look at with every change to a screen.
//   tarvik-screenshots <output folder>

#include "ui/downloader_app.h"
#include "ui/screens_window.h"
#include "ui/support/fake_app_services.h"
#include "remote_config/remote_config.h"
#include "support/https_test_server.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <memory>

using testing_support::FakeAppServices;

namespace {

// A picture for the thumbnails: a soft diagonal gradient between two colours, as PNG.
QByteArray picture(QColor from, QColor to);

// Serves the thumbnails the scenes show, under the service's names on loopback.
class PictureServer {
public:
    PictureServer() {
        serve("/thumbs/sea.png", picture(QColor(0x1e, 0x88, 0xe5), QColor(0x0a, 0x2a, 0x6b)));
        serve("/thumbs/forest.png", picture(QColor(0x2e, 0x7d, 0x32), QColor(0x10, 0x30, 0x18)));
        serve("/thumbs/dusk.png", picture(QColor(0xf5, 0x7c, 0x00), QColor(0x6a, 0x1b, 0x9a)));
        serve("/thumbs/rose.png", picture(QColor(0xd8, 0x1b, 0x60), QColor(0x4a, 0x14, 0x8c)));
        serve("/thumbs/sand.png", picture(QColor(0xff, 0xb3, 0x00), QColor(0x8d, 0x6e, 0x63)));
        m_server.start();
    }

    net::HttpClientOptions seams() const {
        net::HttpClientOptions options;
        options.connectTo = m_server.connectTo();
        options.extraCaFile = m_server.caFile();
        return options;
    }
    testing_support::HttpsTestServer &server() { return m_server; }

private:
    void serve(const char *path, QByteArray bytes) {
        m_server.server().Get(path, [bytes](const httplib::Request &, httplib::Response &response) {
            response.set_content(bytes.toStdString(), "image/png");
        });
    }

    testing_support::HttpsTestServer m_server;
};

// The first object under `root` of the QML or C++ class `className`.
QObject *findByClass(QObject *root, const char *className) {
    for (QObject *child : root->findChildren<QObject *>()) {
        if (child->inherits(className))
            return child;
    }
    return nullptr;
}

// Waits until no thumbnail under `root` is loading (at most 10 s).
void waitForThumbnails(QObject *root) {
    const auto settled = [root] {
        for (QObject *child : root->findChildren<QObject *>()) {
            const QVariant status = child->property("status");
            if (child->property("loaded").isValid() && status.isValid() && status.toInt() == 2) // Image.Loading
                return false;
        }
        return true;
    };
    if (!QTest::qWaitFor(settled, 10000))
        qWarning("thumbnails still loading");
}

const QString pageLink = QStringLiteral("https://videos.example/watch?v=mountain");

FormatItem rawFormat(const char *ref, int height, double fps, qint64 size, SizeKind kind) {
    FormatItem item;
    item.ref = QString::fromLatin1(ref);
    item.height = height;
    item.fps = fps;
    item.label = QStringLiteral("%1p").arg(height);
    if (size > 0)
        item.sizeBytes = size;
    item.sizeKind = kind;
    item.ext = QStringLiteral("mp4");
    return item;
}

FormatItem rawAudio(const char *ref, int bitrate, qint64 size) {
    FormatItem item;
    item.ref = QString::fromLatin1(ref);
    item.isVideo = false;
    item.bitrate = bitrate;
    item.label = QStringLiteral("MP3 %1 kbps").arg(bitrate);
    item.sizeBytes = size;
    item.ext = QStringLiteral("mp3");
    return item;
}

// The service answers the page link's lookup with `formats` (or fails with `error`), after
// `delay` of virtual time.
void scriptLookup(FakeAppServices &fake, std::vector<FormatItem> formats, std::optional<ApiException> error = {},
                  std::chrono::milliseconds delay = {}) {
    fake.api().routeAnswers.byDefault(RouteResult{});
    if (error) {
        fake.api().extractAnswers.fail(*error, delay);
        return;
    }
    ExtractResult result;
    result.title = QStringLiteral("Mountain timelapse: a whole day above the clouds in 4K");
    result.thumbnail = QStringLiteral("/thumbs/forest.png");
    result.duration = 754;
    result.formats = std::move(formats);
    fake.api().extractAnswers.answer(result, delay);
}

std::vector<FormatItem> someFormats() {
    return {
        rawFormat("f2160", 2160, 30, 1'240'000'000, SizeKind::estimated),
        rawFormat("f1080", 1080, 60, 412'000'000, SizeKind::exact),
        rawFormat("f720", 720, 30, 0, SizeKind::estimated),
        rawFormat("f480", 480, 30, 61'500'000, SizeKind::estimated),
        rawAudio("a320", 320, 29'100'000),
        rawAudio("a128", 128, 11'600'000),
    };
}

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
    const auto openFormats = [](FakeAppServices &, DownloaderApp &app, QQuickItem &) { app.openFormats(pageLink); };
    const auto lookupThen = [](std::vector<FormatItem> formats, std::optional<ApiException> error = {},
                               std::chrono::milliseconds delay = {}) {
        return [formats, error, delay](FakeAppServices &fake) {
            scriptLookup(fake, formats, error, delay);
            fake.start();
        };
    };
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
        {QStringLiteral("home-empty"), [](FakeAppServices &fake) { fake.start(); }, noChange},
        {QStringLiteral("home-banners-recent"),
         [](FakeAppServices &fake) {
             fake.cacheRemoteDocument(QStringLiteral(
                 R"({"notice":{"id":"n1","text":"The service will be down for maintenance on Sunday from 02:00 to 03:00 UTC.","url":"https://tarvik.example/status"},)"
                 R"("platforms":{"%1":{"latest_version":"9.9.9","apk_url":"https://tarvik.example/get"}}})")
                                          .arg(remotePlatformName()));
             fake.addStoredJob(QStringLiteral("saved"), QStringLiteral("Evening walk by the sea"), QString(),
                               QStringLiteral("/thumbs/sea.png"));
             fake.addStoredJob(QStringLiteral("failed"), QStringLiteral("Street food tour, part 2"), QString(),
                               QStringLiteral("/thumbs/sand.png"));
             fake.addStoredJob(QStringLiteral("saved"), QStringLiteral("Lo-fi beats to study to"), QString(),
                               QStringLiteral("/thumbs/rose.png"));
             fake.start();
             fake.addDownloadingJob(QStringLiteral("Mountain timelapse in 4K"), 0.45, QStringLiteral("/thumbs/forest.png"));
             fake.addDownloadingJob(QStringLiteral("Piano cover of a film theme"), 0.12, QStringLiteral("/thumbs/dusk.png"));
         },
         noChange},
        {QStringLiteral("home-field-error"), [](FakeAppServices &fake) { fake.start(); },
         [](FakeAppServices &, DownloaderApp &, QQuickItem &root) {
             if (QObject *home = findByClass(&root, "HomeBackend")) {
                 home->setProperty("text", QStringLiteral("my favourite video"));
                 QMetaObject::invokeMethod(home, "submit");
             }
         }},
        {QStringLiteral("formats-loading"), lookupThen(someFormats(), {}, std::chrono::minutes(1)), openFormats},
        {QStringLiteral("formats-rows"), lookupThen(someFormats()), openFormats},
        {QStringLiteral("formats-none"), lookupThen({}), openFormats},
        {QStringLiteral("formats-error-try-again"), lookupThen({}, ApiException::network()), openFormats},
        {QStringLiteral("formats-error-playlist"),
         lookupThen({}, ApiException(200, QStringLiteral("routing_only"),
                                     QStringLiteral("Playlists aren't supported in the app yet."), false)),
         openFormats},
    };
}

QImage render(const Scene &scene, QSize size) {
    PictureServer pictures;
    FakeAppServices fake(pictures.seams());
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
    // What a page starts after its first frame runs, then what opens with an animation (a
    // pushed page, the dialog) finishes opening.
    QTest::qWait(100);
    fake.advance(0);
    QTest::qWait(400);
    fake.advance(0);
    waitForThumbnails(root);
    const QImage image = window.grabWindow();
    app->dialogs()->answer(false);
    return image;
}

QByteArray picture(QColor from, QColor to) {
    QImage image(320, 180, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, image.width(), image.height());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 60));
    painter.drawEllipse(QPointF(230, 70), 60, 60);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The shared widgets on one page: thumbnails fetched from a loopback server and their
// placeholders (an empty link, a link that fails), pills, progress lines and the buttons.
const char *galleryQml = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tarvik

DesktopFrame {
    anchors.fill: parent
    Material.theme: Material.Dark
    Material.accent: Theme.accent

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 12

        Text { text: "Widgets"; color: Theme.text; font.pixelSize: 28; font.weight: Font.Black }

        Card {
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                spacing: 16
                Thumbnail { link: "/thumbs/sea.png"; Layout.preferredWidth: 84; Layout.preferredHeight: 56 }
                Thumbnail { link: "https://files.tarvik.example/thumbs/forest.png"; Layout.preferredWidth: 140; Layout.preferredHeight: 79 }
                Thumbnail { link: "/thumbs/dusk.png"; Layout.preferredWidth: 72; Layout.preferredHeight: 48 }
                Item { Layout.fillWidth: true }
            }
        }
        Card {
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                spacing: 16
                Thumbnail { link: ""; Layout.preferredWidth: 84; Layout.preferredHeight: 56 }
                Thumbnail { link: "/thumbs/missing.png"; Layout.preferredWidth: 140; Layout.preferredHeight: 79 }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        Pill { text: "Best"; iconName: "check_circle" }
                        Pill { text: "Audio only"; color: Theme.success }
                        Pill { text: "Large"; color: Theme.attention }
                    }
                    ProgressLine { Layout.fillWidth: true; value: 0.45 }
                    ProgressLine { Layout.fillWidth: true; indeterminate: true }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            AppTextField {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                placeholderText: "https://..."
                Component.onCompleted: forceActiveFocus()
            }
            AppTextField {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                text: "not a link"
                errorText: "Paste the link of a video page (it starts with https://)."
            }
        }
        FilledButton { Layout.fillWidth: true; text: "Download 1080p60"; iconName: "download" }
        OutlinedButton { Layout.fillWidth: true; text: "Exit" }
        RowLayout {
            TextButton { text: "See all" }
            Item { Layout.fillWidth: true }
            IconButton { iconName: "content_paste"; toolTip: "Paste from clipboard" }
            IconButton { iconName: "close"; toolTip: "Dismiss" }
        }
        Item { Layout.fillHeight: true }
    }
}
)";

QImage renderGallery(QSize size) {
    PictureServer pictures;
    FakeAppServices fake(pictures.seams());
    fake.start();

    QQuickWindow window;
    window.setColor(Qt::black);
    window.resize(size);
    QQmlEngine engine;
    prepareScreensEngine(engine);
    installThumbnails(engine, *fake.services());
    QQmlComponent component(&engine);
    component.setData(galleryQml, QUrl(QStringLiteral("qrc:/screenshots/Gallery.qml")));
    std::unique_ptr<QObject> root(component.create());
    auto *item = qobject_cast<QQuickItem *>(root.get());
    if (!item)
        qFatal("the gallery could not be built: %s", qPrintable(component.errorString()));
    item->setParentItem(window.contentItem());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qFatal("the window was never shown");
    // Three pictures fetched, two placeholders that stay: wait until no thumbnail is loading.
    const auto settled = [item] {
        const QList<QQuickItem *> all = item->findChildren<QQuickItem *>();
        int ready = 0;
        for (QQuickItem *child : all) {
            const QVariant status = child->property("status");
            if (child->property("loaded").isValid() && status.isValid()) {
                if (status.toInt() == 2) // Image.Loading
                    return false;
                ready += child->property("loaded").toBool() ? 1 : 0;
            }
        }
        return ready == 3;
    };
    if (!QTest::qWaitFor(settled, 10000))
        qWarning("the gallery's pictures did not all arrive");
    QTest::qWait(100);
    return window.grabWindow();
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
    for (const QSize size : sizes) {
        const QString file = folder.filePath(QStringLiteral("widgets-%1x%2.png").arg(size.width()).arg(size.height()));
        if (!renderGallery(size).save(file))
            qFatal("could not write %s", qPrintable(file));
    }
    return 0;
}
