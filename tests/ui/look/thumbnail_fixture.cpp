/*
 * Answers the thumbnail tests from fixed routes and keeps a log of the requests that reached them.
 * The constructor encodes the picture once, registers the routes and only then starts the server.
 * Handlers run on the server's threads while tests read the log from their own, so the log and
 * both flags of the held answer share one mutex. The held route sleeps on a condition variable
 * until release() opens it, and it stays open from then on.
 */
#include "thumbnail_fixture.h"

#include <QBuffer>

ThumbnailServer::ThumbnailServer() {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture().save(&buffer, "PNG");
    const std::string body = png.toStdString();

    auto &server = m_server.server();
    // The PNG bytes are captured by value because the handler outlives the constructor's local.
    server.Get("/thumbs/red.png", [this, body](const httplib::Request &req, httplib::Response &res) {
        _record(req);
        res.set_content(body, "image/png");
    });
    server.Get("/thumbs/missing", [this](const httplib::Request &req, httplib::Response &res) {
        _record(req);
        res.status = 404;
        res.set_content("not here", "text/plain");
    });
    server.Get("/thumbs/text", [this](const httplib::Request &req, httplib::Response &res) {
        _record(req);
        res.set_content("this is not a picture", "image/png");
    });
    server.Get("/thumbs/held.png", [this, body](const httplib::Request &req, httplib::Response &res) {
        _record(req);
        // _record() takes and drops this same non-recursive mutex, so it has to come before this
        // lock.
        std::unique_lock lock(m_mutex);
        m_arrived = true;
        // The wait gives up the mutex while it sleeps, so other requests can be recorded and
        // heldArrived() can answer. A request that comes after release() finds m_open true and
        // passes straight through.
        m_released.wait(lock, [this] { return m_open; });
        res.set_content(body, "image/png");
    });
    m_server.start();
}

ThumbnailServer::~ThumbnailServer() {
    release(); // a held answer must not keep the server from stopping
    m_server.stop();
}

net::HttpClientOptions ThumbnailServer::clientOptions() const {
    net::HttpClientOptions options;
    options.userAgent = QByteArrayLiteral("thumbnail-test/1");
    options.connectTo = m_server.connectTo();
    options.extraCaFile = m_server.caFile();
    return options;
}

BrandConfig ThumbnailServer::brand() {
    BrandConfig brand = brandConfig();
    brand.origin = QUrl(QStringLiteral("https://tarvik.example"));
    return brand;
}

QImage ThumbnailServer::picture() {
    QImage image(160, 90, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    return image;
}

void ThumbnailServer::_record(const httplib::Request &request) {
    std::lock_guard lock(m_mutex);
    m_seen.push_back({QString::fromStdString(request.path), QString::fromStdString(request.target), request.headers});
}

std::vector<ThumbnailServer::Seen> ThumbnailServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_seen;
}

int ThumbnailServer::requestCount(const QString &path) const {
    int count = 0;
    for (const Seen &seen : requests())
        count += seen.path == path ? 1 : 0;
    return count;
}

QString ThumbnailServer::lastTarget() const {
    const auto seen = requests();
    return seen.empty() ? QString() : seen.back().target;
}

int ThumbnailServer::totalRequests() const {
    return int(requests().size());
}

bool ThumbnailServer::heldArrived() const {
    std::lock_guard lock(m_mutex);
    return m_arrived;
}

void ThumbnailServer::release() {
    {
        // Setting the flag under the mutex keeps a handler that has just tested it, but is not yet
        // asleep, from missing the wake-up.
        std::lock_guard lock(m_mutex);
        m_open = true;
    }
    m_released.notify_all();
}
