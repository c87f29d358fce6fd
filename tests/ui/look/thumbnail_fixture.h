#pragma once

#include "brand/brand_config.h"
#include "net/http_client.h"
#include "support/https_test_server.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <mutex>

// A loopback HTTPS server with the pictures the thumbnail tests ask for, under the service's
// names (tarvik.example, files.tarvik.example):
//   /thumbs/red.png   a 160 x 90 red PNG
//   /thumbs/missing   404
//   /thumbs/text      200 with a body that is not an image
//   /thumbs/held.png  the red PNG, only once release() was called
class ThumbnailServer : public QObject {
    Q_OBJECT
public:
    ThumbnailServer();
    ~ThumbnailServer() override;

    net::HttpClientOptions clientOptions() const;
    static BrandConfig brand();
    static QImage picture();

    struct Seen {
        QString path;
        QString target; // path and query as sent
        httplib::Headers headers;
    };
    // Recorded by the handlers before they answer: complete once the client has the answer.
    std::vector<Seen> requests() const;
    // How many requests for `path` reached the server.
    Q_INVOKABLE int requestCount(const QString &path) const;
    Q_INVOKABLE int totalRequests() const;
    // Path and query of the latest request, as sent.
    Q_INVOKABLE QString lastTarget() const;

    bool heldArrived() const;
    void release();

private:
    void _record(const httplib::Request &request);

    testing_support::HttpsTestServer m_server;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_open = false;
    bool m_arrived = false;
    std::vector<Seen> m_seen;
};
