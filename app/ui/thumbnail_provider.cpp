#include "ui/thumbnail_provider.h"

#include "api/downloader_api.h"
#include "core/app_services.h"
#include "core/debug_log.h"
#include "net/http_client.h"
#include "ui/thumbnail_image.h"
#include "ui/thumbnail_job.h"

#include <QCache>
#include <QHash>
#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QThreadPool>
#include <QCoro/QCoroTask>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

// What the provider, its fetches and the decoding share; outlives whichever of them goes first.
struct ThumbnailShared {
    DownloaderApi *api = nullptr; // valid while `guard` is
    QPointer<QObject> guard;
    QPointer<net::HttpClient> client;
    std::chrono::milliseconds timeout{};

    std::mutex mutex; // for the two below
    QCache<QString, QImage> cache;
    // Requests waiting for a fetch, by cache key: a picture shown twice is fetched once.
    QHash<QString, std::vector<std::shared_ptr<ThumbnailJob>>> waiting;

    // GUI thread only. A list scrolled fast asks for far more pictures than it ends up showing:
    // only a few fetches run at once, the latest asked go first, and a picture no longer shown
    // by the time its turn comes is not fetched at all.
    struct Queued {
        QString key;
        ThumbnailId id;
        QSize size;
    };
    int fetching = 0;
    std::vector<Queued> queued;
};

namespace {

QString cacheKey(const ThumbnailId &id, QSize size) {
    return QStringLiteral("%1x%2:%3:%4").arg(size.width()).arg(size.height()).arg(id.corner).arg(id.link);
}

// Ends every request waiting for `key`; a picture goes into the cache on the way.
void settle(ThumbnailShared &shared, const QString &key, const ThumbnailId &id, const QImage &image,
            const QString &error = {}) {
    std::vector<std::shared_ptr<ThumbnailJob>> jobs;
    {
        std::lock_guard lock(shared.mutex);
        jobs = shared.waiting.take(key);
        if (!image.isNull())
            shared.cache.insert(key, new QImage(image), image.sizeInBytes());
    }
    if (image.isNull())
        logFailure(QStringLiteral("Loading the thumbnail ") + id.link, error);
    for (const auto &job : jobs) {
        if (image.isNull())
            job->fail(error);
        else
            job->succeed(image);
    }
}

// Decoding and scaling cost the most: they run on a pool thread, never the GUI thread.
void decodeOffThread(std::shared_ptr<ThumbnailShared> shared, QString key, QByteArray body, ThumbnailId id,
                     QSize size) {
    QThreadPool::globalInstance()->start([shared = std::move(shared), key = std::move(key),
                                          body = std::move(body), id = std::move(id), size] {
        QImage image;
        if (!image.loadFromData(body)) {
            settle(*shared, key, id, {}, QStringLiteral("the answer is not an image"));
            return;
        }
        settle(*shared, key, id, shapeThumbnail(image, size, id.corner));
    });
}

// True when someone still waits for `key`; otherwise ends the requests of those who gave up.
bool stillWanted(ThumbnailShared &shared, const QString &key) {
    std::vector<std::shared_ptr<ThumbnailJob>> gaveUp;
    {
        std::lock_guard lock(shared.mutex);
        const auto jobs = shared.waiting.constFind(key);
        if (jobs == shared.waiting.cend())
            return false;
        if (std::any_of(jobs->cbegin(), jobs->cend(), [](const auto &job) { return job->isWanted(); }))
            return true;
        gaveUp = shared.waiting.take(key);
    }
    for (const auto &job : gaveUp)
        job->fail(QStringLiteral("no longer shown"));
    return false;
}

void launch(const std::shared_ptr<ThumbnailShared> &shared, const QString &key, const ThumbnailId &id, QSize size);

// A fetch ended: the latest picture still shown takes its place.
void launchNext(const std::shared_ptr<ThumbnailShared> &shared) {
    --shared->fetching;
    while (!shared->queued.empty() && shared->fetching < ThumbnailProvider::fetchesAtOnce) {
        const ThumbnailShared::Queued next = std::move(shared->queued.back());
        shared->queued.pop_back();
        if (stillWanted(*shared, next.key))
            launch(shared, next.key, next.id, next.size);
    }
}

QCoro::Task<> fetch(std::shared_ptr<ThumbnailShared> shared, QString key, net::HttpRequest request,
                    ThumbnailId id, QSize size) {
    net::HttpResponse response;
    try {
        auto getting = shared->client->get(std::move(request));
        response = co_await getting;
    } catch (const std::exception &error) {
        launchNext(shared);
        // Any failure settles the picture: those asking for it again must not wait for ever.
        settle(*shared, key, id, {}, QString::fromStdString(error.what()));
        co_return;
    }
    launchNext(shared);
    if (response.status < 200 || response.status > 299) {
        settle(*shared, key, id, {}, QStringLiteral("status %1").arg(response.status));
        co_return;
    }
    decodeOffThread(std::move(shared), std::move(key), std::move(response.body), std::move(id), size);
}

// On the GUI thread, where the client and the service client live.
void launch(const std::shared_ptr<ThumbnailShared> &shared, const QString &key, const ThumbnailId &id, QSize size) {
    if (!shared->guard || !shared->client || shared->client->isShutDown()) {
        settle(*shared, key, id, {}, QStringLiteral("the app is closing"));
        return;
    }
    net::HttpRequest request;
    try {
        request.url = shared->api->resolve(id.link);
    } catch (const std::exception &error) {
        settle(*shared, key, id, {}, QString::fromStdString(error.what()));
        return;
    }
    for (const auto &[name, value] : shared->api->imageHeaders())
        request.headers.append({name.toUtf8(), value.toUtf8()});
    request.timeout = shared->timeout;
    request.followRedirects = true;
    ++shared->fetching;
    fetch(shared, key, std::move(request), id, size);
}

void start(const std::shared_ptr<ThumbnailShared> &shared, const QString &key, const ThumbnailId &id, QSize size) {
    if (shared->fetching < ThumbnailProvider::fetchesAtOnce || !shared->guard || !shared->client
        || shared->client->isShutDown()) {
        if (stillWanted(*shared, key))
            launch(shared, key, id, size);
        return;
    }
    shared->queued.push_back({key, id, size});
}

} // namespace

