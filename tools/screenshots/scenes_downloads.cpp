// The Downloads tab: empty, one card in each state a job goes through, and the question before a
// file kept inside the app is deleted with its row.

#include "scene.h"

#include "downloads/engine/download_engine.h"
#include "downloads/engine/download_record.h"
#include "ui/downloads_backend.h"


#include <QTest>

#include <memory>
#include <vector>

using testing_support::FakeAppServices;

namespace screenshots {

namespace {

using Records = std::vector<std::shared_ptr<DownloadRecord>>;

constexpr qint64 minute = 60'000;
constexpr qint64 megabyte = 1'000'000;

// A job as the engine holds it in `state`, started `age` ago, with the sizes of a 1080p video.
std::shared_ptr<DownloadRecord> job(SceneContext &context, const char *title, JobState state, qint64 age,
                                    const char *thumbnail) {
    static int next = 0;
    auto record = std::make_shared<DownloadRecord>();
    record->id = QStringLiteral("shot%1").arg(++next);
    record->title = QString::fromUtf8(title);
    record->pageUrl = QStringLiteral("https://videos.example/watch?v=%1").arg(next);
    record->thumbnailUrl = QString::fromLatin1(thumbnail);
    record->formatRef = QStringLiteral("ref");
    record->qualityLabel = QStringLiteral("1080p");
    record->ext = QStringLiteral("mp4");
    record->sizeBytes = 412 * megabyte;
    record->sizeExact = false;
    record->state = state;
    record->createdAt = context.fake.clock().nowMs() - age;
    return record;
}

std::shared_ptr<DownloadRecord> transferring(SceneContext &context, const char *title, JobState state, double done,
                                             const char *thumbnail) {
    auto record = job(context, title, state, 3 * minute, thumbnail);
    record->totalBytes = *record->sizeBytes;
    record->bytesDone = static_cast<qint64>(done * double(record->totalBytes));
    return record;
}

std::shared_ptr<DownloadRecord> finished(SceneContext &context, const char *title, JobState state,
                                         const char *thumbnail) {
    auto record = job(context, title, state, 2 * 24 * 60 * minute, thumbnail);
    record->finishedAt = record->createdAt + 4 * minute;
    return record;
}

// The jobs that have not reached the file yet.
Records beforeTheFile(SceneContext &context) {
    auto waiting = job(context, "Street food tour, part 2", JobState::waiting, 30'000, "/thumbs/sand.png");
    waiting->notBeforeMs = context.fake.clock().nowMs() + 42'000;
    auto preparing = job(context, "Lo-fi beats to study to (3 hour mix)", JobState::preparing, minute,
                         "/thumbs/rose.png");
    preparing->totalBytes = *preparing->sizeBytes;
    preparing->bytesPrepared = preparing->totalBytes * 37 / 100;
    return {waiting, job(context, "Evening walk by the sea", JobState::starting, 20'000, "/thumbs/sea.png"),
            job(context, "Mountain timelapse: a whole day above the clouds in 4K", JobState::queued, 40'000,
                "/thumbs/forest.png"),
            preparing};
}

// The jobs whose file is on its way.
Records duringTheTransfer(SceneContext &context) {
    auto downloading = transferring(context, "Mountain timelapse: a whole day above the clouds in 4K",
                                    JobState::downloading, 0.42, "/thumbs/forest.png");
    downloading->speed = 8.4;
    auto interrupted = transferring(context, "Piano cover of a film theme", JobState::downloading, 0.63,
                                    "/thumbs/dusk.png");
    interrupted->reconnecting = true;
    auto restarted = transferring(context, "Evening walk by the sea", JobState::downloading, 0.08,
                                  "/thumbs/sea.png");
    restarted->restarted = true;
    restarted->speed = 5.1;
    auto paused = transferring(context, "Street food tour, part 2", JobState::paused, 0.27, "/thumbs/sand.png");
    paused->paused = true;
    return {downloading, interrupted, restarted, paused};
}

// The jobs at the end of their way.
Records atTheEnd(SceneContext &context) {
    auto saving = transferring(context, "Lo-fi beats to study to (3 hour mix)", JobState::saving, 1.0,
                               "/thumbs/rose.png");
    auto saved = finished(context, "Evening walk by the sea", JobState::saved, "/thumbs/sea.png");
    saved->totalBytes = 398 * megabyte;
    saved->bytesDone = saved->totalBytes;
    saved->filePath = QStringLiteral("/home/someone/Downloads/Tarvik/Evening walk by the sea - 1080p.mp4");
    auto retryable = finished(context, "Mountain timelapse: a whole day above the clouds in 4K", JobState::failed,
                              "/thumbs/forest.png");
    retryable->errorMessage = QStringLiteral("The connection was lost. Try again when you are back online.");
    retryable->retryable = true;
    auto final = finished(context, "Concert recording", JobState::failed, "");
    final->errorMessage = QStringLiteral("This video is not available in your country.");
    auto canceled = finished(context, "Piano cover of a film theme", JobState::canceled, "/thumbs/dusk.png");
    return {saving, saved, retryable, final, canceled};
}

// Switches to Downloads and answers its backend once the page is shown: the page is made the
// first time its tab shows, and its backend reads the engine's jobs then, which would replace
// rows given before.
DownloadsBackend *shownDownloads(SceneContext &context) {
    context.app->setTabIndex(1);
    DownloadsBackend *backend = nullptr;
    const bool shown = QTest::qWaitFor([&context, &backend] {
        backend = qobject_cast<DownloadsBackend *>(findByClass(context.root, "DownloadsBackend"));
        return backend && backend->app();
    }, 5000);
    if (!shown)
        qFatal("the Downloads page was not shown");
    return backend;
}

// Shows Downloads with `records` as its rows, drawn as the engine's would be.
std::function<void(SceneContext &)> showing(Records (*make)(SceneContext &)) {
    return [make](SceneContext &context) { shownDownloads(context)->jobs()->showJobs(make(context)); };
}

// A saved job whose file is kept inside the app, and its "Remove from list" pressed.
void withPrivateFile(SceneContext &context) {
    startWithPrivateFile(context, QStringLiteral("Mountain timelapse in 4K"), QStringLiteral("/thumbs/forest.png"));
}

void removePrivate(SceneContext &context) {
    DownloadsBackend *backend = shownDownloads(context);
    const auto &jobs = context.fake.services()->engine()->jobs();
    if (backend && !jobs.empty())
        backend->remove(jobs.front()->id);
}

} // namespace

QList<Scene> downloadsScenes() {
    return {
        {QStringLiteral("downloads-empty"), startOnly, onTab(1)},
        {QStringLiteral("downloads-before-the-file"), startOnly, showing(beforeTheFile)},
        {QStringLiteral("downloads-transfer"), startOnly, showing(duringTheTransfer)},
        {QStringLiteral("downloads-finished"), startOnly, showing(atTheEnd)},
        {QStringLiteral("downloads-delete-question"), withPrivateFile, removePrivate},
    };
}

} // namespace screenshots
