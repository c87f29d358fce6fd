#pragma once

#include "net/http_client.h"
#include "support/https_test_server.h"

#include <QByteArray>
#include <QColor>

#include <condition_variable>
#include <mutex>
#include <string>

namespace screenshots {

// A picture for the thumbnails: a soft diagonal gradient between two colours, as PNG.
QByteArray picture(QColor from, QColor to);

// The service on loopback for the scenes: thumbnails under the service's names and the remote
// configuration document, which a scene can serve, refuse or hold unanswered while it is shown.
class PictureServer {
public:
    PictureServer();
    ~PictureServer();

    net::HttpClientOptions seams() const;

    // The configuration document for the platform the app runs on; empty texts leave a member out.
    void serveConfig(const QString &minVersion, const QString &latestVersion, const QString &updateUrl);
    // Fetches of the configuration get no answer until the server goes away.
    void holdConfig();

private:
    void _serve(const char *path, QByteArray bytes);

    testing_support::HttpsTestServer m_server;
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_holding = false;
    bool m_closing = false;
    std::string m_config; // empty: 404
};

} // namespace screenshots
