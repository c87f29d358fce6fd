/*
 * Draws gradient pictures and serves them from a loopback server together with a configuration
 * document. The constructor sets up the routes before it starts the server. The configuration
 * handler can run while a scene calls serveConfig() or holdConfig(), so m_mutex guards the
 * document and both flags. Clients reach the server through the options from seams().
 */
#include "picture_server.h"

#include "ui/support/fake_app_services.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace screenshots {

QByteArray picture(QColor from, QColor to) {
    QImage image(320, 180, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, image.width(), image.height());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    // Covers the whole image, which matters because a new QImage starts with undefined pixels.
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

PictureServer::PictureServer() {
    _serve("/thumbs/sea.png", picture(QColor(0x1e, 0x88, 0xe5), QColor(0x0a, 0x2a, 0x6b)));
    _serve("/thumbs/forest.png", picture(QColor(0x2e, 0x7d, 0x32), QColor(0x10, 0x30, 0x18)));
    _serve("/thumbs/dusk.png", picture(QColor(0xf5, 0x7c, 0x00), QColor(0x6a, 0x1b, 0x9a)));
    _serve("/thumbs/rose.png", picture(QColor(0xd8, 0x1b, 0x60), QColor(0x4a, 0x14, 0x8c)));
    _serve("/thumbs/sand.png", picture(QColor(0xff, 0xb3, 0x00), QColor(0x8d, 0x6e, 0x63)));
    m_server.server().Get("/static/app/config.json", [this](const httplib::Request &, httplib::Response &response) {
        std::unique_lock lock(m_mutex);
        // Once holdConfig() has been called, only the destructor ends this wait; the request then
        // goes on to the document or 404.
        m_released.wait(lock, [this] { return !m_holding || m_closing; });
        if (m_config.empty()) {
            response.status = 404;
            return;
        }
        response.set_content(m_config, "application/json");
    });
    m_server.start();
}

PictureServer::~PictureServer() {
    {
        // The flag changes under the lock so that a handler about to wait cannot miss the
        // notification.
        const std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_released.notify_all();
    // Stopped after held handlers are released and before the members go: m_mutex and m_config,
    // which the handler uses, are destroyed ahead of m_server.
    m_server.stop();
}

net::HttpClientOptions PictureServer::seams() const {
    net::HttpClientOptions options;
    options.connectTo = m_server.connectTo();
    options.extraCaFile = m_server.caFile();
    return options;
}

void PictureServer::serveConfig(const QString &minVersion, const QString &latestVersion, const QString &updateUrl) {
    std::string document = testing_support::remoteConfigDocument(minVersion, latestVersion, updateUrl);
    const std::lock_guard lock(m_mutex);
    m_config = std::move(document);
}

void PictureServer::holdConfig() {
    const std::lock_guard lock(m_mutex);
    m_holding = true;
}

void PictureServer::_serve(const char *path, QByteArray bytes) {
    // The handler outlives this call, so it keeps its own QByteArray.
    m_server.server().Get(path, [bytes](const httplib::Request &, httplib::Response &response) {
        response.set_content(bytes.toStdString(), "image/png");
    });
}

} // namespace screenshots
