// The frame, Home and the Formats page.

#include "scene.h"

#include "remote_config/remote_config.h"

#include <chrono>
#include <optional>

using testing_support::FakeAppServices;

namespace screenshots {

namespace {

// Used only by openFormats. The answers lookupThen sets up don't mention it, so this address
// doesn't choose which result a scene shows.
const QString pageLink = QStringLiteral("https://videos.example/watch?v=mountain");

// Calls start() itself, so a scene using it must not start the services again. The stored job goes
// in before the start and the two downloading ones after it, an order home-banners-recent keeps
// too.
void withJobs(SceneContext &context) {
    FakeAppServices &fake = context.fake;
    fake.addStoredJob(QStringLiteral("saved"), QStringLiteral("Evening walk by the sea"));
    fake.start();
    fake.addDownloadingJob(QStringLiteral("Mountain timelapse in 4K"), 0.45);
    fake.addDownloadingJob(QStringLiteral("Piano cover"), 0.12);
}

// Builds a video row whose label comes from the height alone: 1080 gives "1080p", and the 60 fps
// goes only into its own field.
FormatItem rawFormat(const char *ref, int height, double fps, qint64 size, SizeKind kind) {
    FormatItem item;
    item.ref = QString::fromLatin1(ref);
    item.height = height;
    item.fps = fps;
    item.label = QStringLiteral("%1p").arg(height);
    // A size of 0 means none is known: f720 passes 0, so sizeBytes keeps its default while
    // sizeKind is still set to estimated.
    if (size > 0)
        item.sizeBytes = size;
    item.sizeKind = kind;
    item.ext = QStringLiteral("mp4");
    return item;
}

// Clears isVideo and leaves height, fps and sizeKind at their defaults. The size is stored
// unchecked, so unlike in rawFormat a 0 here would count as a given size.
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

// Mixes the cases a row can show: exact, estimated and absent sizes, 30 and 60 fps, and two audio
// bitrates.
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

// The service answers the page link's lookup with `formats` (or fails with `error`), after
// `delay` of virtual time; the services start.
std::function<void(SceneContext &)> lookupThen(std::vector<FormatItem> formats, std::optional<ApiException> error = {},
                                               std::chrono::milliseconds delay = {}) {
    // Captures by value because the returned function outlives this call; references to the
    // parameters would dangle by the time the scene runs.
    return [formats, error, delay](SceneContext &context) {
        FakeAppServices &fake = context.fake;
        fake.api().routeAnswers.byDefault(RouteResult{});
        // An error wins over the formats, which are then ignored; that is why the failing scenes
        // pass an empty list.
        if (error) {
            fake.api().extractAnswers.fail(*error, delay);
        } else {
            ExtractResult result;
            result.title = QStringLiteral("Mountain timelapse: a whole day above the clouds in 4K");
            result.thumbnail = QStringLiteral("/thumbs/forest.png");
            result.duration = 754;
            result.formats = formats;
            fake.api().extractAnswers.answer(result, delay);
        }
        // Starts only once both answers are in place, so no request can come before them.
        fake.start();
    };
}

void openFormats(SceneContext &context) {
    context.app->openFormats(pageLink);
}

} // namespace

// Each entry has a name, a setup that must start the services, and optionally a step that acts on
// the app afterwards. The two update-required scenes need no such step, as the cached config alone
// sets them up.
QList<Scene> shellScenes() {
    return {
        {QStringLiteral("shell-home"), withJobs, onTab(0)},
        {QStringLiteral("shell-downloads"), withJobs, onTab(1)},
        {QStringLiteral("shell-settings"), withJobs, onTab(2)},
        {QStringLiteral("update-required"),
         [](SceneContext &context) {
             context.fake.cacheRemoteConfig(QStringLiteral("99.0.0"), QStringLiteral("99.0.0"),
                                            QStringLiteral("https://tarvik.example/get"));
             context.fake.start();
         }},
        {QStringLiteral("update-required-exit-only"),
         [](SceneContext &context) {
             // Only the first version is given; the null second version and link are what set this
             // scene apart from update-required.
             context.fake.cacheRemoteConfig(QStringLiteral("99.0.0"), QString(), QString());
             context.fake.start();
         }},
        {QStringLiteral("close-question"), withJobs, [](SceneContext &context) { context.app->requestExit(); }},
        {QStringLiteral("message"), withJobs,
         [](SceneContext &context) { context.app->messages()->show(QStringLiteral("Could not open the link.")); }},
    };
}

// The formats scenes pair a lookupThen setup with openFormats. A one-minute virtual delay keeps
// formats-loading waiting, while formats-none gets a successful answer with no rows rather than an
// error.
QList<Scene> homeAndFormatsScenes() {
    return {
        {QStringLiteral("home-empty"), startOnly},
        {QStringLiteral("home-banners-recent"),
         [](SceneContext &context) {
             FakeAppServices &fake = context.fake;
             // arg() puts the running platform's name in as the key under "platforms". Any further
             // %1 in this text would be replaced as well.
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
         }},
        {QStringLiteral("home-field-error"), startOnly,
         [](SceneContext &context) {
             // The backend is reached by class name and its members by string, so a rename still
             // compiles. If it isn't found, the step does nothing and the scene shows plain Home.
             if (QObject *home = findByClass(context.root, "HomeBackend")) {
                 // The text must be set before submit is invoked; it is not a link, which brings
                 // up the field's error.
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

} // namespace screenshots
