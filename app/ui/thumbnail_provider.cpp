#include "ui/thumbnail_provider.h"

#include "api/downloader_api.h"
#include "core/app_services.h"
#include "core/debug_log.h"
#include "net/http_client.h"
#include "ui/thumbnail_image.h"
#include "ui/thumbnail_job.h"

#include <QCache>
#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QThreadPool>
#include <QCoro/QCoroTask>

#include <mutex>
#include <vector>

// What the provider, its fetches and the decoding share; outlives whichever of them goes first.
struct ThumbnailShared {
    DownloaderApi *api = nullptr; // valid while `guard` is
    QPointer<QObject> guard;
    QPointer<net::HttpClient> client;
    std::chrono::milliseconds timeout;

    std::mutex cacheMutex;
    QCache<QString, QImage> cache;

    // GUI thread only: fetches whose client may vanish without answering them.
    std::vector<std::weak_ptr<ThumbnailJob>> inFlight;
};

namespace {

QString cacheKey(const ThumbnailId &id, QSize size) {
    return QStringLiteral("%1x%2:%3:%4").arg(size.width()).arg(size.height()).arg(id.corner).arg(id.link);
}

void failJob(ThumbnailJob &job, const QString &link, const QString &error) {
    logFailure(QStringLiteral("Loading the thumbnail ") + link, error);
    job.fail(error);
}

// Decoding and scaling are the costly part: they run on a pool thread, never the GUI thread.
void decodeOffThread(std::shared_ptr<ThumbnailShared> shared, std::shared_ptr<ThumbnailJob> job,
                     QByteArray body, ThumbnailId id, QSize size) {
    QThreadPool::globalInstance()->start([shared = std::move(shared), job = std::move(job),
                                          body = std::move(body), id = std::move(id), size] {
        QImage image;
        if (!image.loadFromData(body)) {
            failJob(*job, id.link, QStringLiteral("the answer is not an image"));
            return;
        }
        QImage shaped = shapeThumbnail(image, size, id.corner);
        {
            std::lock_guard lock(shared->cacheMutex);
            shared->cache.insert(cacheKey(id, size), new QImage(shaped), shaped.sizeInBytes());
        }
        job->succeed(std::move(shaped));
    });
}

QCoro::Task<> fetch(std::shared_ptr<ThumbnailShared> shared, std::shared_ptr<ThumbnailJob> job,
                    net::HttpRequest request, ThumbnailId id, QSize size) {
    net::HttpResponse response;
    try {
        auto getting = shared->client->get(std::move(request));
        response = co_await getting;
    } catch (const net::HttpError &error) {
        failJob(*job, id.link, QString::fromStdString(error.what()));
        co_return;
    }
    if (response.status < 200 || response.status > 299) {
        failJob(*job, id.link, QStringLiteral("status %1").arg(response.status));
        co_return;
    }
    decodeOffThread(std::move(shared), std::move(job), std::move(response.body), std::move(id), size);
}

// On the GUI thread, where the client and the service client live.
void start(const std::shared_ptr<ThumbnailShared> &shared, const std::shared_ptr<ThumbnailJob> &job,
           ThumbnailId id, QSize size) {
    if (!shared->guard || !shared->client || shared->client->isShutDown()) {
        failJob(*job, id.link, QStringLiteral("the app is closing"));
        return;
    }
    net::HttpRequest request;
    try {
        request.url = shared->api->resolve(id.link);
    } catch (const LinkFormatError &error) {
        failJob(*job, id.link, QString::fromStdString(error.what()));
        return;
    }
    for (const auto &[name, value] : shared->api->imageHeaders())
        request.headers.append({name.toUtf8(), value.toUtf8()});
    request.timeout = shared->timeout;
    request.followRedirects = true;

    std::erase_if(shared->inFlight, [](const std::weak_ptr<ThumbnailJob> &entry) {
        const auto held = entry.lock();
        return !held || held->isDone();
    });
    shared->inFlight.push_back(job);
    fetch(shared, job, std::move(request), std::move(id), size);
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
    // A client destroyed without being shut down never answers what it holds: fail those here.
    QObject::connect(&client, &QObject::destroyed, [weak = std::weak_ptr(m_shared)] {
        const auto shared = weak.lock();
        if (!shared)
            return;
        for (const auto &entry : std::exchange(shared->inFlight, {})) {
            if (const auto job = entry.lock())
                job->fail(QStringLiteral("the network client is gone"));
        }
    });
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
    {
        std::lock_guard lock(m_shared->cacheMutex);
        if (const QImage *cached = m_shared->cache.object(cacheKey(*parsed, requestedSize))) {
            job->succeed(*cached);
            return new ThumbnailResponse(job);
        }
    }
    auto *response = new ThumbnailResponse(job);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [shared = m_shared, job, id = *parsed, requestedSize] {
        start(shared, job, id, requestedSize);
    }, Qt::QueuedConnection);
    return response;
}
