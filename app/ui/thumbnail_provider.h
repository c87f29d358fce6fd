#pragma once

#include <QQuickAsyncImageProvider>
#include <QString>

#include <chrono>
#include <memory>

class AppServices;
class DownloaderApi;
class QObject;
class QQmlEngine;
struct ThumbnailShared;

namespace net {
class HttpClient;
}

// Serves "image://thumbnail/<id>" (see thumbnail_image.h): resolves the link against the
// service origin, fetches it with the service's image headers, decodes and shapes it off the
// GUI thread and keeps the result in a small cache bounded by bytes, so a list scrolled back
// does not fetch again. A failure is an error response (the widget keeps its placeholder).
// A few fetches run at once, the latest asked first; a picture whose image went away before
// its turn is never fetched, so a list scrolled fast fetches what it shows, not what it passed.
//
// The engine may outlive the services and the other way round: requests reach the client on
// the GUI thread through shared state that checks the client and `guard` first, and a
// response deleted mid-fetch is simply no longer told.
class ThumbnailProvider : public QQuickAsyncImageProvider {
public:
    static constexpr qint64 defaultCacheBytes = 16 * 1024 * 1024;
    // Fetches under way at once; later asks wait, the latest first.
    static constexpr int fetchesAtOnce = 4;

    // `client` lives on the GUI thread. `guard` is destroyed no later than `api` (by default
    // the client itself).
    ThumbnailProvider(DownloaderApi &api, net::HttpClient &client, QObject *guard = nullptr,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30),
                      qint64 cacheBytes = defaultCacheBytes);
    ~ThumbnailProvider() override;

    // Registers a provider on the services under the id "thumbnail"; the engine owns it.
    static void install(QQmlEngine &engine, AppServices &services);

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

private:
    std::shared_ptr<ThumbnailShared> m_shared;
};