ThumbnailProvider::ThumbnailProvider(DownloaderApi &api, net::HttpClient &client, QObject *guard,
                                     std::chrono::milliseconds timeout, qint64 cacheBytes)
    : m_shared(std::make_shared<ThumbnailShared>()) {
    m_shared->api = &api;
    m_shared->guard = guard ? guard : &client;
    m_shared->client = &client;
    m_shared->timeout = timeout;
    m_shared->cache.setMaxCost(cacheBytes);
}

ThumbnailProvider::~ThumbnailProvider() = default;

void ThumbnailProvider::install(QQmlEngine &engine, AppServices &services) {
    engine.addImageProvider(QStringLiteral("thumbnail"),
                            new ThumbnailProvider(services.downloaderApi(), services.httpClient(), &services));
}

QQuickImageResponse *ThumbnailProvider::requestImageResponse(const QString &id, const QSize &requestedSize) {
    auto job = std::make_shared<ThumbnailJob>();
    const std::optional<ThumbnailId> parsed = parseThumbnailId(id);
    if (!parsed) {
        job->fail(QStringLiteral("no link"));
        return new ThumbnailResponse(job);
    }
    const QString key = cacheKey(*parsed, requestedSize);
    {
        std::lock_guard lock(m_shared->mutex);
        if (const QImage *cached = m_shared->cache.object(key)) {
            job->succeed(*cached);
            return new ThumbnailResponse(job);
        }
        auto &waiting = m_shared->waiting[key];
        waiting.push_back(job);
        if (waiting.size() > 1)
            return new ThumbnailResponse(job); // the fetch under way answers this one too
    }
    auto *response = new ThumbnailResponse(job);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [shared = m_shared, key, id = *parsed, requestedSize] {
        start(shared, key, id, requestedSize);
    }, Qt::QueuedConnection);
    return response;
}
